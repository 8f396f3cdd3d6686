/*
 * Checks the schedule decision with a table of cases, and the loop on its own thread under a fake
 * clock. The fixture's callbacks feed the loop from limits_ and record what it hands out in
 * factory_ and updates_, with mu_ guarding both directions. A test fills limits_, calls Start,
 * then steps time with AdvanceTimer, which keeps the two threads in step by counting timers and
 * updates.
 */
#include "service/rate_limit_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/settings/settings.h"
#include "test/wait.h"
#include "test/zone_guard.h"

namespace vusk::service {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

settings::RateLimitScheduleDay On(std::string start, std::string end) {
  return {true, std::move(start), std::move(end)};
}

// Works on a copy, so the shared default schedule stays unchanged for other tests. Days not named
// keep the default's value. Keys must be 0 (Sunday) to 6 (Saturday), as they index slots directly.
settings::RateLimitSchedulePtr Schedule(const std::map<int, settings::RateLimitScheduleDay>& days) {
  auto s = std::make_shared<settings::RateLimitSchedule>(*settings::DefaultRateLimitSchedule());
  std::optional<settings::RateLimitScheduleDay>* slots[] = {&s->Sun, &s->Mon, &s->Tue, &s->Wed,
                                                            &s->Thu, &s->Fri, &s->Sat};
  for (const auto& [weekday, day] : days) *slots[weekday] = day;
  return s;
}

// The limit starts inactive but enabled and scheduled, so an active flag seen later was set by the
// schedule.
settings::RateLimitPtr Scheduled(settings::RateLimitSchedulePtr s, double bps = 1000) {
  return settings::NewRateLimit(false, bps, true, true, std::move(s));
}

TEST(ApplyRateLimitScheduleTest, ActiveFlagUpdateAndNextTransition) {
  const auto utc = settings::Zone::UTC();
  // 2026-12-14 is a Monday.
  auto at = [](int day, int h, int m) { return base::Time::Date(2026, 12, day, h, m, 0, 0, 0); };
  const auto monday = Schedule({{1, On("09:00", "17:00")}});
  struct Case {
    const char* name;
    settings::RateLimitPtr limit;
    base::Time now;
    bool updated;
    bool active;
    std::optional<base::Time> next;
  };
  // "at the start" shows the open interval: at 09:00 sharp the limit is still off, and the next
  // transition is already a week later, on the 21st. "disabled" and "unreadable" both start
  // active, to tell a flag that is cleared from one that is left as it was.
  const Case cases[] = {
      {"disabled", settings::NewRateLimit(true, 5, false, true, monday), at(14, 10, 0), true, false,
       std::nullopt},
      {"no schedule", settings::NewRateLimit(false, 5, true, false, monday), at(14, 8, 0), true, true,
       std::nullopt},
      {"before the window", Scheduled(monday), at(14, 8, 30), true, false, at(14, 9, 0)},
      {"inside", Scheduled(monday), at(14, 10, 0), true, true, at(14, 17, 0)},
      {"after", Scheduled(monday), at(14, 18, 0), true, false, at(21, 9, 0)},
      {"at the start", Scheduled(monday), at(14, 9, 0), true, false, at(21, 9, 0)},
      {"day off", Scheduled(monday), at(15, 10, 0), true, false, at(21, 9, 0)},
      {"every day off", Scheduled(Schedule({})), at(14, 10, 0), true, false, std::nullopt},
      {"no schedule held", Scheduled(nullptr), at(14, 10, 0), true, false, std::nullopt},
      {"unreadable", settings::NewRateLimit(true, 5, true, true, Schedule({{1, On("9h", "17:00")}})),
       at(14, 10, 0), false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int updates = 0;
    auto next = applyRateLimitSchedule("eth0", c.limit, c.now, utc,
                                       [&](const std::string& id, const settings::RateLimitPtr& l) {
                                         EXPECT_EQ(id, "eth0");
                                         EXPECT_EQ(l, c.limit);
                                         ++updates;
                                       });
    EXPECT_EQ(updates, c.updated ? 1 : 0);
    EXPECT_EQ(c.limit->Active(), c.active);
    // Stops the case on a mismatch, so c.next holds a value whenever it is dereferenced below.
    ASSERT_EQ(next.has_value(), c.next.has_value());
    if (next) {
      EXPECT_TRUE(next->Equal(*c.next)) << next->String();
    }
  }
}

// The loop over a fake clock whose wall time starts at `start`.
class RateLimitLoopTest : public ::testing::Test {
 protected:
  void Start(base::Time start) {
    clock_ = std::make_shared<base::FakeTimeSource>(start);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    // These callbacks run on the loop's thread. The limits are copied out under mu_ and the lock
    // is dropped before the pass goes on, since update takes the same mutex.
    RateLimitLoopParams p{
        .limits =
            [this] {
              std::lock_guard lk(mu_);
              return limits_;
            },
        .multiconnectEnabled = [this] { return multiconnect_.load(); },
        .changes = &changes_,
        .update =
            [this](const std::string& id, const settings::RateLimitPtr& l) {
              std::lock_guard lk(mu_);
              // An inactive limit is recorded as 0, which stays distinct from the -1 that Limit
              // answers for an id never handed over.
              factory_[id] = l->Active() ? l->BitsPerSec() : 0;
              ++updates_;
            },
        .clock = clock_,
    };
    loop_ = std::thread([ctx, p] { RunRateLimitLoop(ctx, p); });
  }
  // The loop ends only with its context, so the cancel has to precede the join. A test may have
  // joined the thread already, hence the joinable check.
  void TearDown() override {
    if (cancel_) cancel_();
    if (loop_.joinable()) loop_.join();
  }

  int Updates() {
    std::lock_guard lk(mu_);
    return updates_;
  }
  double Limit(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = factory_.find(id);
    return it == factory_.end() ? -1 : it->second;
  }
  // Moves the time once the loop waits on its timer (the n-th one made), then waits for the pass.
  void AdvanceTimer(int deadlines, base::Duration d, int updatesAfter) {
    // Advancing before the loop has made its timer would shift the deadline it computes.
    // updatesAfter is a minimum: passing the current count makes the last wait return at once.
    ASSERT_TRUE(clock_->WaitForDeadlinesMade(deadlines, seconds(10)));
    clock_->Advance(d);
    ASSERT_TRUE(test::WaitFor([&] { return Updates() >= updatesAfter; }));
  }

  std::shared_ptr<base::FakeTimeSource> clock_ = std::make_shared<base::FakeTimeSource>();
  base::Channel<bool> changes_{settings::Settings::kRateLimitChangeCapacity};
  std::mutex mu_;
  settings::RateLimitMap limits_;
  std::map<std::string, double> factory_;
  int updates_ = 0;
  // Atomic because a test flips it while the loop's thread may be reading it.
  std::atomic<bool> multiconnect_{true};
  base::CancelFunc cancel_;
  std::thread loop_;
};

TEST_F(RateLimitLoopTest, SwitchesAtWallClockMomentsAcrossASummerTimeChange) {
  // Set before Start, because the loop's parameters take Zone::Local() when they are built there.
  test::ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Clocks go from 02:00 to 03:00 on Sunday 2026-03-29. From Saturday noon (CET, 11:00 UTC) the
  // Sunday window opens at 09:00 CEST, 07:00 UTC: twenty hours on, not twenty-one.
  limits_[""] = Scheduled(Schedule({{0, On("09:00", "17:00")}, {1, On("08:00", "10:00")}}), 4000);
  Start(base::Time::Date(2026, 3, 28, 11, 0, 0, 0, 0));

  // The first timer is due one microsecond after the start. Saturday has no window, so that pass
  // hands over the limit switched off.
  AdvanceTimer(1, std::chrono::microseconds(1), 1);
  EXPECT_EQ(Limit(""), 0);

  // Stops at 06:59:59 UTC, a second short of the opening. The two seconds that follow reach
  // 07:00:01, past the loop's extra millisecond.
  AdvanceTimer(2, hours(20) - seconds(1), 1);
  EXPECT_EQ(Updates(), 1);  // not yet
  clock_->Advance(seconds(2));
  ASSERT_TRUE(test::WaitFor([&] { return Updates() == 2; }));
  EXPECT_EQ(Limit(""), 4000);
  EXPECT_EQ(clock_->WallNow().UTC().Hour(), 7);

  // Closes at 17:00 CEST (15:00 UTC), then Monday 08:00 CEST.
  AdvanceTimer(3, hours(8), 3);
  EXPECT_EQ(Limit(""), 0);
  // From 15:00:01 UTC this leads to 05:59:59 on Monday, one second before 08:00 CEST.
  AdvanceTimer(4, hours(15) - seconds(2), 3);
  EXPECT_EQ(Updates(), 3);
  clock_->Advance(seconds(2));
  ASSERT_TRUE(test::WaitFor([&] { return Updates() == 4; }));
  EXPECT_EQ(Limit(""), 4000);
}

TEST_F(RateLimitLoopTest, EarliestTransitionWinsAndWakeUpsRunPasses) {
  test::ZoneGuard zone("UTC0");
  // Monday 2026-12-14, 08:00: eth0 opens at 09:00, eth1 at 12:00.
  limits_["eth0"] = Scheduled(Schedule({{1, On("09:00", "18:00")}}), 10);
  limits_["eth1"] = Scheduled(Schedule({{1, On("12:00", "18:00")}}), 20);
  Start(base::Time::Date(2026, 12, 14, 8, 0, 0, 0, 0));
  // Each pass hands over both interfaces, so the count grows by two: 2, 4, 6.
  AdvanceTimer(1, std::chrono::microseconds(1), 2);

  // At 09:00:01 only eth0's window is open, and the next timer is then set for eth1 at 12:00.
  AdvanceTimer(2, hours(1) + seconds(1), 4);
  EXPECT_EQ(Limit("eth0"), 10);
  EXPECT_EQ(Limit("eth1"), 0);
  AdvanceTimer(3, hours(3), 6);
  EXPECT_EQ(Limit("eth1"), 20);

  // A new entry takes effect at the next wake-up; with the switch off only the global limit is
  // applied and the interfaces keep what they last got.
  {
    std::lock_guard lk(mu_);
    limits_[""] = settings::NewRateLimit(false, 99, true, false, nullptr);
  }
  multiconnect_ = false;
  ASSERT_TRUE(changes_.TrySend(true));
  // One more update, not three: 6 + 1 = 7 shows that the interfaces were left out of this pass.
  ASSERT_TRUE(test::WaitFor([&] { return Updates() == 7; }));
  EXPECT_EQ(Limit(""), 99);
  EXPECT_EQ(Limit("eth0"), 10);
  EXPECT_EQ(Limit("eth1"), 20);
}

TEST_F(RateLimitLoopTest, WithoutEntriesOnlyTheFirstPassRunsAndAClosedChannelDoesNotSpin) {
  test::ZoneGuard zone("UTC0");
  // limits_ is empty, so the first pass updates nothing and reports no transition to arm a timer
  // for.
  Start(base::Time::Date(2026, 12, 14, 8, 0, 0, 0, 0));
  ASSERT_TRUE(clock_->WaitForDeadlinesMade(1, seconds(10)));
  clock_->Advance(std::chrono::microseconds(1));
  // Parked on the change channel alone, with no timer made.
  ASSERT_TRUE(test::WaitFor([&] { return changes_.Waiters() == 1; }));
  EXPECT_EQ(clock_->DeadlinesMade(), 1);
  changes_.Close();
  // Closing ends the receive. The loop drops the channel and waits on its context alone, so no
  // waiter comes back.
  ASSERT_TRUE(test::WaitFor([&] { return changes_.Waiters() == 0; }));
  EXPECT_EQ(Updates(), 0);
  cancel_();
  // Joined here to prove that the cancel ends the loop; TearDown then finds nothing to join.
  loop_.join();  // ends with its context
}

}  // namespace
}  // namespace vusk::service
