/*
 * Checks the exposition text character by character, then the request metrics built on it. The
 * MetricsText tests compare whole outputs, so a change in spacing, label order or number format
 * fails them. The RequestMetrics test records a few requests and looks for chosen lines, which
 * leaves the order of the page and the help text free to change.
 */
#include "restapi/operations/metrics.h"

#include <gtest/gtest.h>

#include <array>

namespace vusk::restapi::operations {
namespace {

using namespace std::chrono_literals;

TEST(MetricsText, EscapesLabelValuesAndHelp) {
  struct Case {
    std::string value;
    std::string written;
  };
  // The left side of the last case holds a real line break; the raw string on its right holds a
  // backslash and an "n".
  const Case cases[] = {
      {"plain", R"(plain)"},
      {R"(a"b)", R"(a\"b)"},
      {R"(c:\d)", R"(c:\\d)"},
      {"two\nlines", R"(two\nlines)"},
  };
  for (const Case& c : cases) {
    MetricsText out;
    out.Sample("m", {{"l", c.value}, {"k", "v"}}, 1);
    EXPECT_EQ(out.Text(), "m{l=\"" + c.written + "\",k=\"v\"} 1\n") << c.value;
  }
  MetricsText out;
  // The help keeps its double quotes, while its backslash and line break are escaped.
  out.Family("m_total", "counter", "Back\\slash \"quoted\"\nnext.");
  EXPECT_EQ(out.Text(), "# HELP m_total Back\\\\slash \"quoted\"\\nnext.\n# TYPE m_total counter\n");
}

TEST(MetricsText, WritesNumbersWithoutExponentsForWholeValues) {
  MetricsText out;
  // Whole and below 1e15, so it takes the integer path; 0.25 takes the floating one.
  out.Sample("a", {}, 12345678901234.0);
  out.Sample("b", {}, 0.25);
  out.Sample("c", {}, -3);
  EXPECT_EQ(out.Text(), "a 12345678901234\nb 0.25\nc -3\n");
}

TEST(MetricsText, HistogramBucketsAreCumulativeAndBoundsInclusive) {
  static constexpr std::array<double, 3> kBounds = {0.1, 1, 10};
  base::AtomicHistogram h(kBounds);
  // 0.05 and 0.1 fall in the first bucket, 0.5 and 1.0 in the second, none in the third, and 20
  // above all bounds. Added up, that gives 2, 4, 4, 5, with a sum of 21.65.
  for (double v : {0.05, 0.1, 0.5, 1.0, 20.0}) h.Observe(v);
  MetricsText out;
  out.Histogram("t_seconds", {{"op", "x"}}, h.Read());
  EXPECT_EQ(out.Text(),
            "t_seconds_bucket{op=\"x\",le=\"0.1\"} 2\n"
            "t_seconds_bucket{op=\"x\",le=\"1\"} 4\n"
            "t_seconds_bucket{op=\"x\",le=\"10\"} 4\n"
            "t_seconds_bucket{op=\"x\",le=\"+Inf\"} 5\n"
            "t_seconds_sum{op=\"x\"} 21.65\n"
            "t_seconds_count{op=\"x\"} 5\n");
  MetricsText bare;
  // With no observations and no labels the buckets are still written, at zero and with "le" alone.
  bare.Histogram("u", {}, base::AtomicHistogram(kBounds).Read());
  EXPECT_EQ(bare.Text().substr(0, bare.Text().find('\n')), "u_bucket{le=\"0.1\"} 0");
}

TEST(RequestMetrics, CountsPerOperationAndStatusAndTimesPerTag) {
  // A local instance rather than Process(), so the counts start at zero whatever else ran.
  RequestMetrics m;
  m.Record("about", "system", 200, 2ms);
  m.Record("about", "system", 200, 20ms);
  m.Record("about", "system", 401, 1ms);
  // 30 s lies above the highest bound of 10 s, so it shows only under "+Inf". The tag "system"
  // therefore reads 2 at 0.005 (2 ms and 1 ms), 3 from 0.025 on, and 4 at the end.
  m.Record("health", "system", 200, 30s);
  m.Record("listUploads", "uploads", 200, 1ms);
  m.Record(kUnrouted, kUnrouted, 404, 1ms);
  MetricsText out;
  m.Write(out);
  const std::string& t = out.Text();
  // The line break that ends each entry pins the whole number: a count of 2 does not match 20.
  for (const char* line : {
           "# TYPE vusk_api_requests_total counter\n",
           "vusk_api_requests_total{operation=\"about\",status=\"200\"} 2\n",
           "vusk_api_requests_total{operation=\"about\",status=\"401\"} 1\n",
           "vusk_api_requests_total{operation=\"health\",status=\"200\"} 1\n",
           "vusk_api_requests_total{operation=\"unrouted\",status=\"404\"} 1\n",
           "# TYPE vusk_api_request_duration_seconds histogram\n",
           "vusk_api_request_duration_seconds_bucket{tag=\"system\",le=\"0.005\"} 2\n",
           "vusk_api_request_duration_seconds_bucket{tag=\"system\",le=\"0.025\"} 3\n",
           "vusk_api_request_duration_seconds_bucket{tag=\"system\",le=\"10\"} 3\n",
           "vusk_api_request_duration_seconds_bucket{tag=\"system\",le=\"+Inf\"} 4\n",
           "vusk_api_request_duration_seconds_count{tag=\"system\"} 4\n",
           "vusk_api_request_duration_seconds_count{tag=\"uploads\"} 1\n",
           "vusk_api_request_duration_seconds_count{tag=\"unrouted\"} 1\n",
       }) {
    EXPECT_NE(t.find(line), std::string::npos) << line << "in\n" << t;
  }
  // One histogram per tag, not per operation.
  EXPECT_EQ(t.find("operation=\"health\",le="), std::string::npos) << t;
}

}  // namespace
}  // namespace vusk::restapi::operations
