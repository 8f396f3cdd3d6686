#pragma once

#include <memory>
#include <mutex>

#include "pkg/base/channel.h"
#include "pkg/base/context.h"
#include "pkg/base/timer.h"

namespace vusk::base {

// Ticks every period into a channel of one slot; a tick that finds the slot full is dropped,
// so a slow reader sees one tick, not a backlog. A period of zero or less is refused: such a
// ticker starts stopped, and Reset to such a period returns false and changes nothing.
class Ticker {
 public:
  explicit Ticker(Duration period);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Waits for the next tick; false when ctx ends or the ticker is stopped.
  bool Wait(const Context& ctx);
  Channel<Clock::time_point>& C() { return state_->ticks; }

  bool Reset(Duration period);
  void Stop();

 private:
  struct State {
    std::mutex mu;
    Channel<Clock::time_point> ticks{1};
    Duration period;
    Clock::time_point next;
    Timer timer;
    bool stopped = false;
    uint64_t generation = 0;  // a timer of an older generation neither ticks nor re-arms
  };
  static void Arm(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

}  // namespace vusk::base
