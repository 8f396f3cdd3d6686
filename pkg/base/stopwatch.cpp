#include "pkg/base/stopwatch.h"

namespace vusk::base {

MetricsStopwatch::MetricsStopwatch() : start_(Clock::now()) {}

Duration MetricsStopwatch::Elapsed() const { return Clock::now() - start_; }

}  // namespace vusk::base
