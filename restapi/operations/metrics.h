#pragma once

// The agent's metrics in the text exposition format (version 0.0.4), and the local API's own
// request counts and times, which every route records.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/histogram.h"

namespace vusk::restapi::operations {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4";

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

// Counts of one histogram (not cumulative: the writer adds them up).
using HistogramCounts = base::AtomicHistogram::Counts;

// Writes families one after another: a family's HELP and TYPE lines, then its samples.
class MetricsText {
 public:
  // type: "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, const MetricLabels& labels, double value);
  // The _bucket lines (with "le", cumulative, ending at "+Inf"), then _sum and _count.
  void Histogram(std::string_view name, const MetricLabels& labels, const HistogramCounts& h);

  const std::string& Text() const { return out_; }

 private:
  std::string out_;
};

// Seconds from 5 ms to 10 s: a quick local request to a slow backend call.
inline constexpr std::array<double, 6> kRequestSecondsBounds = {0.005, 0.025, 0.1, 0.5, 2.5, 10};

// The operation and tag that requests no route serves (404 and 405) count under.
inline constexpr std::string_view kUnrouted = "unrouted";

// Requests answered per operation and status, and their time per tag (the document's groups of
// operations): the page keeps a few histograms however many operations were asked. Operation ids
// and tags are the declared ones and statuses three digits, so the label values stay few.
class RequestMetrics {
 public:
  void Record(std::string_view operation, std::string_view tag, int status,
              std::chrono::steady_clock::duration took);
  void Write(MetricsText& out) const;

  // The process's one instance, which the routes record into.
  static RequestMetrics& Process();

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string_view, int>, uint64_t> answered_;
  std::map<std::string_view, base::AtomicHistogram> seconds_;
};

}  // namespace vusk::restapi::operations
