/*
 * Runs the assembled service against a local test server and checks its start, its shutdown and
 * what survives between them. Close and Open from the fixture act as a restart: rows saved before
 * it are read back by the next service, which shows what the start does to them. Transfers are
 * counted by reference and the shutdown waits for those counts, so tests that take a handle give
 * it back before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/automations/errors.h"
#include "engine/automations/kinds.h"
#include "engine/automations/manager.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/storage.h"
#include "pkg/settings/settings.h"
#include "service/test_fixture.h"
#include "test/wait.h"

namespace vusk::service {
namespace {

// Linux lists one entry per thread of the process in this directory, so threads the service did
// not start are counted too. Comparisons therefore need a count taken beforehand.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class ServiceTest : public testing::ServiceFixture {};

TEST_F(ServiceTest, ShutdownEndsEveryTaskItStarted) {
  // The first service has started whatever process-wide helpers exist; a second one must
  // leave exactly the threads it found.
  Close();
  const size_t before = threadCount();
  Open();
  ASSERT_NE(agent_, nullptr);
  // An enabled automation runs a task of its own, which the shutdown must end too.
  ASSERT_EQ(
      AutomationManager()
          ->Create<automations::AllPortalsDownloadKind>(
              {.id = "a1", .name = "inbox", .teamID = "t1", .destination = dir_.Join("in"), .enabled = true})
          .err,
      nullptr);
  // Shows that the open service does run threads; without this the equality below could hold for a
  // service that started none.
  EXPECT_GT(threadCount(), before);
  Close();
  // Polled, since a thread that has ended can stay listed for a moment.
  EXPECT_TRUE(test::WaitFor([&] { return threadCount() == before; })) << threadCount() << " vs " << before;
}

TEST_F(ServiceTest, ShutdownWaitsForEveryTransferReference) {
  // The returned handle is the one reference the shutdown will have to wait for.
  auto [upload, err] = Registry()->NewTeamUpload({.uploadID = "u1", .teamID = "t1"});
  ASSERT_EQ(err, nullptr) << base::Message(err);

  std::atomic<bool> returned = false;
  // Shutdown blocks until the handle is released, so it needs a thread of its own while this one
  // goes on to release it.
  std::thread stopper([&] {
    agent_->Shutdown();
    returned = true;
  });
  // The settings stop early in the shutdown; the registry's drain comes later and must wait.
  ASSERT_TRUE(test::WaitFor([&] { return SettingsStore()->DownloadRateLimitChange().Closed(); }));
  EXPECT_FALSE(returned);
  EXPECT_EQ(Registry()->GetTransferRefcount("u1"), std::make_pair(int64_t{1}, true));
  // Must come before the join: the stopper cannot finish while this reference is held, and the
  // join would wait forever.
  EXPECT_EQ(upload.Release(), nullptr);
  stopper.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(Registry()->GetTransferRefcounts().empty());
}

TEST_F(ServiceTest, InterruptedTransfersComeBackPaused) {
  // Stores a row that still says transferring, as a process that ended in mid-transfer would leave
  // it.
  ASSERT_EQ(Registry()->Store().SaveUploadInfo(
                {.uploadID = "u1", .state = transfer::State::kTransferring, .name = "pkg"}),
            nullptr);
  Close();
  Open();
  auto [upload, err] = Registry()->GetUpload("u1");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  {
    // The inner scope gives up the state guard before the handle is released.
    auto guard = upload->GuardState();
    EXPECT_EQ(upload->State(), transfer::State::kPaused);
  }
  EXPECT_EQ(upload.Release(), nullptr);
}

TEST_F(ServiceTest, AccessorsHandOutCopiesAndTheChosenValues) {
  std::string backend = system_->Backend();
  // Changes the caller's string; the next Backend() call must still give the server's own address.
  backend += "/elsewhere";
  EXPECT_EQ(system_->Backend(), server_.BaseURL());
  agent_->WithVersionInfo({.Number = "1.2.3", .Hash = "abc", .Buildtime = "now"}, "https://version.example");
  EXPECT_EQ(system_->Version().Number, "1.2.3");
  EXPECT_EQ(system_->VersionCheckURL(), "https://version.example");
  EXPECT_EQ(system_->ClientType(), "desktop-mac");
  EXPECT_EQ(uploads_->ChunkSize(), 5 * 1024 * 1024);
  EXPECT_EQ(AutomationPollInterval(), std::chrono::seconds(10));
  EXPECT_EQ(ProgressPublishInterval(), std::chrono::seconds(30));
  EXPECT_FALSE(Ctx().Done());
  // The service's context is live until the shutdown and must be done once it returns.
  agent_->Shutdown();
  EXPECT_TRUE(Ctx().Done());
}

TEST_F(ServiceTest, BackendVersionGivesUpOnABackendThatNeverAnswers) {
  // The answer is held back for five minutes, so the call can meet the bound below only by giving
  // up on its own. The five seconds added there are slack for a slow machine.
  server_.Route("GET", "/v1/system/version", test::Response(200, "{}").Delay(std::chrono::minutes(5)));
  const auto start = std::chrono::steady_clock::now();
  auto [version, err] = system_->BackendVersion();
  EXPECT_NE(err, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBackendInfoTimeout + std::chrono::seconds(5));
  // One request means that the call was not repeated after it timed out.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(ServiceTest, ResumeAtStartRunsABoundedNumberAtATime) {
  // Uploads without items: each resumed run ends at once, in error, so every one shows it ran.
  constexpr size_t kStored = 4 * kMaxConcurrentResumes;
  // Four times as many uploads as may resume at once, so starting them together would go well over
  // the limit checked below.
  for (size_t i = 0; i < kStored; ++i) {
    const std::string id = "u" + std::to_string(i);
    ASSERT_EQ(Registry()->Store().SaveUploadInfo({.uploadID = id, .ownerID = "t1", .name = id}), nullptr);
  }
  // A running resume holds its upload; the ranking task may hold those it just ended for a moment.
  size_t most = 0;
  system_->ResumeAllInProgressTransfers();
  auto resumedAll = [&] {
    // Sampled at each poll, so most is the highest count seen while the uploads work through.
    most = std::max(most, Registry()->GetTransferRefcounts().size());
    auto [uploads, downloads] = Registry()->Store().LoadAll(false);
    size_t failed = 0;
    for (const auto& u : uploads) failed += transfer::LockedState(*u) == transfer::State::kError ? 1 : 0;
    return failed == kStored;
  };
  EXPECT_TRUE(test::WaitFor(resumedAll, std::chrono::seconds(30)));
  // Twice the limit leaves room for one full set running and another that has just ended but is
  // still held.
  EXPECT_LE(most, 2 * kMaxConcurrentResumes);
  // A run can store its final state before its task has ended, so the tasks are waited for
  // separately.
  EXPECT_TRUE(test::WaitFor([&] { return uploads_->Tasks().Running() == 0; }));
}

// A resume the stopping service refuses says so; the transfers stay paused in the store.
TEST_F(ServiceTest, ResumeAtStartRefusedByAStoppingServiceIsLogged) {
  for (const std::string id : {"u1", "u2"}) {
    ASSERT_EQ(Registry()->Store().SaveUploadInfo(
                  {.uploadID = id, .state = transfer::State::kPaused, .ownerID = "t1", .name = id}),
              nullptr);
  }
  // Closed before the resume is asked for, so that its task is refused instead of started.
  uploads_->Tasks().Close();
  system_->ResumeAllInProgressTransfers();
  // Both transfers are reported in one message with their count, not in one message each.
  EXPECT_TRUE(
      logger_->Contains(logging::Level::kWarning, "failed to resume 2 paused transfers: task not started"));
  // An empty map shows that the refused resume kept no reference, which a later shutdown would
  // wait for.
  EXPECT_EQ(Registry()->GetTransferRefcounts(), (std::map<std::string, int64_t>{}));
}

TEST_F(ServiceTest, BackendCallsDoNotFollowRedirects) {
  server_.Route("GET", "/v1/system/version",
                test::Response(302).Header("Location", server_.URL("/elsewhere")));
  transport::Request req;
  req.method = "GET";
  req.url = server_.URL("/v1/system/version");
  req.ctx = Ctx();
  auto result = APIClient()->Do(req);
  ASSERT_EQ(result.err, nullptr) << base::Message(result.err);
  // The redirect itself comes back as the result. The request count of one below confirms that its
  // target was not fetched.
  EXPECT_EQ(result.resp->status_code, 302);
  EXPECT_EQ(result.resp->body->Close(), nullptr);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

}  // namespace
}  // namespace vusk::service

namespace vusk::service {
namespace {

TEST_F(ServiceTest, AutomationsAreKeptAcrossARestart) {
  // Loading from a store without automations succeeds, and the lookup after it answers with the
  // not-found error.
  ASSERT_EQ(automations_->LoadAutomations(), nullptr);
  EXPECT_EQ(automations_->GetAutomation("a1").err, automations::ErrAutomationNotFound);
  auto [created, err] =
      AutomationManager()->Create<automations::AllPortalsDownloadKind>({.id = "a1",
                                                                        .name = "inbox",
                                                                        .teamID = "t1",
                                                                        .destination = dir_.Join("in"),
                                                                        .createPackageFolder = false,
                                                                        .createPortalSubfolder = false,
                                                                        .enabled = true});
  ASSERT_EQ(err, nullptr) << base::Message(err);

  Close();
  Open();
  EXPECT_EQ(automations_->GetAutomation("a1").err, automations::ErrAutomationNotFound);  // not loaded yet
  // The restart alone does not bring automations back; they can be found by id once this explicit
  // load has run.
  ASSERT_EQ(automations_->LoadAutomations(), nullptr);
  auto [loaded, loadErr] = automations_->GetAutomation("a1");
  ASSERT_EQ(loadErr, nullptr) << base::Message(loadErr);
  EXPECT_EQ(loaded->ID(), "a1");
}

}  // namespace
}  // namespace vusk::service

namespace vusk::service {
namespace {

// With FIFO mode on, the start renumbers the stored ranks; with it off they stay as stored.
TEST_F(ServiceTest, FIFOModeAtStartRenumbersTheRanks) {
  // Asks Registry() on each call, so after a restart it reads from the newly opened service. A
  // missing upload gives -2, which matches none of the ranks expected here.
  auto rankOf = [&](const std::string& id) {
    auto [u, err] = Registry()->GetUpload(id);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    return u ? u->FIFORank() : -2;
  };
  auto& store = Registry()->Store();
  ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u1", .name = "a", .fifoRank = 5}), nullptr);
  ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u2", .name = "b", .fifoRank = 7}), nullptr);
  Close();
  Open();
  // The gap between 5 and 7 shows that the stored ranks were not touched.
  EXPECT_EQ(rankOf("u1"), 5);
  EXPECT_EQ(rankOf("u2"), 7);

  // The setting is stored and takes effect at the next start. Ranks 5 and 7 then become 0 and 1,
  // with the order kept.
  ASSERT_EQ(SettingsStore()->SetFIFOModeEnabled(true), nullptr);
  Close();
  Open();
  EXPECT_EQ(rankOf("u1"), 0);
  EXPECT_EQ(rankOf("u2"), 1);
}

}  // namespace
}  // namespace vusk::service

namespace vusk::service {
namespace {

// The automations reach the real portal read through the service.
TEST_F(ServiceTest, AutomationsReachTheServiceOperations) {
  // The subdomain lookup yields the id p1, which names the portal in the second route.
  server_.Route("GET", "/v1/subdomains/portals/drop",
                testing::JSON(200, R"({"id":"p1","name":"Drop","subdomain":"drop"})"));
  server_.Route("GET", "/v1/portals/p1",
                testing::JSON(200, R"({"name":"Drop","subdomain":"drop","message":""})"));
  auto [created, err] =
      AutomationManager()->Create<automations::PortalDownloadKind>({.id = "a1",
                                                                    .name = "drop box",
                                                                    .portalSubdomain = "drop",
                                                                    .destination = dir_.Join("in"),
                                                                    .createPackageFolder = false,
                                                                    .enabled = false});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The first request being the subdomain lookup shows that creating the automation went through
  // to the backend.
  EXPECT_EQ(server_.Requests().at(0).path, "/v1/subdomains/portals/drop");
}

}  // namespace
}  // namespace vusk::service
