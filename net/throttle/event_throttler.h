#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/throttle/clock.h"

namespace vusk::throttle {

// Lets a keyed event through at most once per grace period. Key is any ordered value (a text,
// an id, a pair).
template <class Key>
class EventThrottler {
 public:
  explicit EventThrottler(std::shared_ptr<Clock> clock = SystemClock()) : clock_(std::move(clock)) {}

  // True, recording now, when the key has no recorded time or now is strictly after the
  // recorded time plus gracePeriod; otherwise false and nothing changes.
  bool RequestEvent(const Key& key, base::Duration gracePeriod) {
    std::lock_guard lk(mu_);
    auto now = clock_->Now();
    auto it = eventMap_.find(key);
    if (it != eventMap_.end() && !(now > it->second + gracePeriod)) return false;
    eventMap_.insert_or_assign(key, now);
    return true;
  }

  // The end of the key's window: a request is let through once the time is strictly after it.
  // None when the key has no recorded time.
  std::optional<base::Clock::time_point> WindowEnd(const Key& key, base::Duration gracePeriod) {
    std::lock_guard lk(mu_);
    auto it = eventMap_.find(key);
    if (it == eventMap_.end()) return std::nullopt;
    return it->second + gracePeriod;
  }

  // Records now for the key, so its window starts again.
  void UpdateEvent(const Key& key) {
    std::lock_guard lk(mu_);
    eventMap_.insert_or_assign(key, clock_->Now());
  }

  // Forgets the key; its next request is let through.
  void ClearEvent(const Key& key) {
    std::lock_guard lk(mu_);
    eventMap_.erase(key);
  }

 private:
  std::mutex mu_;
  std::map<Key, base::Clock::time_point> eventMap_;
  std::shared_ptr<Clock> clock_;
};

template <class Key>
std::unique_ptr<EventThrottler<Key>> NewEventThrottler(std::shared_ptr<Clock> clock = SystemClock()) {
  return std::make_unique<EventThrottler<Key>>(std::move(clock));
}

// An EventThrottler whose grace period per key grows by graceFactor each time the event is let
// through, from graceStart up to graceMax. ClearEvent starts a key over.
template <class Key>
class BackoffEventThrottler {
 public:
  BackoffEventThrottler(base::Duration graceStart, base::Duration graceMax, double graceFactor,
                        std::shared_ptr<Clock> clock = SystemClock())
      : throttler_(std::move(clock)),
        graceFactor_(graceFactor),
        graceStart_(graceStart),
        graceMax_(graceMax) {}

  bool RequestEvent(const Key& key) {
    std::lock_guard lk(mu_);
    auto it = gracePeriods_.find(key);
    bool known = it != gracePeriods_.end();
    if (!known) it = gracePeriods_.emplace(key, graceStart_).first;
    base::Duration grace = it->second;
    bool allowed = throttler_.RequestEvent(key, grace);
    if (allowed && known) it->second = Grow(grace);
    return allowed;
  }

  void ClearEvent(const Key& key) {
    std::lock_guard lk(mu_);
    gracePeriods_.erase(key);
    throttler_.ClearEvent(key);
  }

 private:
  // grace × factor in whole nanoseconds, at most graceMax (compared before converting, so a
  // product beyond the range of a duration cannot overflow).
  base::Duration Grow(base::Duration grace) const {
    double grown = static_cast<double>(grace.count()) * graceFactor_;
    if (!(grown < static_cast<double>(graceMax_.count()))) return graceMax_;
    return base::Duration(static_cast<base::Duration::rep>(grown));
  }

  std::mutex mu_;  // taken before the inner throttler's lock
  EventThrottler<Key> throttler_;
  std::map<Key, base::Duration> gracePeriods_;
  double graceFactor_;
  base::Duration graceStart_;
  base::Duration graceMax_;
};

template <class Key>
std::unique_ptr<BackoffEventThrottler<Key>> NewBackoffEventThrottler(
    base::Duration graceStart, base::Duration graceMax, double graceFactor,
    std::shared_ptr<Clock> clock = SystemClock()) {
  return std::make_unique<BackoffEventThrottler<Key>>(graceStart, graceMax, graceFactor, std::move(clock));
}

}  // namespace vusk::throttle
