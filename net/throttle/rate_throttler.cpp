/*
 * Limits read and write traffic with one token bucket per direction. Limits are given in bits per
 * second, while the buckets count bytes and get a burst size derived from the limit. A request
 * blocks in its direction's bucket until its bytes are granted, the wait fails or its context
 * ends; a limit of 0 makes it return at once. The mutex guards the limits and their changes, not
 * the waiting.
 */
#include "net/throttle/rate_throttler.h"

#include <algorithm>
#include <cmath>

namespace vusk::throttle {

namespace {

// Must not drop below kMaxRequest, or a full-size request could exceed the burst.
constexpr int64_t kMinBurst = 65536;
constexpr int64_t kMaxBurst = 10000000;
// No request is charged more than the smallest burst, so none can fail for its size.
constexpr size_t kMaxRequest = 65536;

}  // namespace

double RateThrottler::BucketRate(double bitsPerSecond) { return bitsPerSecond * 0.125; }

int64_t RateThrottler::BucketBurst(double bitsPerSecond) {
  // Dividing by 500 gives 16 ms of traffic in bytes: 80000000 bits per second is 10000000 bytes
  // per second, with a burst of 160000.
  double burst = std::trunc(bitsPerSecond / 500);
  // Written as a negation so that NaN also ends up at the minimum, as does every limit up to
  // 32768000.
  if (!(burst > kMinBurst)) return kMinBurst;
  // Clamped before the cast, since converting a double beyond the int64_t range is undefined.
  if (burst > kMaxBurst) return kMaxBurst;
  return static_cast<int64_t>(burst);
}

void RateThrottler::Configure(TokenBucket& bucket, double bitsPerSecond) {
  bucket.SetRate(BucketRate(bitsPerSecond));
  bucket.SetBurst(BucketBurst(bitsPerSecond));
}

RateThrottler::RateThrottler(double readRate, double writeRate, logging::LoggerPtr logger,
                             const std::shared_ptr<Clock>& clock)
    : maxReadRate_(readRate),
      readLimiter_(BucketRate(readRate), BucketBurst(readRate), clock),
      maxWriteRate_(writeRate),
      writeLimiter_(BucketRate(writeRate), BucketBurst(writeRate), clock),
      logger_(std::move(logger)) {}

std::unique_ptr<RateThrottler> NewRateThrottler(double readRate, double writeRate, logging::LoggerPtr logger,
                                                const std::shared_ptr<Clock>& clock) {
  return std::make_unique<RateThrottler>(readRate, writeRate, std::move(logger), clock);
}

double RateThrottler::MaxReadRate() const {
  std::lock_guard lk(mu_);
  return maxReadRate_;
}

double RateThrottler::MaxWriteRate() const {
  std::lock_guard lk(mu_);
  return maxWriteRate_;
}

void RateThrottler::SetMaxReadRate(double bitsPerSecond) {
  std::lock_guard lk(mu_);
  if (bitsPerSecond == maxReadRate_) return;
  maxReadRate_ = bitsPerSecond;
  // Zero only switches the limit off for new requests. The bucket keeps its old settings, so
  // callers already waiting in it go on at the old rate.
  if (bitsPerSecond != 0) Configure(readLimiter_, bitsPerSecond);
}

void RateThrottler::SetMaxWriteRate(double bitsPerSecond) {
  std::lock_guard lk(mu_);
  if (bitsPerSecond == maxWriteRate_) return;
  maxWriteRate_ = bitsPerSecond;
  if (bitsPerSecond != 0) Configure(writeLimiter_, bitsPerSecond);
}

void RateThrottler::Request(const base::Context& ctx, size_t bytes, bool read) {
  {
    std::lock_guard lk(mu_);
    if ((read ? maxReadRate_ : maxWriteRate_) == 0) return;
  }
  // The buckets are never replaced, so they are waited on without the lock: a change of the
  // limit never waits for a reader.
  TokenBucket& bucket = read ? readLimiter_ : writeLimiter_;
  // A request for 1000000 bytes is charged as 65536.
  auto err = bucket.Wait(ctx, static_cast<int64_t>(std::min(bytes, kMaxRequest)));
  // Cancellation is an ordinary end and is not logged. Nothing is returned, so a caller that must
  // tell it from a granted request has to check ctx itself.
  if (!err || base::Is(err, base::Canceled())) return;
  if (read) {
    logger_->Warningf("failed to wait for read request byte allowance: {}", err);
  } else {
    logger_->Warningf("failed to wait for write request byte allowance: {}", err);
  }
}

void RateThrottler::RequestRead(const base::Context& ctx, size_t bytes) { Request(ctx, bytes, true); }

void RateThrottler::RequestWrite(const base::Context& ctx, size_t bytes) { Request(ctx, bytes, false); }

}  // namespace vusk::throttle
