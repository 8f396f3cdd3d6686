// Storage that fails at random: every transfer ends with its bytes exact or with an error that
// says why, never complete with other bytes; one that failed completes on a resume once storage
// is sound again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/mixed_run.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

using namespace std::chrono_literals;

struct StorageCase {
  std::string scenario;
  FaultProxy::Rates rates;
};

class StorageFaults : public MixedRun, public ::testing::WithParamInterface<StorageCase> {};

INSTANTIATE_TEST_SUITE_P(
    Mixes, StorageFaults,
    ::testing::Values(StorageCase{"storage faults",
                                  {.status = 0.10, .reset = 0.05, .delay = 0.05, .truncate = 0.02}},
                      // A tenth of the chunk connections cut in mid-body, as a flaky network does.
                      StorageCase{"storage resets", {.reset = 0.10}}),
    [](const ::testing::TestParamInfo<StorageCase>& info) {
      std::string name = info.param.scenario;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_P(StorageFaults, TransfersEndByteExactOrWithAnError) {
  ASSERT_TRUE(StartServing());
  SignIn();
  stack->s3Proxy->SetRates(GetParam().rates);
  stack->blobProxy->SetRates(GetParam().rates);
  auto addRound = [&] {
    for (const char* team : {kS3Team, kBlobTeam}) {
      AddUpload(team, 8);
      AddDownload(team, 8);
    }
  };
  auto injected = [&] { return stack->s3Proxy->Injected() + stack->blobProxy->Injected(); };
  int rounds = FaultsLong() ? 5 : 1;
  for (int round = 0; round < rounds; ++round) addRound();
  EXPECT_TRUE(DriveUntilEnded(300s)) << "a transfer neither completed nor failed";
  // A round meets only a few dozen requests, so now and then the draw spares them all: such a
  // round tested nothing, and another one runs.
  for (int more = 0; more < 4 && injected() == 0 && !HasFailure(); ++more, ++rounds) {
    addRound();
    EXPECT_TRUE(DriveUntilEnded(300s)) << "a transfer neither completed nor failed";
  }
  FaultRow row{.scenario = GetParam().scenario, .runs = rounds};
  row.faults = injected();
  EXPECT_GT(row.faults, 0);

  stack->s3Proxy->SetRates({});
  stack->blobProxy->SetRates({});
  row.exact = 0;
  row.resumed = 0;
  for (auto& t : transfers) {
    if (t.state == "complete") {
      ++*row.exact;
      continue;
    }
    const bool explained = t.state == "error" && t.error.is_object() && t.error.value("code", 0) != 0 &&
                           !t.error.value("message", "").empty();
    EXPECT_TRUE(explained) << t.kind << " " << t.name << ": state " << t.state << ", error "
                           << t.error.dump();
    std::cout << t.kind << " " << t.name << " ended with " << t.error.dump() << "; resumed\n";
    EXPECT_EQ(agent->Call("POST", "/api/v1/" + t.kind + "/" + t.id + "/resume").status, 200) << t.name;
    // The resume is acknowledged before its run takes the transfer up: until then a look still
    // shows the old error, which must not count as the resumed run's end.
    const json old = t.error;
    EXPECT_TRUE(test::WaitFor(
        [&] {
          json status = agent->CallJSON("GET", "/api/v1/" + t.kind + "/" + t.id);
          return status.value("state", "") != "error" || status.value("error", json()) != old;
        },
        120s))
        << t.name << " still shows the error it was resumed from";
    t.state.clear();
    t.error = json();
    t.finalizeAsked = -1;
    ++*row.resumed;
  }
  EXPECT_TRUE(DriveUntilEnded(300s)) << "a resumed transfer neither completed nor failed";
  row.failures = CheckAll(/*errorAllowed=*/false, row);
  std::cout << *row.exact << " transfers ended byte-exact through the faults, " << *row.resumed
            << " failed and completed byte-exact on a resume\n";
  RecordFaultRun(row);
}

}  // namespace
}  // namespace vusk::e2e
