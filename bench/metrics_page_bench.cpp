// The size of the metrics page's local API part once every operation of the API was answered
// with two statuses (a success and a refusal), and every unrouted status: the page a long-running
// agent serves at most for it. The request counts keep one line per operation and status; the
// time histograms one per tag, so their share does not grow with the operations asked. Also the
// time to write that part, the page's cost to a scraper every interval.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/load_avg.h"
#include "restapi/operations/metrics.h"
#include "restapi/operations/vusk_api.h"

int main() {
  using namespace vusk::restapi::operations;
  using namespace std::chrono_literals;
  RequestMetrics metrics;
  size_t operations = 0;
  for (const Operation* op : Operations()) {
    metrics.Record(op->id, op->tag, 200, 3ms);
    metrics.Record(op->id, op->tag, 401, 1ms);
    ++operations;
  }
  metrics.Record(kUnrouted, kUnrouted, 404, 1ms);
  metrics.Record(kUnrouted, kUnrouted, 405, 1ms);

  const double loadBefore = vusk::bench::LoadAverage();
  const auto start = std::chrono::steady_clock::now();
  constexpr int kWrites = 1000;
  std::string text;
  for (int i = 0; i < kWrites; ++i) {
    MetricsText out;
    metrics.Write(out);
    text = out.Text();
  }
  const double usPerWrite =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kWrites;
  size_t lines = 0, bucketLines = 0;
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (size_t at = 0; (at = text.find("_bucket{", at)) != std::string::npos; ++at) ++bucketLines;
  std::printf("metrics page, local API part, %zu operations answered twice and 2 unrouted statuses:\n",
              operations);
  std::printf("  %zu lines (%zu histogram bucket lines), %zu bytes, %.1f us to write (%s)\n", lines,
              bucketLines, text.size(), usPerWrite,
              vusk::bench::LoadNote(loadBefore, vusk::bench::LoadAverage()).c_str());
  return 0;
}
