#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vusk::base {

// One owner's wait for a count that another thread moves on (pieces hashed, bytes written), under
// a lock the caller holds. The mover wakes the owner only once the count reaches what the owner
// waits for: a wake-up costs more than moving the count.
class countWait {
 public:
  // Waits until done() holds; the mover wakes the owner at target (or when it forces).
  template <typename Done>
  void Wait(std::unique_lock<std::mutex>& lk, int64_t target, Done done) {
    if (done()) return;
    wanted_ = target;
    changed_.wait(lk, done);
    wanted_ = -1;
  }

  // The count moved to count: wakes the owner if that is what it waits for, or if force.
  void Moved(int64_t count, bool force = false) {
    if (wanted_ >= 0 && (force || count >= wanted_)) changed_.notify_one();
  }

  // Where a wait for count should end when it has to wait at all: up to more beyond count, as far
  // as the owner has handed over (handedOver), so that an owner that keeps its mover busy is woken
  // once per few pieces rather than for every one.
  template <typename N>
  static N Target(N count, N more, N handedOver) {
    return std::min(count + more, std::max(count, handedOver));
  }

 private:
  int64_t wanted_ = -1;  // -1: the owner does not wait
  std::condition_variable changed_;
};

}  // namespace vusk::base
