#pragma once

#include <chrono>

#include "pkg/base/timer.h"

namespace vusk::base {

// Times a span that only feeds metrics (a store commit, a local API request): the one place
// where metrics read the machine's monotonic clock. Whatever decides by time takes a TimeSource.
class MetricsStopwatch {
 public:
  MetricsStopwatch();
  // Since the stopwatch was made.
  Duration Elapsed() const;
  double ElapsedSeconds() const { return std::chrono::duration<double>(Elapsed()).count(); }

 private:
  Clock::time_point start_;
};

}  // namespace vusk::base
