#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/timer.h"

namespace vusk::base {

namespace detail {
struct ContextState;
}

// The failures a context ends with. Each exists once; compare by identity (base::Is).
const FailurePtr& Canceled();          // "context canceled"
const FailurePtr& DeadlineExceeded();  // "context deadline exceeded"

// Unregisters an OnCancel callback when destroyed. Once it is gone, the callback is not
// running and will not run.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<detail::ContextState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Release(); }
  void Release();

 private:
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

// A node of a cancellation tree, cheap to copy. Cancelling a node cancels all of its
// descendants; a deadline cancels the node with DeadlineExceeded.
class Context {
 public:
  // The background context: never cancelled.
  Context();

  // Null while the context runs; Canceled(), DeadlineExceeded() or the cause it was cancelled with.
  FailurePtr Err() const;
  bool Done() const { return Err() != nullptr; }
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done.
  void Wait() const;
  // Blocks until the context is done or d has passed; true when done.
  bool WaitFor(Duration d) const;

  // Runs fn once when the context is cancelled, on the cancelling thread; at once (on this
  // thread) when it is already done. Keep the registration for as long as fn may run.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, Clock::time_point);
  friend std::pair<Context, std::function<void(const FailurePtr&)>> WithCancelCause(const Context&);
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

using CancelFunc = std::function<void()>;
// Cancels with the given failure (Canceled() when null).
using CancelCauseFunc = std::function<void(const FailurePtr&)>;

Context Background();
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

// Sleeps for d unless ctx ends first; true when the full time passed.
bool SleepFor(const Context& ctx, Duration d);

}  // namespace vusk::base
