#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "net/throttle/clock.h"
#include "net/throttle/token_bucket.h"
#include "pkg/base/context.h"
#include "pkg/logging/logger.h"
#include "pkg/readers/reader.h"

namespace vusk::throttle {

// Limits the byte rate of reads and writes with one token bucket per direction. Limits are in
// bits per second; 0 means unlimited. Connections that share a throttler share its buckets.
class RateThrottler {
 public:
  RateThrottler(double readRate, double writeRate, logging::LoggerPtr logger,
                const std::shared_ptr<Clock>& clock = SystemClock());
  RateThrottler(const RateThrottler&) = delete;
  RateThrottler& operator=(const RateThrottler&) = delete;

  double MaxReadRate() const;
  double MaxWriteRate() const;
  // A new non-zero limit also resets the direction's bucket; 0 makes it unlimited and leaves
  // the bucket as it was. Waiters already in a bucket keep their time.
  void SetMaxReadRate(double bitsPerSecond);
  void SetMaxWriteRate(double bitsPerSecond);

  // Wait for the allowance of min(bytes, 65536) bytes; the caller proceeds in every case. A
  // failed wait other than a cancellation of ctx is logged as a warning.
  void RequestRead(const base::Context& ctx, size_t bytes);
  void RequestWrite(const base::Context& ctx, size_t bytes);

  const TokenBucket& ReadLimiter() const { return readLimiter_; }
  const TokenBucket& WriteLimiter() const { return writeLimiter_; }

  // The bucket of a limit: b × 0.125 bytes per second, a burst of b / 500 bytes held within
  // 65536 .. 10,000,000.
  static double BucketRate(double bitsPerSecond);
  static int64_t BucketBurst(double bitsPerSecond);

 private:
  void Request(const base::Context& ctx, size_t bytes, bool read);
  static void Configure(TokenBucket& bucket, double bitsPerSecond);

  mutable std::mutex mu_;
  double maxReadRate_;
  TokenBucket readLimiter_;
  double maxWriteRate_;
  TokenBucket writeLimiter_;
  logging::LoggerPtr logger_;
};

std::unique_ptr<RateThrottler> NewRateThrottler(double readRate, double writeRate, logging::LoggerPtr logger,
                                                const std::shared_ptr<Clock>& clock = SystemClock());

// Charges every read to the throttler's read allowance before reading once from the source.
// The source and the throttler must outlive it.
class RateThrottleReader : public readers::Reader {
 public:
  RateThrottleReader(base::Context ctx, readers::Reader& reader, RateThrottler& throttler)
      : ctx_(std::move(ctx)), reader_(reader), throttler_(throttler) {}
  readers::IOResult Read(std::span<char> buf) override {
    throttler_.RequestRead(ctx_, buf.size());
    return reader_.Read(buf);
  }

 private:
  base::Context ctx_;
  readers::Reader& reader_;
  RateThrottler& throttler_;
};

// Charges every write to the throttler's write allowance before writing once to the sink.
class RateThrottleWriter : public readers::Writer {
 public:
  RateThrottleWriter(base::Context ctx, readers::Writer& writer, RateThrottler& throttler)
      : ctx_(std::move(ctx)), writer_(writer), throttler_(throttler) {}
  readers::IOResult Write(std::span<const char> buf) override {
    throttler_.RequestWrite(ctx_, buf.size());
    return writer_.Write(buf);
  }

 private:
  base::Context ctx_;
  readers::Writer& writer_;
  RateThrottler& throttler_;
};

inline RateThrottleReader NewRateThrottleReader(base::Context ctx, readers::Reader& reader,
                                                RateThrottler& throttler) {
  return RateThrottleReader(std::move(ctx), reader, throttler);
}
inline RateThrottleWriter NewRateThrottleWriter(base::Context ctx, readers::Writer& writer,
                                                RateThrottler& throttler) {
  return RateThrottleWriter(std::move(ctx), writer, throttler);
}

}  // namespace vusk::throttle
