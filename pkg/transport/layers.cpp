#include "pkg/transport/layers.h"

#include <mutex>

#include "pkg/base/text.h"
#include "pkg/base/timer.h"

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
class readCloserWithTimeout : public Body {
 public:
  readCloserWithTimeout(const base::Context& ctx, std::unique_ptr<Body> rc, base::Duration readTimeout)
      : rc_(std::move(rc)), readTimeout_(readTimeout) {
    auto [timerCtx, cancel] = base::WithCancel(ctx);
    timerCtx_ = timerCtx;
    cancelTimerCtx_ = cancel;
  }
  ~readCloserWithTimeout() override { Close(); }

  readers::IOResult Read(std::span<char> buf) override {
    if (auto err = TimeoutErr()) return {0, err};
    base::Timer timer = base::AfterFunc(readTimeout_, [this] { waitForTimeout(); });
    auto r = rc_->Read(buf);
    timer.Stop();
    if (auto err = TimeoutErr()) return {r.n, err};
    return r;
  }

  base::FailurePtr Close() override {
    std::lock_guard lk(close_mu_);
    if (closed_) return nullptr;
    closed_ = true;
    cancelTimerCtx_();
    return rc_->Close();
  }

 private:
  // The timer fired while a read waited.
  void waitForTimeout() {
    if (timerCtx_.Done()) return;
    {
      std::lock_guard lk(mu_);
      timeoutErr_ = base::NewFailure("read timed out after " + base::FormatDuration(readTimeout_));
    }
    rc_->Close();  // the body beneath ends the read that waits
  }

  base::FailurePtr TimeoutErr() {
    std::lock_guard lk(mu_);
    return timeoutErr_;
  }

  base::Context timerCtx_;
  base::CancelFunc cancelTimerCtx_;
  std::unique_ptr<Body> rc_;
  base::Duration readTimeout_;
  std::mutex mu_;
  base::FailurePtr timeoutErr_;
  std::mutex close_mu_;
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
