#include "pkg/base/time_source.h"

#include <atomic>

namespace vusk::base {

namespace {

class SteadyTimeSource final : public TimeSource {
 public:
  Clock::time_point Now() override { return Clock::now(); }
  Time WallNow() override { return Time::Now(); }
  bool SleepUntil(const Context& ctx, Clock::time_point t) override {
    return base::SleepFor(ctx, t - Clock::now());
  }
  std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t) override {
    return base::WithDeadline(parent, t);
  }
};

}  // namespace

TimeSourcePtr SystemTimeSource() {
  static const TimeSourcePtr source = std::make_shared<SteadyTimeSource>();
  return source;
}

// Far from the epoch, so that times before the start are still representable.
FakeTimeSource::FakeTimeSource(Time wallStart) : wallStart_(wallStart) {
  s_->now = Clock::time_point{} + std::chrono::hours(24 * 365);
}

Clock::time_point FakeTimeSource::Now() {
  std::lock_guard lk(s_->mu);
  return s_->now;
}

Time FakeTimeSource::WallNow() {
  std::lock_guard lk(s_->mu);
  return wallStart_.Add(s_->moved);
}

bool FakeTimeSource::SleepUntil(const Context& ctx, Clock::time_point t) {
  auto reg = ctx.OnCancel([s = s_] {
    std::lock_guard lk(s->mu);
    s->cv.notify_all();
  });
  std::unique_lock lk(s_->mu);
  ++s_->sleepers;
  s_->cv.notify_all();
  s_->cv.wait(lk, [&] { return s_->now >= t || ctx.Done(); });
  --s_->sleepers;
  s_->cv.notify_all();
  return s_->now >= t;
}

std::pair<Context, CancelFunc> FakeTimeSource::WithDeadline(const Context& parent, Clock::time_point t) {
  auto [ctx, end] = WithCancelCause(parent);
  uint64_t id;
  bool passed;
  {
    std::lock_guard lk(s_->mu);
    id = ++s_->next_id;
    ++s_->made;
    passed = t <= s_->now;
    if (!passed) s_->pending.push_back({id, t, end});
    s_->cv.notify_all();
  }
  if (passed) end(DeadlineExceeded());
  auto once = std::make_shared<std::atomic<bool>>(false);
  CancelFunc cancel = [s = s_, id, end = end, once] {
    if (once->exchange(true)) return;
    {
      std::lock_guard lk(s->mu);
      std::erase_if(s->pending, [id](const Pending& p) { return p.id == id; });
    }
    end(Canceled());
    std::lock_guard lk(s->mu);
    ++s->cancelled;
    s->cv.notify_all();
  };
  return {ctx, cancel};
}

void FakeTimeSource::Advance(Duration d) {
  std::vector<CancelCauseFunc> due;
  {
    std::lock_guard lk(s_->mu);
    s_->now += d;
    s_->moved += d;
    std::erase_if(s_->pending, [&](Pending& p) {
      if (p.at > s_->now) return false;
      due.push_back(std::move(p.end));
      return true;
    });
    s_->cv.notify_all();
  }
  // Outside the lock: ending a context runs its callbacks, which may come back here.
  for (auto& end : due) end(DeadlineExceeded());
}

int FakeTimeSource::Sleepers() {
  std::lock_guard lk(s_->mu);
  return s_->sleepers;
}

int FakeTimeSource::DeadlinesMade() {
  std::lock_guard lk(s_->mu);
  return s_->made;
}

int FakeTimeSource::DeadlinesCancelled() {
  std::lock_guard lk(s_->mu);
  return s_->cancelled;
}

template <class Pred>
bool FakeTimeSource::WaitUntil(Duration timeout, Pred pred) {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, timeout, pred);
}

bool FakeTimeSource::WaitForSleepers(int n, Duration timeout) {
  return WaitUntil(timeout, [&] { return s_->sleepers >= n; });
}

bool FakeTimeSource::WaitForDeadlinesMade(int n, Duration timeout) {
  return WaitUntil(timeout, [&] { return s_->made >= n; });
}

bool FakeTimeSource::WaitForDeadlinesCancelled(int n, Duration timeout) {
  return WaitUntil(timeout, [&] { return s_->cancelled >= n; });
}

}  // namespace vusk::base
