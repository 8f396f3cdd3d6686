#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/base/context.h"

namespace vusk::base {

// A result delivered exactly once: Set gives it, Close ends it without one. Copies share one
// state, so the producer keeps one copy and the consumer another.
template <class T>
class OneShot {
 public:
  OneShot() : s_(std::make_shared<State>()) {}

  // The first Set or Close wins; later ones return false. The waiters are woken after the lock
  // is let go, so none wakes only to wait for it (this copy keeps the state alive meanwhile).
  bool Set(T value) {
    {
      std::lock_guard lk(s_->mu);
      if (s_->done) return false;
      s_->value = std::move(value);
      s_->done = true;
    }
    s_->cv.notify_all();
    return true;
  }
  bool Close() {
    {
      std::lock_guard lk(s_->mu);
      if (s_->done) return false;
      s_->done = true;
    }
    s_->cv.notify_all();
    return true;
  }

  bool Ready() const {
    std::lock_guard lk(s_->mu);
    return s_->done;
  }

  // The value, or nullopt when closed without one. The value stays for later waits.
  std::optional<T> Wait() const {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->done; });
    return s_->value;
  }

  // nullopt also when ctx ends first.
  std::optional<T> Wait(const Context& ctx) const {
    auto state = s_;
    auto reg = ctx.OnCancel([state] {
      std::lock_guard lk(state->mu);
      state->cv.notify_all();
    });
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->done || ctx.Done(); });
    if (!s_->done) return std::nullopt;
    return s_->value;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
  };
  std::shared_ptr<State> s_;
};

// Counts outstanding tasks; Wait blocks until the count is back to zero.
class WaitGroup {
 public:
  void Add(int n = 1) {
    std::lock_guard lk(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return count_ <= 0; });
  }
  // False when d passed first.
  bool WaitFor(Duration d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace vusk::base
