#include "pkg/transport/capped.h"

#include <atomic>

#include "pkg/base/text.h"
#include "pkg/errors/error.h"

namespace vusk::transport {

namespace {

// Ends the call when the time is up, and tells afterwards whether it did.
class TimeLimit {
 public:
  TimeLimit(base::TimeSource& clock, base::Duration d, const base::CancelFunc& cancel) {
    auto [deadline, stop] = clock.WithTimeout(base::Background(), d);
    deadline_ = deadline;
    stop_ = stop;
    reg_ = deadline_.OnCancel([this, cancel] {
      if (deadline_.Err() == base::DeadlineExceeded()) passed_ = true;
      cancel();
    });
  }
  ~TimeLimit() { End(); }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  // Stops the timer; true when it had passed.
  bool End() {
    reg_.Release();
    if (stop_) stop_();
    stop_ = nullptr;
    return passed_;
  }

 private:
  base::Context deadline_;
  base::CancelFunc stop_;
  std::atomic<bool> passed_{false};
  base::CancelRegistration reg_;
};

base::FailurePtr Late(const char* what, base::Duration d, const base::FailurePtr& cause) {
  return base::WrapFailure(
      std::string(what) + " not read within " + base::FormatDuration(d) + (cause ? ": " + cause->Message() : ""),
      base::DeadlineExceeded());
}

}  // namespace

CappedAnswer DoCapped(const Client& client, Request& req, const AnswerLimits& limits, base::TimeSource& clock) {
  CappedAnswer out;
  auto [ctx, cancel] = base::WithCancel(req.ctx);
  req.ctx = ctx;
  {
    TimeLimit head(clock, limits.headTime, cancel);
    auto [resp, err] = client.Do(req);
    const bool late = head.End();
    if (err || late) {
      cancel();
      if (resp) errors::Ignore(resp->body->Close(), "the call has failed");
      out.err = late ? Late("answer head", limits.headTime, err) : err;
      return out;
    }
    out.resp = std::move(resp);
  }
  Response& resp = *out.resp;
  if (resp.content_length > 0 && static_cast<uint64_t>(resp.content_length) > limits.bodyCap) {
    out.over = true;
  } else {
    TimeLimit body(clock, limits.bodyTime, cancel);
    BoundedRead read = ReadAtMost(*resp.body, limits.bodyCap);
    const bool late = body.End();
    out.body = std::move(read.text);
    out.over = read.over;
    if (out.over) out.body.resize(limits.bodyCap);
    if (late) {
      out.err = Late("answer body", limits.bodyTime, read.err);
    } else {
      out.err = std::move(read.err);
    }
  }
  // An answer left unread (over the cap) is ended, not drained.
  cancel();
  errors::Ignore(resp.body->Close(), "the answer is read");
  return out;
}

}  // namespace vusk::transport
