#pragma once

// The fault scenarios' figures: one row per scenario, added up over its runs and printed as a
// table after the last test when the long forms run.

#include <cstdint>
#include <string>

namespace vusk::e2e {

struct FaultRow {
  std::string scenario;
  int64_t runs = 0, faults = 0, transfers = 0, bytes = 0, failures = 0;
};

// Adds a run's figures to the row of its scenario.
void RecordFaultRun(const FaultRow& row);

// The long forms run when VUSK_FAULTS_LONG=1.
bool FaultsLong();

// A scenario's seed: VUSK_FAULTS_SEED when set, else a fresh one; printed either way, so that a
// failing run can be repeated.
uint64_t FaultSeed(const std::string& scenario);

}  // namespace vusk::e2e
