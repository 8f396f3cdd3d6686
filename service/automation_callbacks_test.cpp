// A stream automation's run under the poll loop, through the real service: the upload it starts
// is streamed on a task of its own, which finds the automation once the run has let go of the
// manager's lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/automations/automation.h"
#include "engine/transfer/registry.h"
#include "service/test_fixture.h"
#include "test/wait.h"

namespace vusk::service {
namespace {

using namespace std::chrono_literals;
using testing::JSON;

class StreamAutomationRun : public testing::ServiceFixture {
 protected:
  // A stored team stream automation "s1" over a folder holding camera.log, loaded, with the
  // backend's team and package answers routed.
  std::string StreamAutomation() {
    std::string folder = dir_.Join("stream");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/camera.log") << "frames";
    EXPECT_EQ(
        db_->Exec(
               "INSERT INTO TeamStreamAutomations (AutomationID, Name, Message, Directory, TeamID, "
               "TeamspaceID, "
               "LinkAccessLimit, LinkPassword, PackageExpiration, UnlimitedStorage, Enabled, Priority, Tag, "
               "Timeout, Whitelist, CreationTime) VALUES ('s1', 'camera', '', ?, 'T1', '', 0, '', -1, 0, 1, "
               "0, "
               "NULL, 5, '[]', '2024-01-01 00:00:00+00:00')",
               folder)
            .err,
        nullptr);
    SignIn();
    server_.Route("GET", "/v1/teams/T1", JSON(200, R"({"id":"T1","name":"Team One","subdomain":"one"})"));
    server_.Route("POST", "/v1/teams/T1/packages",
                  JSON(201, R"({"id":"pkg-1","name":"camera.log","access_token":"tok-1"})"));
    EXPECT_EQ(automations_->LoadAutomations(), nullptr);
    return folder;
  }
  bool FileRegistered() {
    for (const auto& r : server_.Requests()) {
      if (r.method == "POST" && r.path == "/v1/packages/pkg-1/files") return true;
    }
    return false;
  }
};

TEST_F(StreamAutomationRun, UploadIsStreamedOnceTheRunHasReturned) {
  StreamAutomation();

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread loop([&, c = ctx] { automations_->PeriodicallyRunAutomations(c, 20ms); });
  // The run returns (it would wait for itself if the start looked the automation up at once),
  // and the upload's task then reaches the engine, which registers the file with the backend.
  EXPECT_TRUE(
      test::WaitFor([&] { return logger_->Contains(logging::Level::kInfo, "automation camera succeeded"); }));
  EXPECT_TRUE(test::WaitFor([&] { return FileRegistered(); }));
  // The fake backend takes no files: the stream ends there and lets its reference go.
  EXPECT_TRUE(
      test::WaitFor([&] { return logger_->Contains(logging::Level::kError, "starting stream upload"); }));
  cancel();
  loop.join();
  EXPECT_FALSE(logger_->Contains(logging::Level::kWarning, "to fetch stream timeout"));
}

// A stream upload started (or resumed) through the service, outside any automation run, is
// streamed too.
TEST_F(StreamAutomationRun, StartThroughTheServiceStreams) {
  const std::string folder = StreamAutomation();
  auto [upload, refusal] = uploads_->CreateTeamUploadPackage(
      Ctx(),
      {.teamID = "T1", .name = "camera.log", .source = automations::kSourceTeamStream, .sourceID = "s1"});
  ASSERT_EQ(refusal.err, nullptr) << base::Message(refusal.err);
  ASSERT_EQ(uploads_->AddFilesToUpload(upload, {folder + "/camera.log"}, nullptr), nullptr);
  ASSERT_EQ(uploads_->StartUpload(upload->ID()), nullptr);
  EXPECT_TRUE(test::WaitFor([&] { return FileRegistered(); }));
  EXPECT_TRUE(
      test::WaitFor([&] { return logger_->Contains(logging::Level::kError, "starting stream upload"); }));
  EXPECT_FALSE(logger_->Contains(logging::Level::kWarning, "to fetch stream timeout"));
}

}  // namespace
}  // namespace vusk::service
