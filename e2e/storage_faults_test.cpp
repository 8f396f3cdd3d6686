// Storage that fails at random: every transfer ends with its bytes exact or with an error that
// says why, never complete with other bytes.
#include <gtest/gtest.h>

#include "e2e/mixed_run.h"

namespace vusk::e2e {
namespace {

using namespace std::chrono_literals;

using StorageFaults = MixedRun;

TEST_F(StorageFaults, TransfersEndByteExactOrWithAnError) {
  ASSERT_TRUE(StartServing());
  SignIn();
  const FaultProxy::Rates rates{.status = 0.10, .reset = 0.05, .delay = 0.05, .truncate = 0.02};
  stack->s3Proxy->SetRates(rates);
  stack->blobProxy->SetRates(rates);
  const int rounds = FaultsLong() ? 5 : 1;
  for (int round = 0; round < rounds; ++round) {
    for (const char* team : {kS3Team, kBlobTeam}) {
      AddUpload(team, 8);
      AddDownload(team, 8);
    }
  }
  EXPECT_TRUE(DriveUntilEnded(300s)) << "a transfer neither completed nor failed";
  FaultRow row{.scenario = "storage faults", .runs = rounds};
  row.failures = CheckAll(/*errorAllowed=*/true, row);
  row.faults = stack->s3Proxy->Injected() + stack->blobProxy->Injected();
  EXPECT_GT(row.faults, 0);
  RecordFaultRun(row);
}

}  // namespace
}  // namespace vusk::e2e
