// A local API caller that waits on a call the agent makes to a failing backend gets the mapped
// failure within seconds, however the backend fails; background work keeps its patience.
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>

#include "e2e/caller_roads.h"
#include "e2e/fixture.h"

namespace vusk::e2e {
namespace {

using namespace std::chrono_literals;

class CallerRoads : public AgentTest, public ::testing::WithParamInterface<FailingBackend> {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    auto [f, why] = FailingFront::Start(GetParam(), *stack->backend);
    ASSERT_NE(f, nullptr) << why;
    front = std::move(f);
    backendURL = front->URL();
    ASSERT_TRUE(StartServing(CallerRoadsAgentArgs()));
  }

  std::unique_ptr<FailingFront> front;
};

// The network code each kind of failure gives; 0: the backend's own answer, whatever it maps to.
int64_t WantedCode(FailingBackend b) {
  switch (b) {
    case FailingBackend::kRefused:
      return 0x20007;
    case FailingBackend::kBlackHole:
      return 0x2000d;
    case FailingBackend::kNotTLS:
      return 0x20003;
    case FailingBackend::kAnswers500:
      return 0;
  }
  return 0;
}

TEST_P(CallerRoads, EveryCallAnswersItsFailureWhileTheCallerWaits) {
  for (const RoadAnswer& r : CallCallerRoads(*agent, dir.Path())) {
    SCOPED_TRACE(r.road);
    std::cout << "  " << FailingBackendName(GetParam()) << ": " << r.road << " answered " << r.answer.status
              << " in " << r.took.count() << " ms\n";
    // No answer within the deadline is the fault: the retries of background work took minutes.
    if (r.answer.status == 0) {
      ADD_FAILURE() << "no answer within " << kCallerRoadDeadline.count() << " s: " << r.answer.error;
      continue;
    }
    EXPECT_GE(r.answer.status, 400) << r.answer.body;
    const json body = json::parse(r.answer.body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << r.answer.body;
    if (!body.is_object()) continue;
    if (const int64_t want = WantedCode(GetParam())) {
      EXPECT_EQ(body.value("code", int64_t{0}), want) << r.answer.body;
    } else {
      EXPECT_NE(body.value("code", int64_t{0}), 0) << r.answer.body;
    }
  }
  EXPECT_EQ(agent->Call("GET", "/api/v1/health").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Backends, CallerRoads, ::testing::ValuesIn(kFailingBackends),
                         [](const ::testing::TestParamInfo<FailingBackend>& info) {
                           std::string name(FailingBackendName(info.param));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return "Backend_" + name;
                         });

}  // namespace
}  // namespace vusk::e2e
