/*
 * Hands out ticks from one absolute deadline, next_. Wait registers a cancel function under mu_,
 * sleeps with mu_ released, then locks again to see what woke it. Reset and Stop raise generation_
 * and cancel the registered waits under the same lock.
 */
#include "pkg/base/ticker.h"

namespace vusk::base {

Ticker::Ticker(Duration period, TimeSourcePtr clock) : clock_(clock ? std::move(clock) : SystemTimeSource()) {
  if (period <= Duration::zero()) {
    // A zero period would keep the catch-up loop in Wait from ever ending.
    stopped_ = true;
    return;
  }
  period_ = period;
  next_ = clock_->Now() + period;
}

Ticker::~Ticker() { Stop(); }

void Ticker::wakeWaiters() {
  for (auto& [id, wake] : waiters_) wake();
  waiters_.clear();
}

bool Ticker::Wait(const Context& ctx) {
  for (;;) {
    std::unique_lock lk(mu_);
    if (stopped_) return false;
    const uint64_t generation = generation_;
    const Clock::time_point at = next_;
    auto [waitCtx, wake] = WithCancel(ctx);
    const uint64_t id = ++nextWaiter_;
    waiters_.emplace_back(id, wake);
    lk.unlock();
    const bool reached = clock_->SleepUntil(waitCtx, at);
    wake();
    lk.lock();
    std::erase_if(waiters_, [id](const auto& w) { return w.first == id; });
    if (stopped_) return false;
    if (generation != generation_) continue;  // reset meanwhile: wait on the new schedule
    // Must follow the generation check, because a wait woken by Reset has not reached its deadline
    // either.
    if (!reached) return false;
    // Skip the ticks that were missed.
    const Clock::time_point now = clock_->Now();
    while (next_ <= now) next_ += period_;
    return true;
  }
}

bool Ticker::Reset(Duration period) {
  if (period <= Duration::zero()) return false;
  std::lock_guard lk(mu_);
  if (stopped_) return false;
  ++generation_;
  period_ = period;
  next_ = clock_->Now() + period;
  wakeWaiters();
  return true;
}

void Ticker::Stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  ++generation_;
  wakeWaiters();
}

}  // namespace vusk::base
