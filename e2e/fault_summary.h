#pragma once

// The fault scenarios' figures: one row per scenario, added up over its runs and printed as a
// table after the last test.

#include <cstdint>
#include <optional>
#include <string>

namespace vusk::e2e {

struct FaultRow {
  std::string scenario;
  int64_t runs = 0, faults = 0, transfers = 0, bytes = 0, failures = 0;
  // Where a scenario counts them: faults that met bytes on the move, transfers that ended
  // byte-exact through the faults, and those that failed and completed on a resume.
  std::optional<int64_t> landed{}, exact{}, resumed{};
  // The local API's slowest 1 % of answers during the faults (the worst run's), against kApiP99GoalMs.
  std::optional<double> apiP99Ms{};
};

inline constexpr double kApiP99GoalMs = 100;

// Has the table printed after the last test (the suite's main calls it once).
void AddFaultSummary();

// Adds a run's figures to the row of its scenario.
void RecordFaultRun(const FaultRow& row);

// The long forms run when VUSK_FAULTS_LONG=1.
bool FaultsLong();

// A scenario's seed: VUSK_FAULTS_SEED when set, else a fresh one; printed either way, so that a
// failing run can be repeated.
uint64_t FaultSeed(const std::string& scenario);

}  // namespace vusk::e2e
