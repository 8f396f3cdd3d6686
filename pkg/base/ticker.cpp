#include "pkg/base/ticker.h"

namespace vusk::base {

Ticker::Ticker(Duration period) : state_(std::make_shared<State>()) {
  if (period <= Duration::zero()) {
    Stop();
    return;
  }
  std::lock_guard lk(state_->mu);
  state_->period = period;
  state_->next = Clock::now() + period;
  Arm(state_);
}

Ticker::~Ticker() { Stop(); }

void Ticker::Arm(const std::shared_ptr<State>& s) {
  std::weak_ptr<State> weak = s;
  uint64_t gen = s->generation;
  s->timer = AtFunc(s->next, [weak, gen] {
    auto st = weak.lock();
    if (!st) return;
    std::lock_guard lk(st->mu);
    if (st->stopped || st->generation != gen) return;
    auto now = Clock::now();
    st->ticks.TrySend(now);
    // Skip the ticks that were missed.
    while (st->next <= now) st->next += st->period;
    Arm(st);
  });
}

bool Ticker::Wait(const Context& ctx) {
  {
    std::lock_guard lk(state_->mu);
    if (state_->stopped) return false;
  }
  return state_->ticks.Recv(ctx).has_value();
}

bool Ticker::Reset(Duration period) {
  if (period <= Duration::zero()) return false;
  Timer old;
  {
    std::lock_guard lk(state_->mu);
    if (state_->stopped) return false;
    ++state_->generation;
    old = std::move(state_->timer);
    state_->period = period;
    state_->next = Clock::now() + period;
    Arm(state_);
  }
  old.Stop();
  return true;
}

void Ticker::Stop() {
  Timer old;
  {
    std::lock_guard lk(state_->mu);
    state_->stopped = true;
    ++state_->generation;
    old = std::move(state_->timer);
  }
  old.Stop();
  state_->ticks.Close();
}

}  // namespace vusk::base
