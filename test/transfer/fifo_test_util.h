#pragma once

#include <chrono>

#include "pkg/base/time_source.h"

namespace vusk::transfer::testing {

// The FIFO task makes one batch window per batch on the clock and cancels it once the batch is
// done: waits until the n-th window was made, moves the time past it and waits until its batch
// is done.
inline bool FlushBatch(base::FakeTimeSource& clock, int n) {
  using namespace std::chrono_literals;
  if (!clock.WaitForDeadlinesMade(n, 10s)) return false;
  clock.Advance(1h);
  return clock.WaitForDeadlinesCancelled(n, 10s);
}

}  // namespace vusk::transfer::testing
