#pragma once

// What one hand-off between two threads costs here: a thread wakes another through a mutex and
// condition variable (the way a queued job reaches a worker and its result reaches the waiting
// caller) and goes to sleep until it is woken back. Two threads pass a turn back and forth; the
// CPU is both threads' own, so it holds the futex calls, the wake-ups and the task switches.

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vusk::bench {

struct HandOffCost {
  double cpuPerHandOff = 0;     // seconds of CPU: one wake-up and the sleep it ends
  double wallPerRoundTrip = 0;  // seconds: there and back
  int64_t roundTrips = 0;
};

inline double ThreadCPUSeconds(pthread_t thread) {
  clockid_t clock{};
  timespec ts{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// With oneCPU both threads run on the caller's CPU: no wake-up crosses to another core (on a
// virtual machine such a wake-up is an interrupt between virtual CPUs).
inline HandOffCost MeasureHandOff(int64_t roundTrips, bool oneCPU = false) {
  cpu_set_t was, one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  const bool pinned = oneCPU && pthread_getaffinity_np(pthread_self(), sizeof was, &was) == 0 &&
                      pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  std::mutex mu;
  std::condition_variable cv;
  int64_t turn = 0;  // even: the first thread's, odd: the second's
  double cpuSecond = 0;
  auto pass = [&](int64_t parity) {
    for (int64_t i = 0; i < roundTrips; ++i) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return turn % 2 == parity; });
      ++turn;
      cv.notify_one();
    }
  };
  const auto start = std::chrono::steady_clock::now();
  const double cpuFirst = ThreadCPUSeconds(pthread_self());
  std::thread second([&] {
    const double before = ThreadCPUSeconds(pthread_self());
    pass(1);
    cpuSecond = ThreadCPUSeconds(pthread_self()) - before;
  });
  pass(0);
  const double first = ThreadCPUSeconds(pthread_self()) - cpuFirst;
  second.join();
  if (pinned) pthread_setaffinity_np(pthread_self(), sizeof was, &was);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto n = static_cast<double>(roundTrips);
  return {
      .cpuPerHandOff = (first + cpuSecond) / (2 * n), .wallPerRoundTrip = wall / n, .roundTrips = roundTrips};
}

}  // namespace vusk::bench
