#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "pkg/transfer/fifo_events.h"

namespace vusk::transfer::testing {

// A batch clock that stands still until Advance. It counts the timers armed and stopped, so a
// test knows when the FIFO task has taken an event into a batch and when it has finished one.
class FakeBatchClock : public BatchClock {
 public:
  std::unique_ptr<BatchTimer> After(base::Duration d) override {
    std::lock_guard lk(s_->mu);
    auto timer = std::make_unique<Timer>(s_);
    timer->at = s_->now + d;
    s_->pending.push_back(timer.get());
    ++s_->armed;
    s_->cv.notify_all();
    return timer;
  }
  void Advance(base::Duration d) {
    std::vector<base::CancelFunc> due;
    {
      std::lock_guard lk(s_->mu);
      s_->now += d;
      for (auto* t : s_->pending) {
        if (t->at <= s_->now) due.push_back(t->cancel);
      }
    }
    for (auto& c : due) c();
  }
  bool WaitArmed(int n) {
    return Wait([&] { return s_->armed >= n; });
  }
  bool WaitStopped(int n) {
    return Wait([&] { return s_->stopped >= n; });
  }
  // Waits until the n-th timer was armed, fires it and waits until its batch is done.
  bool Flush(int n) {
    if (!WaitArmed(n)) return false;
    Advance(std::chrono::hours(1));
    return WaitStopped(n);
  }

 private:
  struct Timer;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    base::Duration now{0};
    std::vector<Timer*> pending;
    int armed = 0;
    int stopped = 0;
  };
  struct Timer : BatchTimer {
    explicit Timer(std::shared_ptr<State> s) : s(std::move(s)) {
      std::tie(ctx, cancel) = base::WithCancel(base::Background());
    }
    ~Timer() override {
      std::lock_guard lk(s->mu);
      std::erase(s->pending, this);
    }
    const base::Context& Fired() const override { return ctx; }
    void Stop() override {
      std::lock_guard lk(s->mu);
      ++s->stopped;
      s->cv.notify_all();
    }
    std::shared_ptr<State> s;
    base::Duration at{0};
    base::Context ctx;
    base::CancelFunc cancel;
  };
  template <class Pred>
  bool Wait(Pred pred) {
    std::unique_lock lk(s_->mu);
    return s_->cv.wait_for(lk, std::chrono::seconds(5), pred);
  }
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace vusk::transfer::testing
