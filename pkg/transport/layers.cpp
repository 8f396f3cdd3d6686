#include "pkg/transport/layers.h"

#include <mutex>

#include "pkg/base/text.h"
#include "pkg/base/timer.h"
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
// One timer serves all reads: it is armed for the read under way and, when it fires early
// (that read ended and a later one began), moves on to the later read's deadline. A timer per
// read would wake the timer thread twice for every read.
class readCloserWithTimeout : public Body {
 public:
  readCloserWithTimeout(const base::Context& ctx, std::unique_ptr<Body> rc, base::Duration readTimeout)
      : rc_(std::move(rc)), readTimeout_(readTimeout) {
    auto [timerCtx, cancel] = base::WithCancel(ctx);
    timerCtx_ = timerCtx;
    cancelTimerCtx_ = cancel;
  }
  ~readCloserWithTimeout() override { errors::Ignore(Close(), "nobody is left to tell"); }

  readers::IOResult Read(std::span<char> buf) override {
    {
      std::lock_guard lk(mu_);
      if (timeoutErr_) return {0, timeoutErr_};
      readStart_ = base::Clock::now();
      reading_ = true;
      if (!timer_.Active() && !closed_) arm(readStart_ + readTimeout_);
    }
    auto r = rc_->Read(buf);
    std::lock_guard lk(mu_);
    reading_ = false;
    if (timeoutErr_) return {r.n, timeoutErr_};
    return r;
  }

  base::FailurePtr Close() override {
    base::Timer timer;
    {
      std::lock_guard lk(mu_);
      if (closed_) return nullptr;
      closed_ = true;
      timer = std::move(timer_);
    }
    cancelTimerCtx_();
    timer.Stop();  // outside the lock: the callback takes it
    return rc_->Close();
  }

 private:
  void arm(base::Clock::time_point at) {
    timer_ = base::AtFunc(at, [this] { waitForTimeout(); });
  }

  // The timer fired: a read that has waited readTimeout_ fails.
  void waitForTimeout() {
    {
      std::lock_guard lk(mu_);
      timer_ = base::Timer();
      if (closed_ || !reading_ || timerCtx_.Done()) return;
      auto due = readStart_ + readTimeout_;
      if (base::Clock::now() < due) {
        arm(due);
        return;
      }
      timeoutErr_ = base::NewFailure("read timed out after " + base::FormatDuration(readTimeout_));
    }
    errors::Ignore(rc_->Close(),
                   "the timeout is the one reported");  // the body beneath ends the read that waits
  }

  base::Context timerCtx_;
  base::CancelFunc cancelTimerCtx_;
  std::unique_ptr<Body> rc_;
  base::Duration readTimeout_;
  std::mutex mu_;  // guards everything below
  base::FailurePtr timeoutErr_;
  base::Timer timer_;
  base::Clock::time_point readStart_;
  bool reading_ = false;
  bool closed_ = false;
};

}  // namespace

RoundTripResult rtoClient::RoundTrip(Request& req) {
  auto res = rt_->RoundTrip(req);
  if (res.err) return res;
  res.resp->body = std::make_unique<readCloserWithTimeout>(req.ctx, std::move(res.resp->body), rto_);
  return res;
}

RoundTripperPtr NewCustomHeaderTransport(RoundTripperPtr next,
                                         std::map<std::string, std::vector<std::string>> customHeaders) {
  return std::make_shared<CustomHeaderTransport>(std::move(next), std::move(customHeaders));
}

RoundTripperPtr WithUserAgent(RoundTripperPtr next, std::string ua) {
  return std::make_shared<userAgentTransport>(std::move(next), std::move(ua));
}

RoundTripperPtr WithReadTimout(RoundTripperPtr next, base::Duration rto) {
  return std::make_shared<rtoClient>(std::move(next), rto);
}

}  // namespace vusk::transport
