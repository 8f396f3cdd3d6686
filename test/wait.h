#pragma once

#include <chrono>
#include <thread>

namespace vusk::test {

// Polls pred until it holds or `timeout` (real time) has passed; answers pred's last value.
// For waiting on other threads only: code that waits for time takes a base::TimeSource, whose
// fake the test moves by hand.
template <class Pred>
bool WaitFor(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vusk::test
