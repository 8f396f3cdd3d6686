#include "e2e/fault_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string_view>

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
    if (!FaultsLong() || Rows().empty()) return;
    std::printf("\n| scenario | runs | faults injected | transfers | bytes checked | failures |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& [name, r] : Rows()) {
      std::printf("| %s | %lld | %lld | %lld | %lld | %lld |\n", name.c_str(), static_cast<long long>(r.runs),
                  static_cast<long long>(r.faults), static_cast<long long>(r.transfers),
                  static_cast<long long>(r.bytes), static_cast<long long>(r.failures));
    }
    std::fflush(stdout);
  }
};

[[maybe_unused]] const auto* const summaryPrinter = ::testing::AddGlobalTestEnvironment(new SummaryPrinter);

}  // namespace

void RecordFaultRun(const FaultRow& row) {
  std::lock_guard lk(summaryMu);
  FaultRow& sum = Rows()[row.scenario];
  sum.scenario = row.scenario;
  sum.runs += row.runs;
  sum.faults += row.faults;
  sum.transfers += row.transfers;
  sum.bytes += row.bytes;
  sum.failures += row.failures;
}

bool FaultsLong() {
  const char* v = std::getenv("VUSK_FAULTS_LONG");
  return v != nullptr && std::string_view(v) == "1";
}

uint64_t FaultSeed(const std::string& scenario) {
  uint64_t seed = 0;
  if (const char* v = std::getenv("VUSK_FAULTS_SEED"); v != nullptr && *v != '\0') {
    seed = std::strtoull(v, nullptr, 10);
  } else {
    seed = std::random_device{}();
  }
  std::printf("%s: seed %llu (VUSK_FAULTS_SEED=%llu repeats it)\n", scenario.c_str(),
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}

}  // namespace vusk::e2e
