#pragma once

// A histogram that many threads observe into without a lock: one relaxed counter per bucket.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vusk::base {

class AtomicHistogram {
 public:
  // bounds: ascending upper bounds, which outlive the histogram (a constant table).
  explicit AtomicHistogram(std::span<const double> bounds)
      : bounds_(bounds), buckets_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {}

  // Counted in the first bucket whose bound is at least the value, or above them all.
  void Observe(double value) {
    const size_t i = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
    buckets_[i].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
  }

  // Per bound the observations in it (not cumulative), then those above every bound. Read
  // while others observe, the sum may be a step ahead of or behind the counts.
  struct Counts {
    std::span<const double> bounds;
    std::vector<uint64_t> buckets;
    double sum = 0;
  };
  Counts Read() const {
    Counts c{bounds_, std::vector<uint64_t>(bounds_.size() + 1), sum_.load(std::memory_order_relaxed)};
    for (size_t i = 0; i <= bounds_.size(); ++i) c.buckets[i] = buckets_[i].load(std::memory_order_relaxed);
    return c;
  }

 private:
  std::span<const double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;
  std::atomic<double> sum_ = 0;
};

}  // namespace vusk::base
