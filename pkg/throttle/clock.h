#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "pkg/base/context.h"
#include "pkg/base/timer.h"

namespace vusk::throttle {

// The time source of the throttles. Tests pass a FakeClock and move its time by hand, so no
// test of a throttle ever sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual base::Clock::time_point Now() = 0;
  // Blocks until Now() has reached t or ctx ends; true when t was reached.
  virtual bool SleepUntil(const base::Context& ctx, base::Clock::time_point t) = 0;
};

// The machine's steady clock; shared by every throttle that is given none.
std::shared_ptr<Clock> SystemClock();

// A clock that stands still until Advance moves it. Sleepers wake when the time reaches theirs.
class FakeClock : public Clock {
 public:
  FakeClock();
  base::Clock::time_point Now() override;
  bool SleepUntil(const base::Context& ctx, base::Clock::time_point t) override;

  void Advance(base::Duration d);
  // How many callers are blocked in SleepUntil.
  int Sleepers();
  // Waits (in real time, at most `timeout`) until at least n callers are blocked in SleepUntil,
  // so a test moves the time only once its waiters are parked; false on time-out.
  bool WaitForSleepers(int n, base::Duration timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  base::Clock::time_point now_;
  int sleepers_ = 0;
};

}  // namespace vusk::throttle
