/*
 * Keeps a tree of cancellable states in which a failure, once set, stays. A parent reaches its
 * child through a callback that holds weak pointers, and the child owns the registration of that
 * callback, so neither keeps the other alive. Cancel functions, timers and parents all end a state
 * through Cancel, which records the failure, wakes the waiters, runs the callbacks unlocked and
 * then drops the timer and the link to the parent.
 */
#include "pkg/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vusk::base {

const FailurePtr& Canceled() {
  static const FailurePtr err = NewFailure("context canceled");
  return err;
}

const FailurePtr& DeadlineExceeded() {
  static const FailurePtr err = NewFailure("context deadline exceeded");
  return err;
}

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  bool never_cancels = false;
  std::mutex mu;
  std::condition_variable cv;
  FailurePtr err;
  bool fired = false;  // all callbacks have run
  std::thread::id firing_thread;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 0;
  std::optional<Clock::time_point> deadline;
  CancelRegistration parent_reg;
  Timer timer;

  ~ContextState() { timer.Stop(); }

  // The first failure wins. A later call returns at once, perhaps while the callbacks of the first
  // are still running on another thread.
  void Cancel(const FailurePtr& why) {
    std::map<uint64_t, std::function<void()>> fns;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
      firing_thread = std::this_thread::get_id();
      fns.swap(callbacks);
    }
    cv.notify_all();
    // mu is free here because a callback may call Err or release a registration, and both lock it.
    // Ids rise and the map is sorted, so callbacks run in the order they were registered.
    for (auto& [id, fn] : fns) fn();
    Timer t;
    {
      std::lock_guard lk(mu);
      fired = true;
      // Taken out under mu, as WithDeadline may have set it on another thread, and stopped once mu
      // is free.
      t = std::move(timer);
    }
    // The first notify serves Wait and WaitFor, which look at err; this one serves Unregister,
    // which looks at fired.
    cv.notify_all();
    t.Stop();
    parent_reg.Release();
  }

  uint64_t Register(std::function<void()>& fn, bool& run_now) {
    std::lock_guard lk(mu);
    // fn is left unmoved in this case, so that OnCancel can run it without holding mu.
    if (err) {
      run_now = true;
      return 0;
    }
    uint64_t id = ++next_id;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  void Unregister(uint64_t id) {
    std::unique_lock lk(mu);
    if (callbacks.erase(id) > 0) return;
    // Cancel has already taken the callback, so wait until all of them have run. The firing thread
    // must not wait: a callback that releases its own registration would wait for itself.
    if (err && !fired && firing_thread != std::this_thread::get_id()) {
      cv.wait(lk, [&] { return fired; });
    }
  }
};

}  // namespace detail

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    Release();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void CancelRegistration::Release() {
  // Ids start at 1, so 0 marks an empty registration and a second Release does nothing.
  if (id_ == 0) return;
  if (auto s = state_.lock()) s->Unregister(id_);
  id_ = 0;
  state_.reset();
}

namespace {
std::shared_ptr<detail::ContextState> BackgroundState() {
  static const auto state = [] {
    auto s = std::make_shared<detail::ContextState>();
    s->never_cancels = true;
    return s;
  }();
  return state;
}
}  // namespace

Context::Context() : state_(BackgroundState()) {}

Context Background() { return Context(); }

FailurePtr Context::Err() const {
  if (state_->never_cancels) return nullptr;
  std::lock_guard lk(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  // The background context has none and never changes: every context made on it asks.
  if (state_->never_cancels) return std::nullopt;
  std::lock_guard lk(state_->mu);
  return state_->deadline;
}

void Context::Wait() const {
  std::unique_lock lk(state_->mu);
  // Returns as soon as err is set; the OnCancel callbacks may still be running then.
  state_->cv.wait(lk, [&] { return state_->err != nullptr; });
}

bool Context::WaitFor(Duration d) const {
  if (state_->never_cancels) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, d, [&] { return state_->err != nullptr; });
}

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  if (state_->never_cancels) return {};
  bool run_now = false;
  uint64_t id = state_->Register(fn, run_now);
  if (run_now) {
    fn();
    return {};
  }
  return CancelRegistration(state_, id);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  s->deadline = parent.Deadline();
  std::weak_ptr<detail::ContextState> weak = s;
  // The child holds the registration; the parent only a weak link back, so dropping a child
  // frees it.
  auto reg = parent.OnCancel([weak, parent_state = std::weak_ptr(parent.state_)] {
    auto child = weak.lock();
    auto p = parent_state.lock();
    if (child && p) {
      FailurePtr why;
      {
        std::lock_guard lk(p->mu);
        why = p->err;
      }
      // The child takes over the parent's failure, so a parent's deadline shows as
      // DeadlineExceeded in the child too.
      child->Cancel(why);
    }
  });
  {
    std::lock_guard lk(s->mu);
    // If the parent was already done, OnCancel has cancelled the child by now. Once err is set,
    // Cancel releases parent_reg without mu, so it must not be assigned any more.
    if (!s->err) s->parent_reg = std::move(reg);
  }
  CancelFunc cancel = [weak] {
    if (auto child = weak.lock()) child->Cancel(Canceled());
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  std::weak_ptr<detail::ContextState> weak = ctx.state_;
  return {ctx, [weak](const FailurePtr& why) {
            if (auto s = weak.lock()) s->Cancel(why ? why : Canceled());
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto parent_deadline = parent.Deadline();
  // The parent ends first anyway and takes the child with it, so no second timer is needed. With
  // 10 ms on the parent and 1 h asked for, the child keeps the 10 ms.
  if (parent_deadline && *parent_deadline <= deadline) return WithCancel(parent);
  auto [ctx, cancel] = WithCancel(parent);
  auto s = ctx.state_;
  {
    std::lock_guard lk(s->mu);
    s->deadline = deadline;  // kept also when it has already passed
  }
  if (deadline <= Clock::now()) {
    s->Cancel(DeadlineExceeded());
    return {ctx, cancel};
  }
  std::weak_ptr<detail::ContextState> weak = s;
  std::lock_guard lk(s->mu);
  // A parent may have cancelled the child in the meantime. Testing err under mu means that a timer
  // is either not set at all or is found by Cancel.
  if (!s->err) {
    s->timer = AtFunc(deadline, [weak] {
      if (auto child = weak.lock()) child->Cancel(DeadlineExceeded());
    });
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool SleepFor(const Context& ctx, Duration d) {
  // Without a wait to make, the answer is just whether ctx is still running.
  if (d <= Duration::zero()) return !ctx.Done();
  return !ctx.WaitFor(d);
}

}  // namespace vusk::base
