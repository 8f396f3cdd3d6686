/*
 * Exercises the automation operations and the backend version call through the fixture's facades.
 * The automation tests create disabled inbox automations with one helper, act on them through
 * automations_, and judge the outcome by the returned errors, by the facade's list or by the ids
 * read back from the store. The version test sets the answer of the fixture's server first and
 * then counts the requests that reach it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/errors.h"
#include "engine/automations/kinds.h"
#include "engine/automations/storage.h"
#include "service/automations_test_helpers.h"
#include "service/test_fixture.h"

namespace vusk::service {
namespace {

using testing::JSON;

class AutomationOpsTest : public testing::ServiceFixture {
 protected:
  // Each team gets a destination of its own below the fixture's folder. A failed creation is
  // reported with EXPECT, so the test goes on with whatever Create returned beside its error.
  automations::AutomationPtr CreateInbox(const std::string& id, const std::string& team) {
    auto [a, err] =
        automations_->Create<automations::AllPortalsDownloadKind>({.id = id,
                                                                   .name = "inbox " + team,
                                                                   .teamID = team,
                                                                   .destination = dir_.Join(team),
                                                                   .effectiveTime = base::Time::Now(),
                                                                   .createPackageFolder = true,
                                                                   .createPortalSubfolder = true,
                                                                   .enabled = false,
                                                                   .priority = 0});
    EXPECT_EQ(err, nullptr) << base::Message(err);
    return a;
  }
  std::vector<std::string> StoredIDs() { return testing::StoredAutomationIDs(*AutomationStore()); }
};

TEST_F(AutomationOpsTest, ListedByIdWhateverTheOrderOfCreation) {
  // Created out of order on purpose: by character value a digit comes before the letters, so "b",
  // "9", "a" must be listed as "9", "a", "b".
  for (const char* id : {"b", "9", "a"}) CreateInbox(id, std::string("t") + id);
  std::vector<std::string> ids;
  for (const auto& a : automations_->GetAutomations()) ids.push_back(a->ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"9", "a", "b"}));
  EXPECT_EQ(automations_->StartAutomation("nope"), automations::ErrAutomationNotFound);
  EXPECT_EQ(automations_->Delete<automations::AllPortalsDownloadKind>("nope"),
            automations::ErrAutomationNotFound);
}

// A save of an automation whose delete has begun would bring its row back.
TEST_F(AutomationOpsTest, NoSaveAfterADelete) {
  // CreateInbox returns the general pointer, while Save for this kind is given the concrete
  // automation, hence the cast. The pointer also keeps the object usable after its delete.
  auto kept = std::dynamic_pointer_cast<automations::AllPortalsDownloadAutomation>(CreateInbox("kept", "t1"));
  auto gone = std::dynamic_pointer_cast<automations::AllPortalsDownloadAutomation>(CreateInbox("gone", "t2"));
  ASSERT_EQ(automations_->Delete<automations::AllPortalsDownloadKind>("gone"), nullptr);
  gone->SetName("changed meanwhile");
  EXPECT_EQ(automations_->Save<automations::AllPortalsDownloadKind>(*gone),
            automations::ErrAutomationNotFound);
  kept->SetName("renamed");
  EXPECT_EQ(automations_->Save<automations::AllPortalsDownloadKind>(*kept), nullptr);
  // Read from the store, not from the facade's list: the refused save of "gone" must have left no
  // row behind.
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{"kept"}));
  // A delete that is refused takes nothing away: the automation can still be saved.
  EXPECT_NE(automations_->Delete<automations::PortalDownloadKind>("kept"), nullptr);
  EXPECT_EQ(automations_->Save<automations::AllPortalsDownloadKind>(*kept), nullptr);
}

TEST_F(AutomationOpsTest, BackendVersionIsAskedOnceWithoutRetries) {
  server_.Route("GET", "/v1/system/version", JSON(200, R"({"hash":"h","number":"1.2","build_time":"t"})"));
  auto [version, verr] = system_->BackendVersion();
  ASSERT_EQ(verr, nullptr) << base::Message(verr);
  EXPECT_EQ(version.Hash, "h");
  EXPECT_EQ(version.Number, "1.2");
  EXPECT_EQ(version.BuildTime, "t");

  server_.Route("GET", "/v1/system/version", JSON(503, R"({"message":"down"})"));
  const size_t before = server_.RequestCount();
  EXPECT_NE(system_->BackendVersion().err, nullptr);
  // The count was taken after the first, successful call, so exactly one more request means that
  // the 503 was answered without a second attempt.
  EXPECT_EQ(server_.RequestCount(), before + 1);
}

}  // namespace
}  // namespace vusk::service
