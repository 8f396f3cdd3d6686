/*
 * Renders metrics as exposition text and keeps the request counts of the local API. MetricsText
 * appends to one string, so the caller must write a family's header before its samples.
 * RequestMetrics gathers counts and times under one mutex, and Write holds that same mutex while
 * it renders both families, so a request being recorded never shows in one and not the other.
 */
#include "restapi/operations/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vusk::restapi::operations {
namespace {

// Works in one pass, so the backslashes it adds are not escaped again. Help text passes quote =
// false and keeps its double quotes.
std::string EscapeMetricText(std::string_view s, bool quote) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string MetricNumber(double v) {
  // NaN and the infinities are handled first because fmt would spell them "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Whole numbers as integers, so that byte counts never show an exponent.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<int64_t>(v));
  return fmt::format("{}", v);
}

void WriteMetricLabels(std::string& out, const MetricLabels& labels, std::string_view le = {}) {
  if (labels.empty() && le.empty()) return;
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : labels) {
    if (!first) out.push_back(',');
    first = false;
    out += fmt::format("{}=\"{}\"", name, EscapeMetricText(value, true));
  }
  // The comma depends on whether a label came before, so a lone bound gives {le="0.1"}.
  if (!le.empty()) out += fmt::format("{}le=\"{}\"", first ? "" : ",", le);
  out.push_back('}');
}

}  // namespace

void MetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, EscapeMetricText(help, false), name, type);
}

void MetricsText::Sample(std::string_view name, const MetricLabels& labels, double value) {
  out_ += name;
  WriteMetricLabels(out_, labels);
  out_ += fmt::format(" {}\n", MetricNumber(value));
}

void MetricsText::Histogram(std::string_view name, const MetricLabels& labels, const HistogramCounts& h) {
  uint64_t total = 0;
  // Runs one step past the bounds: h.buckets must hold one more count than h.bounds, the last for
  // values above them all. Counts 2, 2, 0, 1 are written as 2, 4, 4, 5.
  for (size_t i = 0; i <= h.bounds.size(); ++i) {
    total += h.buckets[i];
    out_ += fmt::format("{}_bucket", name);
    WriteMetricLabels(out_, labels, i < h.bounds.size() ? MetricNumber(h.bounds[i]) : "+Inf");
    out_ += fmt::format(" {}\n", total);
  }
  Sample(fmt::format("{}_sum", name), labels, h.sum);
  // Uses the running total, so _count always equals the "+Inf" bucket.
  Sample(fmt::format("{}_count", name), labels, static_cast<double>(total));
}

// The maps keep the operation and tag as views, not copies, so their text must outlive this
// object. For the process-wide instance that means text that lasts as long as the process, such as
// literals.
void RequestMetrics::Record(std::string_view operation, std::string_view tag, int status,
                            std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  std::lock_guard lk(mu_);
  ++answered_[{operation, status}];
  // Makes the histogram on a tag's first request; later requests find the existing one.
  auto it = seconds_.try_emplace(tag, kRequestSecondsBounds).first;
  it->second.Observe(seconds);
}

void RequestMetrics::Write(MetricsText& out) const {
  std::lock_guard lk(mu_);
  out.Family("vusk_api_requests_total", "counter",
             "Local API requests answered (refusals included), by operation and status; requests no "
             "route serves count as operation \"unrouted\".");
  for (const auto& [key, n] : answered_) {
    out.Sample("vusk_api_requests_total",
               {{"operation", std::string(key.first)}, {"status", std::to_string(key.second)}},
               static_cast<double>(n));
  }
  out.Family("vusk_api_request_duration_seconds", "histogram",
             "Time to answer a local API request, by the tag of its operation.");
  for (const auto& [tag, h] : seconds_) {
    out.Histogram("vusk_api_request_duration_seconds", {{"tag", std::string(tag)}}, h.Read());
  }
}

// The first call creates the instance, and the language makes that happen once even when threads
// race. It is never deleted, so no destructor runs at exit.
RequestMetrics& RequestMetrics::Process() {
  static RequestMetrics* metrics = new RequestMetrics;  // outlives every route thread
  return *metrics;
}

}  // namespace vusk::restapi::operations
