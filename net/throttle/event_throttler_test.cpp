/*
 * Checks both throttlers on a fake clock, so each window edge is tested to the nanosecond without
 * sleeping. The plain throttler takes its grace period with each request, while the backoff one
 * keeps a growing period per key. ExpectHeldFor steps to the exact end of a period, where a
 * request must fail, and then one nanosecond on, where it must pass.
 */
#include "net/throttle/event_throttler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vusk::throttle {
namespace {

using namespace std::chrono_literals;

TEST(EventThrottler, LetsAKeyThroughOncePerGracePeriod) {
  auto clock = std::make_shared<FakeClock>();
  EventThrottler<std::string> t(clock);
  EXPECT_TRUE(t.RequestEvent("a", 1s));
  EXPECT_FALSE(t.RequestEvent("a", 1s));
  EXPECT_TRUE(t.RequestEvent("b", 1s)) << "keys are independent";
  clock->Advance(1s);
  EXPECT_FALSE(t.RequestEvent("a", 1s)) << "only strictly after the grace period";
  clock->Advance(1ns);
  EXPECT_TRUE(t.RequestEvent("a", 1s));
  EXPECT_FALSE(t.RequestEvent("a", 1s)) << "the let-through request recorded its time";
}

TEST(EventThrottler, UpdateMovesTheWindowAndClearForgets) {
  auto clock = std::make_shared<FakeClock>();
  EventThrottler<std::pair<std::string, int>> t(clock);
  const auto key = std::make_pair(std::string("item"), 7);
  EXPECT_TRUE(t.RequestEvent(key, 10s));
  clock->Advance(8s);
  // Moves the end of the window from 10 s to 18 s.
  t.UpdateEvent(key);
  clock->Advance(8s);
  EXPECT_FALSE(t.RequestEvent(key, 10s)) << "16 s after the first request, but 8 s after the update";
  t.ClearEvent(key);
  EXPECT_TRUE(t.RequestEvent(key, 10s));
  // An update of an unknown key records it too.
  t.UpdateEvent(std::make_pair(std::string("other"), 1));
  EXPECT_FALSE(t.RequestEvent(std::make_pair(std::string("other"), 1), 10s));
}

// Expects the key to be held for exactly `grace` after its last let-through, then let through.
void ExpectHeldFor(BackoffEventThrottler<std::string>& t, FakeClock& clock, base::Duration grace) {
  clock.Advance(grace);
  // A refused request records nothing, so the window is not extended and one more nanosecond is
  // enough.
  EXPECT_FALSE(t.RequestEvent("poll")) << "held at " << grace.count() << "ns";
  clock.Advance(1ns);
  EXPECT_TRUE(t.RequestEvent("poll")) << "let through after " << grace.count() << "ns";
}

TEST(BackoffEventThrottler, GracePeriodDoublesUpToTheMaximum) {
  auto clock = std::make_shared<FakeClock>();
  BackoffEventThrottler<std::string> t(60s, 1h, 2, clock);
  // The first request stores 60 s without growing it; growth starts with the second one let
  // through. That is why the first held period is 60 s and not 120 s.
  EXPECT_TRUE(t.RequestEvent("poll"));
  EXPECT_FALSE(t.RequestEvent("poll"));
  // The first period is 60 s; each let-through doubles it, never beyond one hour.
  for (auto grace : {60s, 120s, 240s, 480s, 960s, 1920s, 3600s, 3600s, 3600s}) {
    // After 1920 s doubling would give 3840 s, which is cut to 3600 s and stays there.
    SCOPED_TRACE(grace.count());
    ExpectHeldFor(t, *clock, grace);
  }
  EXPECT_TRUE(t.RequestEvent("other")) << "a new key starts on its own";
}

TEST(BackoffEventThrottler, ClearStartsTheKeyOver) {
  auto clock = std::make_shared<FakeClock>();
  BackoffEventThrottler<std::string> t(60s, 1h, 2, clock);
  EXPECT_TRUE(t.RequestEvent("poll"));
  ExpectHeldFor(t, *clock, 60s);
  ExpectHeldFor(t, *clock, 120s);
  // The period has grown to 240 s by now. Clearing drops both it and the recorded time, so the
  // next request passes with the clock standing still.
  t.ClearEvent("poll");
  EXPECT_TRUE(t.RequestEvent("poll"));
  ExpectHeldFor(t, *clock, 60s);
}

TEST(BackoffEventThrottler, HugeFactorStopsAtTheMaximum) {
  auto clock = std::make_shared<FakeClock>();
  // 1 s is 1e9 ns, and 1e9 times 1e300 overflows a double to infinity. The comparison with the
  // maximum comes before the conversion to an integer, so the period becomes 10 s.
  BackoffEventThrottler<int> t(1s, 10s, 1e300, clock);
  EXPECT_TRUE(t.RequestEvent(1));
  clock->Advance(1s + 1ns);
  EXPECT_TRUE(t.RequestEvent(1));
  clock->Advance(10s);
  EXPECT_FALSE(t.RequestEvent(1));
  clock->Advance(1ns);
  EXPECT_TRUE(t.RequestEvent(1));
}

}  // namespace
}  // namespace vusk::throttle
