#include "net/throttle/token_bucket.h"

#include <gtest/gtest.h>

#include <thread>

#include "pkg/base/oneshot.h"

namespace vusk::throttle {
namespace {

using namespace std::chrono_literals;

// Runs bucket.Wait(ctx, n) on its own thread; the result arrives in the one-shot.
struct Waiter {
  base::OneShot<base::FailurePtr> result;
  std::jthread thread;

  Waiter(TokenBucket& bucket, const base::Context& ctx, int64_t n)
      : thread([&bucket, ctx, n, r = result]() mutable { r.Set(bucket.Wait(ctx, n)); }) {}

  // The wait's outcome; a failure of its own after 10 s, so a fault cannot hang the test.
  base::FailurePtr Get() {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
    auto r = result.Wait(ctx);
    cancel();
    return r ? *r : base::NewFailure("wait did not end");
  }
  bool Done() { return result.Ready(); }
};

class TokenBucketTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  // 100 bytes per second, 1000 bytes of burst.
  TokenBucket bucket_{100, 1000, clock_};

  void Park(int n = 1) { ASSERT_TRUE(clock_->WaitForSleepers(n, 10s)); }
};

TEST_F(TokenBucketTest, BurstIsThereAtOnceThenRequestsWaitForTheRefill) {
  EXPECT_EQ(bucket_.Wait(base::Background(), 1000), nullptr);
  EXPECT_EQ(clock_->Sleepers(), 0);
  EXPECT_DOUBLE_EQ(bucket_.Tokens(), 0);

  Waiter w(bucket_, base::Background(), 250);  // 2.5 s of refill
  Park();
  clock_->Advance(2400ms);
  EXPECT_FALSE(w.Done());
  clock_->Advance(100ms);
  EXPECT_EQ(w.Get(), nullptr);

  // Refill never goes beyond the burst.
  clock_->Advance(1h);
  EXPECT_DOUBLE_EQ(bucket_.Tokens(), 1000);
}

TEST_F(TokenBucketTest, RequestBeyondTheBurstFailsAtOnce) {
  auto tooBig = bucket_.Wait(base::Background(), 1001);
  ASSERT_NE(tooBig, nullptr);
  EXPECT_EQ(tooBig->Message(), "wait for 1001 bytes exceeds the burst of 1000 bytes");

  ASSERT_EQ(bucket_.Wait(base::Background(), 1000), nullptr);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 1h);
  Waiter inTime(bucket_, ctx, 1000);  // needs 10 s: fine within the hour
  Park();
  clock_->Advance(10s);
  EXPECT_EQ(inTime.Get(), nullptr);
  cancel();
}

TEST_F(TokenBucketTest, WaitBeyondTheDeadlineFailsWithoutTakingTokens) {
  ASSERT_EQ(bucket_.Wait(base::Background(), 1000), nullptr);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 5s);
  auto err = bucket_.Wait(ctx, 1000);  // 10 s of refill
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "wait for 1000 bytes would exceed the context deadline");
  EXPECT_DOUBLE_EQ(bucket_.Tokens(), 0);
  EXPECT_EQ(clock_->Sleepers(), 0);

  auto [done, cancel2] = base::WithCancel(base::Background());
  cancel2();
  EXPECT_EQ(bucket_.Wait(done, 1), base::Canceled()) << "a context that is over takes nothing";
  EXPECT_DOUBLE_EQ(bucket_.Tokens(), 0);
  cancel();
}

TEST_F(TokenBucketTest, CancelledWaitGivesItsTokensBack) {
  ASSERT_EQ(bucket_.Wait(base::Background(), 1000), nullptr);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Waiter w(bucket_, ctx, 500);
  Park();
  EXPECT_DOUBLE_EQ(bucket_.Tokens(), -500);
  clock_->Advance(1s);
  cancel();
  EXPECT_EQ(w.Get(), base::Canceled());
  EXPECT_DOUBLE_EQ(bucket_.Tokens(), 100) << "the 500 bytes are back; 1 s of refill remains";

  // The next request waits only for its own bytes.
  Waiter next(bucket_, base::Background(), 300);
  Park();
  clock_->Advance(2s);
  EXPECT_EQ(next.Get(), nullptr);
}

TEST_F(TokenBucketTest, CancelledWaitKeepsTheTokensLaterRequestsCountOn) {
  ASSERT_EQ(bucket_.Wait(base::Background(), 1000), nullptr);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Waiter first(bucket_, ctx, 500);  // acts at 5 s
  Park(1);
  Waiter second(bucket_, base::Background(), 200);  // acts at 7 s, counting on the first
  Park(2);
  cancel();
  EXPECT_EQ(first.Get(), base::Canceled());
  EXPECT_DOUBLE_EQ(bucket_.Tokens(), -400) << "300 given back, the 200 the second request counts on kept";
  clock_->Advance(6s);
  EXPECT_FALSE(second.Done()) << "the later request keeps its time";
  clock_->Advance(1s);
  EXPECT_EQ(second.Get(), nullptr);
}

TEST_F(TokenBucketTest, ChangedLimitsApplyToLaterRequestsOnly) {
  ASSERT_EQ(bucket_.Wait(base::Background(), 1000), nullptr);
  Waiter w(bucket_, base::Background(), 100);  // 1 s at 100 bytes per second
  Park();
  // Changing the limits neither waits for the sleeper nor moves its time.
  bucket_.SetRate(10);
  bucket_.SetBurst(5000);
  EXPECT_DOUBLE_EQ(bucket_.Rate(), 10);
  EXPECT_EQ(bucket_.Burst(), 5000);
  clock_->Advance(1s);
  EXPECT_EQ(w.Get(), nullptr);

  // A request of 3000 bytes fits the new burst and waits at the new rate: (3000 - 10 + 100) / 10 s.
  Waiter later(bucket_, base::Background(), 3000);
  Park();
  clock_->Advance(308s);
  EXPECT_FALSE(later.Done());
  clock_->Advance(1s);
  EXPECT_EQ(later.Get(), nullptr);
}

}  // namespace
}  // namespace vusk::throttle
