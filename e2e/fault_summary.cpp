/*
 * Adds up the figures of fault runs by scenario name and prints them as one table when the test
 * program ends. RecordFaultRun merges each run into a static map under a mutex, and a GoogleTest
 * environment prints the map in its TearDown, after the last test. Two environment variables
 * choose the long forms and the seed.
 */
#include "e2e/fault_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace vusk::e2e {

namespace {

std::mutex summaryMu;
std::map<std::string, FaultRow>& Rows() {
  static std::map<std::string, FaultRow> rows;
  return rows;
}

class SummaryPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard lk(summaryMu);
    // A run that recorded no fault scenario prints no table.
    if (Rows().empty()) return;
    std::printf(
        "\n| scenario | runs | faults injected | of them mid-transfer | transfers "
        "| byte-exact through faults | completed on resume | bytes checked | failures | local API p99 (goal "
        "%.0f ms) |\n",
        kApiP99GoalMs);
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    // "-" marks a figure no run reported, as opposed to a counted 0.
    auto opt = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    for (const auto& [name, r] : Rows()) {
      char p99[64] = "-";
      if (r.apiP99Ms) {
        // The comparison uses the unrounded value, so 99.6 prints as "100 ms, goal met", while
        // exactly 100 is missed.
        std::snprintf(p99, sizeof p99, "%.0f ms, goal %s", *r.apiP99Ms,
                      *r.apiP99Ms < kApiP99GoalMs ? "met" : "missed");
      }
      std::printf("| %s | %lld | %lld | %s | %lld | %s | %s | %lld | %lld | %s |\n", name.c_str(),
                  static_cast<long long>(r.runs), static_cast<long long>(r.faults), opt(r.landed).c_str(),
                  static_cast<long long>(r.transfers), opt(r.exact).c_str(), opt(r.resumed).c_str(),
                  static_cast<long long>(r.bytes), static_cast<long long>(r.failures), p99);
    }
    std::fflush(stdout);
  }
};

}  // namespace

// GoogleTest takes ownership of the printer. It must be registered before RUN_ALL_TESTS, and a
// second call would print the table twice.
void AddFaultSummary() { ::testing::AddGlobalTestEnvironment(new SummaryPrinter); }

void RecordFaultRun(const FaultRow& row) {
  std::lock_guard lk(summaryMu);
  FaultRow& sum = Rows()[row.scenario];
  sum.scenario = row.scenario;
  sum.runs += row.runs;
  sum.faults += row.faults;
  sum.transfers += row.transfers;
  sum.bytes += row.bytes;
  sum.failures += row.failures;
  for (auto [to, from] : {std::pair{&sum.landed, &row.landed}, std::pair{&sum.exact, &row.exact},
                          std::pair{&sum.resumed, &row.resumed}}) {
    // A figure stays unset until a run reports it: unset, then 2, then unset gives 2.
    if (from->has_value()) *to = to->value_or(0) + **from;
  }
  // Percentiles cannot be added, so the worst is kept: 40 and then 120 gives 120.
  if (row.apiP99Ms) sum.apiP99Ms = std::max(sum.apiP99Ms.value_or(0), *row.apiP99Ms);
}

bool FaultsLong() {
  const char* v = std::getenv("VUSK_FAULTS_LONG");
  return v != nullptr && std::string_view(v) == "1";
}

uint64_t FaultSeed(const std::string& scenario) {
  uint64_t seed = 0;
  // An empty variable counts as unset; text that does not start with a number gives seed 0.
  if (const char* v = std::getenv("VUSK_FAULTS_SEED"); v != nullptr && *v != '\0') {
    seed = std::strtoull(v, nullptr, 10);
  } else {
    seed = std::random_device{}();
  }
  std::printf("%s: seed %llu (VUSK_FAULTS_SEED=%llu repeats it)\n", scenario.c_str(),
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  // Flushed at once so that the seed is on record even if the scenario crashes.
  std::fflush(stdout);
  return seed;
}

}  // namespace vusk::e2e
