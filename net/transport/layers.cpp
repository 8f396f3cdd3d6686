#include "net/transport/layers.h"

#include <mutex>

#include "pkg/base/text.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"

namespace vusk::transport {

RoundTripResult CustomHeaderTransport::RoundTrip(Request& req) {
  for (const auto& [name, values] : customHeaders_) {
    for (const auto& v : values) req.header.Add(name, v);
  }
  return RoundTripper_->RoundTrip(req);
}

RoundTripResult userAgentTransport::RoundTrip(Request& req) {
  req.header.Set("User-Agent", ua_);
  return rt_->RoundTrip(req);
}

namespace {

// A response body whose every read must finish within the time-out. A read that does not is
// ended by closing the body beneath it, and the failure stays.
//
// One deadline serves all reads: it is set for the read under way and, when it passes early
// (that read ended and a later one began), moves on to the later read's deadline. A deadline per
// read would wake the timer thread twice for every read.
class readCloserWithTimeout : public Body {
 public:
  readCloserWithTimeout(const base::Context& ctx, std::unique_ptr<Body> rc, base::Duration readTimeout,
                        base::TimeSourcePtr clock)
      : clock_(std::move(clock)), rc_(std::move(rc)), readTimeout_(readTimeout) {
    auto [timerCtx, cancel] = base::WithCancel(ctx);
    timerCtx_ = timerCtx;
    cancelTimerCtx_ = cancel;
  }
  ~readCloserWithTimeout() override { errors::Ignore(Close(), "nobody is left to tell"); }

  readers::IOResult Read(std::span<char> buf) override {
    base::Clock::time_point due;
    bool arming = false;
    {
      std::lock_guard lk(mu_);
      if (timeoutErr_) return {0, timeoutErr_};
      readStart_ = clock_->Now();
      reading_ = true;
      if (!armed_ && !closed_) arming = armed_ = true;
      due = readStart_ + readTimeout_;
    }
    if (arming) arm(due);
    auto r = rc_->Read(buf);
    std::lock_guard lk(mu_);
    reading_ = false;
    if (timeoutErr_) return {r.n, timeoutErr_};
    return r;
  }

  base::FailurePtr Close() override {
    base::CancelRegistration reg;
    {
      std::lock_guard lk(mu_);
      if (closed_) return nullptr;
      closed_ = true;
      reg = std::move(reg_);
    }
    cancelTimerCtx_();
    reg.Release();  // outside the lock: the callback takes it
    return rc_->Close();
  }

 private:
  // Called without the lock: a deadline already passed runs its callback at once, on this thread.
  void arm(base::Clock::time_point at) {
    // Not cancelled by hand: it passes, or ends with timerCtx_.
    auto deadline = clock_->WithDeadline(timerCtx_, at).first;
    auto reg = deadline.OnCancel([this, deadline = deadline] { waitForTimeout(deadline); });
    base::CancelRegistration old;  // a deadline that passed; released after the lock
    std::lock_guard lk(mu_);
    old = std::exchange(reg_, std::move(reg));
  }

  // The deadline passed: a read that has waited readTimeout_ fails.
  void waitForTimeout(const base::Context& deadline) {
    // Closed, or the caller gave up (whose deadline may have ended this one first).
    if (deadline.Err() != base::DeadlineExceeded() || timerCtx_.Done()) return;
    base::Clock::time_point due;
    bool early;
    {
      std::lock_guard lk(mu_);
      if (closed_ || !reading_) {
        armed_ = false;
        return;
      }
      due = readStart_ + readTimeout_;
      early = clock_->Now() < due;
      if (!early) {
        armed_ = false;
        timeoutErr_ = base::NewFailure("read timed out after " + base::FormatDuration(readTimeout_));
      }
    }
    if (early) return arm(due);
    errors::Ignore(rc_->Close(),
                   "the timeout is the one reported");  // the body beneath ends the read that waits
  }

  base::TimeSourcePtr clock_;
  base::Context timerCtx_;
  base::CancelFunc cancelTimerCtx_;
  std::unique_ptr<Body> rc_;
  base::Duration readTimeout_;
  std::mutex mu_;  // guards everything below
  base::FailurePtr timeoutErr_;
  base::CancelRegistration reg_;
  base::Clock::time_point readStart_;
  bool armed_ = false;  // a deadline is set, or being set
  bool reading_ = false;
  bool closed_ = false;
};

}  // namespace

RoundTripResult rtoClient::RoundTrip(Request& req) {
  auto res = rt_->RoundTrip(req);
  if (res.err) return res;
  res.resp->body = std::make_unique<readCloserWithTimeout>(req.ctx, std::move(res.resp->body), rto_, clock_);
  return res;
}

RoundTripperPtr NewCustomHeaderTransport(RoundTripperPtr next,
                                         std::map<std::string, std::vector<std::string>> customHeaders) {
  return std::make_shared<CustomHeaderTransport>(std::move(next), std::move(customHeaders));
}

RoundTripperPtr WithUserAgent(RoundTripperPtr next, std::string ua) {
  return std::make_shared<userAgentTransport>(std::move(next), std::move(ua));
}

RoundTripperPtr WithReadTimout(RoundTripperPtr next, base::Duration rto, base::TimeSourcePtr clock) {
  return std::make_shared<rtoClient>(std::move(next), rto, std::move(clock));
}

}  // namespace vusk::transport
