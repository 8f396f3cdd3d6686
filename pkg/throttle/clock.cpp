#include "pkg/throttle/clock.h"

namespace vusk::throttle {

namespace {

class SteadyClock : public Clock {
 public:
  base::Clock::time_point Now() override { return base::Clock::now(); }
  bool SleepUntil(const base::Context& ctx, base::Clock::time_point t) override {
    return base::SleepFor(ctx, t - base::Clock::now());
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

// Far from the epoch, so that times before the start are still representable.
FakeClock::FakeClock() : now_(base::Clock::time_point{} + std::chrono::hours(24 * 365)) {}

base::Clock::time_point FakeClock::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

bool FakeClock::SleepUntil(const base::Context& ctx, base::Clock::time_point t) {
  auto reg = ctx.OnCancel([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  ++sleepers_;
  cv_.notify_all();
  cv_.wait(lk, [&] { return now_ >= t || ctx.Done(); });
  --sleepers_;
  cv_.notify_all();
  return now_ >= t;
}

void FakeClock::Advance(base::Duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
  cv_.notify_all();
}

int FakeClock::Sleepers() {
  std::lock_guard lk(mu_);
  return sleepers_;
}

bool FakeClock::WaitForSleepers(int n, base::Duration timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return sleepers_ >= n; });
}

}  // namespace vusk::throttle
