#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vusk::base {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// A callback scheduled on the process-wide timer thread. Callbacks must be short: they run
// one after another on that thread.
class Timer {
 public:
  Timer() = default;
  Timer(Timer&& other) noexcept : id_(other.id_), at_(other.at_) { other.id_ = 0; }
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // Dropping a Timer does not stop it; call Stop.
  ~Timer() = default;

  // Prevents the callback from firing. True when it was still pending. After Stop returns,
  // the callback is not running (unless Stop is called from the callback itself).
  bool Stop();
  bool Active() const { return id_ != 0; }

 private:
  friend Timer AfterFunc(Duration, std::function<void()>);
  friend Timer AtFunc(Clock::time_point, std::function<void()>);
  Timer(uint64_t id, Clock::time_point at) : id_(id), at_(at) {}
  uint64_t id_ = 0;
  Clock::time_point at_{};  // with the id, the entry's key: a stop finds it without an index
};

// Runs fn once after d (or at t) on the timer thread.
Timer AfterFunc(Duration d, std::function<void()> fn);
Timer AtFunc(Clock::time_point t, std::function<void()> fn);

}  // namespace vusk::base
