// The entry point's background tasks over the real service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/agent.h"
#include "pkg/logging/recording_logger.h"
#include "service/test_fixture.h"

namespace vusk::app {
namespace {

class RefreshTask : public service::testing::ServiceFixture {};

TEST_F(RefreshTask, LogsAFailedRefreshButNotAMissingSession) {
  // Signed out: the refresh has nothing to do and says nothing.
  auto [ended, cancelEnded] = base::WithCancel(base::Background());
  // Ended before the call, so the loop makes its one refresh and returns instead of waiting an
  // hour.
  cancelEnded();
  periodicallyRefreshSession(ended, *account_, std::chrono::hours(1));
  EXPECT_TRUE(logger_->Messages(logging::Level::kWarning).empty());
  // Without a session no request leaves the process, so the silence is not that of an unlogged
  // failure.
  EXPECT_EQ(server_.RequestCount(), 0u);

  server_.Route("GET", "/v1/auth/refresh",
                service::testing::JSON(401, R"({"code":401,"message":"token revoked"})"));
  SignIn();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Needs its own thread because the call returns only after cancel. With an hour between ticks,
  // the awaited warning must come from the refresh made at the start.
  std::thread task([&, ctx = ctx] { periodicallyRefreshSession(ctx, *account_, std::chrono::hours(1)); });
  EXPECT_TRUE(logger_->WaitFor(logging::Level::kWarning, "POST refresh auth: ", std::chrono::seconds(10)));
  cancel();
  task.join();
}

TEST(UnservedOperations, EachIsWarnedOfByName) {
  logging::RecordingLogger log;
  // An empty list, meaning that each operation has its handler, must log nothing.
  warnUnserved({}, log);
  EXPECT_TRUE(log.Entries().empty());
  warnUnserved({"AboutHandler", "GetSettingsHandler"}, log);
  EXPECT_EQ(log.Messages(logging::Level::kWarning),
            (std::vector<std::string>{"api: no handler for AboutHandler",
                                      "api: no handler for GetSettingsHandler"}));
}

}  // namespace
}  // namespace vusk::app
