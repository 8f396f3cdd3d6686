#pragma once

// Durations of automations given as whole counts of a unit (minutes, seconds, days).

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "pkg/base/timer.h"

namespace vusk::automations {

// count of Unit as a duration; none when it cannot be held.
template <class Unit>
std::optional<base::Duration> DurationOf(int64_t count) {
  using Limits = std::numeric_limits<base::Duration::rep>;
  constexpr int64_t perUnit = std::chrono::duration_cast<base::Duration>(Unit(1)).count();
  if (count > Limits::max() / perUnit || count < Limits::min() / perUnit) return std::nullopt;
  return base::Duration(count * perUnit);
}

}  // namespace vusk::automations
