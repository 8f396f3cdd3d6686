#include "net/transport/capped.h"

#include <algorithm>
#include <atomic>
#include <mutex>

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

// The head's time limit, started again whenever an attempt's request has been sent and held
// while one is being sent.
class HeadTimer {
 public:
  HeadTimer(base::TimeSource& clock, base::Duration d, base::CancelFunc cancel)
      : clock_(clock), d_(d), cancel_(std::move(cancel)) {}

  void Start() {
    std::lock_guard lk(mu_);
    stopLocked();
    if (!ended_) limit_ = std::make_unique<TimeLimit>(clock_, d_, cancel_);
  }
  void Hold() {
    std::lock_guard lk(mu_);
    stopLocked();
  }
  // Stops it for good; true when it had passed.
  bool End() {
    std::lock_guard lk(mu_);
    stopLocked();
    ended_ = true;
    return passed_;
  }

 private:
  void stopLocked() {
    if (limit_) passed_ = limit_->End() || passed_;
    limit_.reset();
  }

  base::TimeSource& clock_;
  const base::Duration d_;
  const base::CancelFunc cancel_;
  std::mutex mu_;
  std::unique_ptr<TimeLimit> limit_;
  bool passed_ = false;
  bool ended_ = false;
};

// A request body that starts the head's time limit once it has been read to its end.
class SentBody final : public Body {
 public:
  SentBody(BodyPtr body, int64_t length, std::shared_ptr<HeadTimer> head)
      : body_(std::move(body)), length_(length), head_(std::move(head)) {}
  readers::IOResult Read(std::span<char> buf) override {
    readers::IOResult r = body_->Read(buf);
    counted(r.n, r.err);
    return r;
  }
  bool InPlace() const override { return body_->InPlace(); }
  InPlaceBytes ReadInPlace(size_t max) override {
    InPlaceBytes r = body_->ReadInPlace(max);
    counted(r.bytes.size(), r.err);
    return r;
  }
  base::FailurePtr Close() override { return body_->Close(); }
  bool CanSeek() const override { return body_->CanSeek(); }
  base::FailurePtr SeekStart() override {
    read_ = 0;
    sent_ = false;
    head_->Hold();
    return body_->SeekStart();
  }
  const std::string* FilePath() const override { return body_->FilePath(); }
  bool InMemory() const override { return body_->InMemory(); }

 private:
  void counted(size_t n, const base::FailurePtr& err) {
    read_ += static_cast<int64_t>(n);
    if (!sent_ && (err == readers::Eof() || (length_ > 0 && read_ >= length_))) {
      sent_ = true;
      head_->Start();
    }
  }

  BodyPtr body_;
  const int64_t length_;
  std::shared_ptr<HeadTimer> head_;
  int64_t read_ = 0;
  bool sent_ = false;
};

// Times each attempt of req with head: from its start without a body, else from its body's end.
void TimeAttempts(Request& req, const std::shared_ptr<HeadTimer>& head) {
  const bool hasBody = req.body != nullptr;
  if (hasBody) {
    req.body = std::make_shared<SentBody>(req.body, req.content_length, head);
    if (auto make = req.get_body) {
      req.get_body = [make, head, length = req.content_length]() -> base::Result<BodyPtr> {
        auto [body, err] = make();
        if (body) body = std::make_shared<SentBody>(body, length, head);
        return {body, err};
      };
    }
  } else {
    head->Start();
  }
  // A retrying client checks this before every attempt.
  req.request_error = [check = req.request_error, head, hasBody]() -> base::FailurePtr {
    if (hasBody) {
      head->Hold();
    } else {
      head->Start();
    }
    return check ? check() : nullptr;
  };
}

// An answer's body within the cap: a read past it gives the bytes up to the cap and fails; after
// a failure (its end included) nothing more is read.
class CappedBody final : public readers::Reader {
 public:
  CappedBody(readers::Reader& body, size_t cap) : body_(body), cap_(cap) {}
  readers::IOResult Read(std::span<char> buf) override {
    if (stop_) return {0, stop_};
    const size_t room = cap_ - read_ + 1;  // one byte past the cap tells there is more
    readers::IOResult r = body_.Read(buf.first(std::min(room, buf.size())));
    read_ += r.n;
    if (read_ > cap_) {
      over_ = true;
      r.n -= read_ - cap_;
      read_ = cap_;
      r.err = OverCap();
    }
    if (r.err) stop_ = r.err;
    return r;
  }
  // Reads what is left, up to the cap, and drops it.
  void Drain() {
    char buf[16 * 1024];
    while (!stop_) Read(buf);
  }
  bool Over() const { return over_; }
  // A read failure other than its end and the cap.
  base::FailurePtr Err() const { return stop_ == readers::Eof() || over_ ? nullptr : stop_; }

 private:
  static const base::FailurePtr& OverCap() {
    static const base::FailurePtr kOver = base::NewFailure("answer body larger than its cap");
    return kOver;
  }

  readers::Reader& body_;
  const size_t cap_;
  size_t read_ = 0;
  bool over_ = false;
  base::FailurePtr stop_;
};

base::FailurePtr Late(const char* what, base::Duration d, const base::FailurePtr& cause) {
  return base::WrapFailure(std::string(what) + " not read within " + base::FormatDuration(d) +
                               (cause ? ": " + cause->Message() : ""),
                           base::DeadlineExceeded());
}

}  // namespace

CappedAnswer DoCapped(const Client& client, Request& req, const AnswerLimits& limits, base::TimeSource& clock,
                      const BodyReader& readBody) {
  CappedAnswer out;
  auto [ctx, cancel] = base::WithCancel(req.ctx);
  req.ctx = ctx;
  {
    auto head = std::make_shared<HeadTimer>(clock, limits.headTime, cancel);
    TimeAttempts(req, head);
    auto [resp, err] = client.Do(req);
    const bool late = head->End();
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
    TimeLimit limit(clock, limits.bodyTime, cancel);
    CappedBody body(*resp.body, limits.bodyCap);
    // Kept, the body reads to its failure (its end, the cap or another), which body tells.
    if (!readBody || !readBody(resp, body))
      out.body = ReadAtMost(body, limits.bodyCap, resp.content_length).text;
    body.Drain();
    const bool late = limit.End();
    out.over = body.Over();
    out.err = late ? Late("answer body", limits.bodyTime, body.Err()) : body.Err();
  }
  // An answer left unread (over the cap, or cut by a failure) is ended, not drained. One read to
  // its end is closed first: the cancel would only wake the finished exchange's poll.
  if (out.over || out.err) cancel();
  errors::Ignore(resp.body->Close(), "the answer is read");
  cancel();
  return out;
}

}  // namespace vusk::transport
