#include "pkg/base/time_source.h"

#include <gtest/gtest.h>

#include <thread>

namespace vusk::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeTimeSource, SleepersWakeWhenTheirTimeComesOrTheirContextEnds) {
  FakeTimeSource clock;
  const auto t0 = clock.Now();
  auto [ctx, cancel] = WithCancel(Background());
  bool reached = false, cut = true;
  std::thread a([&, start = t0] { reached = clock.SleepUntil(Background(), start + 10s); });
  std::thread b([&, c = ctx] { cut = clock.SleepFor(c, 1h); });
  ASSERT_TRUE(clock.WaitForSleepers(2, 10s));

  clock.Advance(9s);
  EXPECT_EQ(clock.Sleepers(), 2) << "9s is not yet 10s";
  clock.Advance(1s);
  a.join();
  EXPECT_TRUE(reached);
  EXPECT_EQ(clock.Now() - t0, 10s);

  cancel();
  b.join();
  EXPECT_FALSE(cut);
  EXPECT_EQ(clock.Sleepers(), 0);
  // A time already reached does not block.
  EXPECT_TRUE(clock.SleepUntil(Background(), t0));
  // The wall time moves with it.
  EXPECT_EQ(clock.WallNow(), Time::Unix(1767225600 + 10));
  EXPECT_EQ(FakeTimeSource(Time::Unix(5)).WallNow(), Time::Unix(5));
}

TEST(FakeTimeSource, DeadlinesPassOnlyWhenTheTimeIsMoved) {
  FakeTimeSource clock;
  auto [parent, cancelParent] = WithCancel(Background());
  auto [soon, cancelSoon] = clock.WithTimeout(parent, 1s);
  auto [late, cancelLate] = clock.WithTimeout(parent, 1h);
  auto [past, cancelPast] = clock.WithDeadline(Background(), clock.Now());
  EXPECT_EQ(clock.DeadlinesMade(), 3);
  EXPECT_EQ(past.Err(), DeadlineExceeded()) << "a deadline already reached has passed at once";
  EXPECT_FALSE(soon.Deadline().has_value());

  clock.Advance(999ms);
  EXPECT_FALSE(soon.Done());
  clock.Advance(1ms);
  EXPECT_EQ(soon.Err(), DeadlineExceeded());
  EXPECT_FALSE(late.Done());

  // The owner's cancel is counted once, whether the deadline had passed or not.
  cancelSoon();
  cancelSoon();
  EXPECT_EQ(soon.Err(), DeadlineExceeded());
  EXPECT_EQ(clock.DeadlinesCancelled(), 1);
  cancelParent();
  EXPECT_EQ(late.Err(), Canceled()) << "the parent still reaches a fake deadline's context";
  cancelLate();
  EXPECT_TRUE(clock.WaitForDeadlinesCancelled(2, 10s));
  clock.Advance(2h);
  EXPECT_EQ(late.Err(), Canceled());
}

TEST(SystemTimeSource, RunsOnTheSteadyClock) {
  auto clock = SystemTimeSource();
  EXPECT_EQ(clock, SystemTimeSource());
  const auto before = Clock::now();
  EXPECT_GE(clock->Now(), before);
  auto [ctx, cancel] = clock->WithTimeout(Background(), 1ms);
  ctx.Wait();
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  EXPECT_TRUE(ctx.Deadline().has_value());
  auto [done, stop] = WithCancel(Background());
  stop();
  EXPECT_FALSE(clock->SleepFor(done, 1h)) << "an ended context cuts the sleep";
}

}  // namespace
}  // namespace vusk::base
