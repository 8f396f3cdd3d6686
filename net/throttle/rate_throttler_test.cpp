#include "net/throttle/rate_throttler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pkg/base/oneshot.h"
#include "pkg/logging/recording_logger.h"

namespace vusk::throttle {
namespace {

using namespace std::chrono_literals;
using logging::Level;

// A source of endless zero bytes that counts its reads.
class ZeroReader : public readers::Reader {
 public:
  readers::IOResult Read(std::span<char> buf) override {
    ++reads;
    return {buf.size(), nullptr};
  }
  int reads = 0;
};

class CountingWriter : public readers::Writer {
 public:
  readers::IOResult Write(std::span<const char> buf) override {
    written += buf.size();
    return {buf.size(), nullptr};
  }
  size_t written = 0;
};

class RateThrottlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<logging::RecordingLogger> logger_ = std::make_shared<logging::RecordingLogger>();
  std::vector<char> buf_ = std::vector<char>(65536);

  // The outcome of an asynchronous read, or a zero result after 10 s, so a fault cannot hang.
  static readers::IOResult Outcome(base::OneShot<readers::IOResult>& done) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
    auto r = done.Wait(ctx);
    cancel();
    return r ? *r : readers::IOResult{0, base::NewFailure("read did not end")};
  }

  // Reads one buffer on a thread of its own; the one-shot says when the read is done.
  base::OneShot<readers::IOResult> ReadAsync(RateThrottleReader& r, std::vector<std::jthread>& threads) {
    base::OneShot<readers::IOResult> done;
    threads.emplace_back([&r, done, this]() mutable { done.Set(r.Read(buf_)); });
    return done;
  }
};

TEST_F(RateThrottlerTest, BucketSettingsFollowTheLimit) {
  struct Case {
    double bits;
    double rate;
    int64_t burst;
  };
  for (const Case& c : std::vector<Case>{
           {8e6, 1e6, 65536},        // 16000 raised to the minimum
           {8e9, 1e9, 10000000},     // 16,000,000 lowered to the maximum
           {100e6, 12.5e6, 200000},  // within the bounds
           {0, 0, 65536},            // unlimited: made all the same, never consulted
       }) {
    SCOPED_TRACE(c.bits);
    RateThrottler t(c.bits, c.bits, logger_, clock_);
    EXPECT_DOUBLE_EQ(t.ReadLimiter().Rate(), c.rate);
    EXPECT_EQ(t.ReadLimiter().Burst(), c.burst);
    EXPECT_DOUBLE_EQ(t.WriteLimiter().Rate(), c.rate);
    EXPECT_EQ(t.WriteLimiter().Burst(), c.burst);
    EXPECT_DOUBLE_EQ(t.MaxReadRate(), c.bits);
  }
}

TEST_F(RateThrottlerTest, UnlimitedDirectionNeverWaits) {
  RateThrottler t(0, 0, logger_, clock_);
  ZeroReader src;
  CountingWriter sink;
  auto r = NewRateThrottleReader(base::Background(), src, t);
  auto w = NewRateThrottleWriter(base::Background(), sink, t);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(r.Read(buf_).n, buf_.size());
    EXPECT_EQ(w.Write(buf_).n, buf_.size());
  }
  EXPECT_EQ(clock_->Sleepers(), 0);
  EXPECT_TRUE(logger_->Entries().empty());
}

TEST_F(RateThrottlerTest, ReadsWaitForTheirAllowanceAndBigBuffersAreChargedTheCap) {
  RateThrottler t(8 * 65536, 0, logger_, clock_);  // 65536 bytes per second, burst 65536
  ZeroReader src;
  auto r = NewRateThrottleReader(base::Background(), src, t);
  std::vector<char> big(1 << 20);
  EXPECT_EQ(r.Read(big).n, big.size()) << "a buffer of 1 MiB is charged 65536 bytes, the burst";
  std::vector<std::jthread> threads;
  auto done = ReadAsync(r, threads);
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  EXPECT_EQ(src.reads, 1) << "the source is read only after the wait";
  clock_->Advance(999ms);
  EXPECT_FALSE(done.Ready());
  clock_->Advance(1ms);
  EXPECT_EQ(Outcome(done).n, buf_.size());
  EXPECT_EQ(src.reads, 2);
  EXPECT_TRUE(logger_->Entries().empty());
}

TEST_F(RateThrottlerTest, ZeroLimitIsUnlimitedAtOnceAndTheOldLimitRestoresTheBucket) {
  RateThrottler t(8e6, 8e9, logger_, clock_);
  t.SetMaxReadRate(0);
  EXPECT_DOUBLE_EQ(t.MaxReadRate(), 0);
  EXPECT_DOUBLE_EQ(t.ReadLimiter().Rate(), 1e6) << "the bucket stays as it was";
  ZeroReader src;
  auto r = NewRateThrottleReader(base::Background(), src, t);
  for (int i = 0; i < 10; ++i) r.Read(buf_);
  EXPECT_EQ(clock_->Sleepers(), 0);

  t.SetMaxReadRate(8e9);
  EXPECT_DOUBLE_EQ(t.ReadLimiter().Rate(), 1e9);
  EXPECT_EQ(t.ReadLimiter().Burst(), 10000000);
  t.SetMaxReadRate(8e6);
  EXPECT_DOUBLE_EQ(t.ReadLimiter().Rate(), 1e6);
  EXPECT_EQ(t.ReadLimiter().Burst(), 65536);
  EXPECT_DOUBLE_EQ(t.WriteLimiter().Rate(), 1e9) << "the other direction is untouched";
}

TEST_F(RateThrottlerTest, LimitChangesWhileAReaderWaits) {
  RateThrottler t(8 * 65536, 0, logger_, clock_);
  ZeroReader src;
  auto r = NewRateThrottleReader(base::Background(), src, t);
  r.Read(buf_);
  std::vector<std::jthread> threads;
  auto done = ReadAsync(r, threads);
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  // The setter does not wait for the sleeping reader; the reader keeps its time.
  t.SetMaxReadRate(8 * 8192);
  EXPECT_DOUBLE_EQ(t.MaxReadRate(), 8 * 8192);
  clock_->Advance(1s);
  EXPECT_EQ(Outcome(done).n, buf_.size());
  // Later reads refill at the new rate, 8192 bytes per second: the 57344 bytes still owed and
  // the next 65536 take 15 s.
  auto next = ReadAsync(r, threads);
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  clock_->Advance(14s);
  EXPECT_FALSE(next.Ready());
  clock_->Advance(1s);
  EXPECT_EQ(Outcome(next).n, buf_.size());
}

TEST_F(RateThrottlerTest, CancelledWaitReadsAtOnceWithoutWarning) {
  RateThrottler t(8 * 65536, 0, logger_, clock_);
  ZeroReader src;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto r = NewRateThrottleReader(ctx, src, t);
  r.Read(buf_);
  std::vector<std::jthread> threads;
  auto done = ReadAsync(r, threads);
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  cancel();
  EXPECT_EQ(Outcome(done).n, buf_.size()) << "the read goes ahead";
  EXPECT_EQ(src.reads, 2);
  EXPECT_TRUE(logger_->Entries().empty());
}

TEST_F(RateThrottlerTest, OtherFailedWaitsAreLoggedAndTheCallGoesAhead) {
  RateThrottler t(8 * 65536, 8 * 65536, logger_, clock_);
  ZeroReader src;
  CountingWriter sink;
  // Less than the next wait, and not over before it is asked for on a loaded machine.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 900ms);
  auto r = NewRateThrottleReader(ctx, src, t);
  auto w = NewRateThrottleWriter(ctx, sink, t);
  r.Read(buf_);
  w.Write(buf_);
  // Each next wait would take 1 s, longer than the context has left.
  EXPECT_EQ(r.Read(buf_).n, buf_.size());
  EXPECT_EQ(w.Write(buf_).n, buf_.size());
  EXPECT_EQ(
      logger_->Messages(Level::kWarning),
      (std::vector<std::string>{
          "failed to wait for read request byte allowance: wait for 65536 bytes would exceed the context "
          "deadline",
          "failed to wait for write request byte allowance: wait for 65536 bytes would exceed the context "
          "deadline"}));
  cancel();
}

}  // namespace
}  // namespace vusk::throttle
