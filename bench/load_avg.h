#pragma once

// The machine's load beside each figure: on a shared machine a slow row may be a busy machine,
// not a slow agent, and the reader needs to tell which.

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace vusk::bench {

// The one-minute load average; negative when it cannot be read.
inline double LoadAverage() {
  double one = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

// Whether a row that ran between the two readings shared the machine with other work: more
// runnable threads than half the cores, around a row of our own that adds less than a core to
// the one-minute average over its few seconds.
inline bool Busy(double before, double after) {
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  return before > cores / 2 || after > cores / 2;
}

// "load 1.20 -> 1.35 of 8 cores", and a warning line when the machine was busy.
inline std::string LoadNote(double before, double after) {
  char text[160];
  std::snprintf(text, sizeof text, "load %.2f -> %.2f of %u cores%s", before, after,
                std::max(1u, std::thread::hardware_concurrency()),
                Busy(before, after)
                    ? "\n    WARNING: the machine was busy; this row's figures understate the agent"
                    : "");
  return text;
}

}  // namespace vusk::bench
