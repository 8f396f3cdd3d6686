#pragma once

// What the benchmarks read from wrk's --latency report.

#include <cstdlib>
#include <sstream>
#include <string>

namespace vusk::bench {

struct WrkFigures {
  double rps = 0, p99ms = 0;
  bool errors = false;  // non-2xx answers or socket errors
};

// "812.5us", "3.1ms", "1.2s" in milliseconds.
inline double LatencyMs(const std::string& text) {
  const double v = std::atof(text.c_str());
  if (text.ends_with("us")) return v / 1000;
  if (text.ends_with("ms")) return v;
  if (text.ends_with("s")) return v * 1000;
  return v;
}

inline WrkFigures ParseWrk(const std::string& report) {
  WrkFigures f;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "Requests/sec:") f.rps = std::atof(second.c_str());
    if (first == "99%") f.p99ms = LatencyMs(second);
    if (first == "Non-2xx" || first == "Socket") f.errors = true;
  }
  return f;
}

}  // namespace vusk::bench
