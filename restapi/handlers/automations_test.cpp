#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "pkg/automations/storage.h"
#include "restapi/handlers/handlers_test_fixture.h"
#include "service/automations_test_helpers.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;
using service::testing::JSON;
using testing::Call;

constexpr int64_t kCodeNotFound = 0x4003F;

class AutomationHandlersTest : public testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    SignIn();
    Portal("acme", "P1");
    Portal("beta", "P2");
    server_.Route("GET", "/v1/subdomains/portals/nope",
                  JSON(404, R"({"code":404,"message":"no such portal"})"));
  }

  void Portal(const std::string& subdomain, const std::string& id) {
    const std::string body = json{{"id", id}, {"name", subdomain}, {"subdomain", subdomain}}.dump();
    server_.Route("GET", "/v1/subdomains/portals/" + subdomain, JSON(200, body));
    server_.Route("GET", "/v1/portals/" + id, JSON(200, body));
  }

  json Body(const operations::Response& w) { return json::parse(w.body, nullptr, false); }

  // A created automation's answer; fails the test unless it is 200.
  json Create(const std::string& kind, const json& body) {
    auto w = Do({.method = "POST", .target = "/api/v1/automations/" + kind, .body = body.dump()});
    EXPECT_EQ(w.status, 200) << w.body;
    return Body(w);
  }

  static json PortalDownload(const std::string& subdomain, const std::string& dst) {
    return {{"name", "pd-" + subdomain},
            {"portal_subdomain", subdomain},
            {"dst_folder", dst},
            {"effective_time", "2024-01-02T03:04:05Z"}};
  }
  static json AllPortals(const std::string& team, const std::string& dst) {
    return {{"name", "ap-" + team},
            {"team_id", team},
            {"dst_folder", dst},
            {"effective_time", "2024-01-02T03:04:05Z"}};
  }

  std::vector<std::string> StoredIDs() { return service::testing::StoredAutomationIDs(*svc_); }
};

TEST_F(AutomationHandlersTest, DownloadKindsAreCreatedReadChangedAndDeleted) {
  json pd = Create("portal_download", PortalDownload("acme", "/dl/acme"));
  EXPECT_EQ(pd["portal_id"], "P1");
  EXPECT_EQ(pd["create_package_folder"], true);  // absent: true
  EXPECT_EQ(pd["enabled"], false);
  EXPECT_EQ(pd["download_priority"], 0);
  EXPECT_EQ(pd["poll_interval"], "T10.000000S");
  EXPECT_EQ(pd["id"].get<std::string>().size(), 36u);

  json ap = Create("all_portals_download", AllPortals("T1", "/dl/all"));
  EXPECT_EQ(ap["create_package_folder"], true);
  EXPECT_EQ(ap["create_portal_subfolder"], true);
  EXPECT_EQ(ap["team_id"], "T1");

  const std::string pdPath = "/api/v1/automations/portal_download/" + pd["id"].get<std::string>();
  const std::string apPath = "/api/v1/automations/all_portals_download/" + ap["id"].get<std::string>();
  EXPECT_EQ(Body(Do({.target = pdPath})), pd);

  // An empty update saves the automation unchanged.
  auto same = Do({.method = "PUT", .target = pdPath, .body = "{}"});
  EXPECT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(Body(same), pd);

  auto changed =
      Do({.method = "PUT",
          .target = pdPath,
          .body = R"({"name":"renamed","portal_subdomain":"beta","enabled":true,"download_priority":3,
                                "create_package_folder":false})"});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(Body(changed)["portal_id"], "P2");
  EXPECT_EQ(Body(changed)["enabled"], true);
  auto apChanged =
      Do({.method = "PUT", .target = apPath, .body = R"({"team_id":"T9","dst_folder":"/dl/9"})"});
  ASSERT_EQ(apChanged.status, 200) << apChanged.body;
  EXPECT_EQ(Body(apChanged)["team_id"], "T9");

  // What the answers showed is what is stored.
  Close();
  Open();
  Install(false);
  ASSERT_EQ(svc_->LoadAutomations(), nullptr);
  json reread = Body(Do({.target = pdPath}));
  EXPECT_EQ(reread["name"], "renamed");
  EXPECT_EQ(reread["portal_subdomain"], "beta");
  EXPECT_EQ(reread["create_package_folder"], false);
  EXPECT_EQ(reread["download_priority"], 3);
  EXPECT_EQ(Body(Do({.target = apPath}))["dst_folder"], "/dl/9");

  auto listed = Body(Do({.target = "/api/v1/automations"}));
  EXPECT_EQ(listed["portal_download_automations"].size(), 1u);
  EXPECT_EQ(listed["all_portals_download_automations"].size(), 1u);

  auto deleted = Do({.method = "DELETE", .target = pdPath});
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "{\"code\":200}\n");
  auto gone = Do({.target = pdPath});
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(Body(gone), (json{{"code", kCodeNotFound}, {"message", "automation not found"}}));
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{ap["id"]}));
}

TEST_F(AutomationHandlersTest, RefusalsOfTheSharedPattern) {
  const std::string pdID = Create("portal_download", PortalDownload("acme", "/dl"))["id"];
  const std::string apID = Create("all_portals_download", AllPortals("T1", "/dl2"))["id"];
  struct Case {
    std::string name;
    Call call;
    int status;
    int64_t code;
    std::string message;  // a prefix of the answer's message
  };
  const Case cases[] = {
      {"update of another kind",
       {.method = "PUT", .target = "/api/v1/automations/portal_download/" + apID, .body = "{}"},
       400,
       0x4003C,
       "automation is not of portal download type: *automations.AllPortalsDownloadAutomation"},
      {"get of another kind",
       {.target = "/api/v1/automations/all_portals_download/" + pdID},
       400,
       0x40044,
       "automation is not of type AllPortalsDownloadAutomation: *automations.PortalDownloadAutomation"},
      {"delete of another kind",
       {.method = "DELETE", .target = "/api/v1/automations/portal_download/" + apID},
       400,
       0x40044,
       "automation is not of type PortalDownloadAutomation: *automations.AllPortalsDownloadAutomation"},
      {"update of an unknown id",
       {.method = "PUT", .target = "/api/v1/automations/portal_download/x", .body = "{}"},
       400,
       kCodeNotFound,
       "automation not found"},
      {"create without a body",
       {.method = "POST", .target = "/api/v1/automations/all_portals_download"},
       400,
       0x10001,
       "AutomationData is nil"},
      {"unknown portal",
       {.method = "POST",
        .target = "/api/v1/automations/portal_download",
        .body = PortalDownload("nope", "/x").dump()},
       404,
       0x50404,
       "failed to validate portal subdomain: "},
      {"second automation of one portal",
       {.method = "POST",
        .target = "/api/v1/automations/portal_download",
        .body = PortalDownload("acme", "/y").dump()},
       400,
       0x4003E,
       "Duplicate portal download automation for portal P1"},
      {"second automation of one team",
       {.method = "POST",
        .target = "/api/v1/automations/all_portals_download",
        .body = AllPortals("T1", "/z").dump()},
       400,
       0x4003E,
       "Duplicate all portals download automation for teamID T1"},
      {"empty subdomain on update",
       {.method = "PUT",
        .target = "/api/v1/automations/portal_download/" + pdID,
        .body = R"({"portal_subdomain":""})"},
       500,
       0x10009,
       "failed to update portal subdomain: Portal subdomain is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do(c.call);
    EXPECT_EQ(w.status, c.status) << w.body;
    json b = Body(w);
    EXPECT_EQ(b["code"], c.code) << w.body;
    EXPECT_EQ(b["message"].get<std::string>().rfind(c.message, 0), 0u) << w.body;
  }
  EXPECT_EQ(svc_->GetAutomations().size(), 2u);
}

TEST_F(AutomationHandlersTest, ConfigModeClosesOnlyTheChanges) {
  const std::string pdID = Create("portal_download", PortalDownload("acme", "/dl"))["id"];
  Install(true);
  const Call closed[] = {
      {.method = "POST",
       .target = "/api/v1/automations/portal_download",
       .body = PortalDownload("beta", "/b").dump()},
      {.method = "PUT", .target = "/api/v1/automations/portal_download/" + pdID, .body = "{}"},
      {.method = "DELETE",
       .target = "/api/v1/automations/all_portals_download/unknown"},  // the guard comes first
  };
  for (const auto& c : closed) {
    auto w = Do(c);
    EXPECT_EQ(w.status, 422) << c.target;
    EXPECT_EQ(Body(w)["code"], 0x4004E);
  }
  EXPECT_EQ(Do({.target = "/api/v1/automations/portal_download/" + pdID}).status, 200);
  EXPECT_EQ(Do({.target = "/api/v1/automations"}).status, 200);
}

TEST_F(AutomationHandlersTest, TheListHasSixArraysInIdOrder) {
  auto empty = Do({.target = "/api/v1/automations"});
  EXPECT_EQ(empty.body,
            R"({"all_portals_download_automations":[],"portal_download_automations":[],)"
            R"("portal_stream_automations":[],"portal_upload_automations":[],"team_stream_automations":[],)"
            R"("team_upload_automations":[]})"
            "\n");
  std::vector<std::string> ids;
  for (const char* team : {"T1", "T2", "T3"})
    ids.push_back(Create("all_portals_download", AllPortals(team, "/d"))["id"]);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> listed;
  const json all = Body(Do({.target = "/api/v1/automations"}));
  for (const auto& a : all["all_portals_download_automations"]) listed.push_back(a["id"]);
  EXPECT_EQ(listed, ids);
}

// An update that is under way when the automation is deleted does not bring it back.
TEST_F(AutomationHandlersTest, AnUpdateAfterADeleteStoresNothing) {
  const std::string id = Create("portal_download", PortalDownload("acme", "/dl"))["id"];
  std::mutex mu;
  std::condition_variable cv;
  bool looking = false, deleted = false;
  server_.Route("GET", "/v1/subdomains/portals/slow", [&](const test::Request&) {
    std::unique_lock lk(mu);
    looking = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return deleted; });
    return JSON(200, R"({"id":"P3","subdomain":"slow"})");
  });
  server_.Route("GET", "/v1/portals/P3", JSON(200, R"({"id":"P3","subdomain":"slow"})"));

  auto update = std::async(std::launch::async, [&] {
    return Do({.method = "PUT",
               .target = "/api/v1/automations/portal_download/" + id,
               .body = R"({"portal_subdomain":"slow","name":"late"})"});
  });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return looking; }));
  }
  EXPECT_EQ(Do({.method = "DELETE", .target = "/api/v1/automations/portal_download/" + id}).status, 200);
  {
    std::lock_guard lk(mu);
    deleted = true;
  }
  cv.notify_all();
  auto w = update.get();
  EXPECT_EQ(w.status, 500) << w.body;
  EXPECT_EQ(Body(w)["message"], "failed to save updated automation: automation not found");
  EXPECT_TRUE(StoredIDs().empty());
  EXPECT_TRUE(svc_->GetAutomations().empty());
}

}  // namespace
}  // namespace vusk::restapi::handlers
