#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/base/timer.h"

namespace vusk::base {

// The time seam. Whatever waits for time (throttles, ticks, batch windows, scan loops) or reads
// the calendar to decide (expiry margins) takes a TimeSource, so its tests pass a FakeTimeSource
// and move the time by hand instead of sleeping.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Clock::time_point Now() = 0;
  // The wall time, for what is dated or expires by the calendar.
  virtual Time WallNow() = 0;
  // Blocks until Now() has reached t or ctx ends; true when t was reached.
  virtual bool SleepUntil(const Context& ctx, Clock::time_point t) = 0;
  // A child of parent that ends with DeadlineExceeded once Now() reaches t.
  virtual std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t) = 0;

  bool SleepFor(const Context& ctx, Duration d) { return SleepUntil(ctx, Now() + d); }
  std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d) {
    return WithDeadline(parent, Now() + d);
  }
};

using TimeSourcePtr = std::shared_ptr<TimeSource>;

// The machine's steady clock; shared by everything that is given no other.
TimeSourcePtr SystemTimeSource();

// A time that stands still until Advance moves it, the wall time with it. Sleepers wake and
// deadlines pass when the time reaches theirs. A test learns what the code under test waits on through the
// counts, so it moves the time only once the waiter is parked. A fake deadline's context has no Deadline():
// the fake time is not the machine's.
class FakeTimeSource : public TimeSource {
 public:
  // The wall time starts at wallStart (by default 2026-01-01 00:00:00 UTC).
  explicit FakeTimeSource(Time wallStart = Time::Unix(1767225600));
  Clock::time_point Now() override;
  Time WallNow() override;
  bool SleepUntil(const Context& ctx, Clock::time_point t) override;
  std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t) override;

  void Advance(Duration d);
  // How many callers are blocked in SleepUntil.
  int Sleepers();
  // Deadlines made so far, and how many of them their owner has cancelled (passed or not).
  int DeadlinesMade();
  int DeadlinesCancelled();
  // Wait (in real time, at most `timeout`) until the count has reached n; false on time-out.
  bool WaitForSleepers(int n, Duration timeout);
  bool WaitForDeadlinesMade(int n, Duration timeout);
  bool WaitForDeadlinesCancelled(int n, Duration timeout);

 private:
  struct Pending {
    uint64_t id;
    Clock::time_point at;
    CancelCauseFunc end;
  };
  // Shared with the cancel functions handed out, which may outlive the fake.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    Clock::time_point now;
    Duration moved{0};  // by Advance, for the wall time
    int sleepers = 0;
    int made = 0;
    int cancelled = 0;
    uint64_t next_id = 0;
    std::vector<Pending> pending;
  };
  template <class Pred>
  bool WaitUntil(Duration timeout, Pred pred);
  const Time wallStart_;
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace vusk::base
