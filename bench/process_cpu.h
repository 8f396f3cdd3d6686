#pragma once

// CPU time as the benchmarks report it: the whole process's, because the work under test runs
// on other threads too (workers, the database writer, timers).

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

namespace vusk::bench {

inline double CPUSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Adds up the process's CPU time over the timed parts of a benchmark.
class ProcessCPU {
 public:
  void Start() { start_ = CPUSeconds(); }
  void Stop() { total_ += CPUSeconds() - start_; }
  double Seconds() const { return total_; }

 private:
  double start_ = 0;
  double total_ = 0;
};

// CPU seconds per item as a counter (printed with its SI prefix: 12.3u is 12.3 µs).
inline benchmark::Counter PerItem(double seconds, int64_t items) {
  return benchmark::Counter(items > 0 ? seconds / static_cast<double>(items) : 0.0);
}

}  // namespace vusk::bench
