#pragma once

#include <memory>

#include "pkg/base/time_source.h"

namespace vusk::throttle {

// The throttles run on the base kit's time seam; tests pass a FakeClock and never sleep.
using Clock = base::TimeSource;
using FakeClock = base::FakeTimeSource;

inline std::shared_ptr<Clock> SystemClock() { return base::SystemTimeSource(); }

}  // namespace vusk::throttle
