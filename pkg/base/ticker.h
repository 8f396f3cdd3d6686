#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/time_source.h"
#include "pkg/base/timer.h"

namespace vusk::base {

// Ticks every period on a time source, on a fixed schedule counted from the start (or the last
// Reset). Ticks nobody waited for are dropped, so a slow reader sees one tick, not a backlog. A
// period of zero or less is refused: such a ticker starts stopped, and Reset to such a period
// returns false and changes nothing.
class Ticker {
 public:
  explicit Ticker(Duration period, TimeSourcePtr clock = SystemTimeSource());
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Waits for the next tick; false when ctx ends or the ticker is stopped.
  bool Wait(const Context& ctx);

  bool Reset(Duration period);
  void Stop();

 private:
  // Wakes the waits in progress, so they see a stop or a new schedule. Called with mu_ held.
  void wakeWaiters();

  const TimeSourcePtr clock_;
  std::mutex mu_;
  Duration period_{};
  Clock::time_point next_{};
  bool stopped_ = false;
  uint64_t generation_ = 0;  // moved by Reset and Stop
  uint64_t nextWaiter_ = 0;
  std::vector<std::pair<uint64_t, CancelFunc>> waiters_;
};

}  // namespace vusk::base
