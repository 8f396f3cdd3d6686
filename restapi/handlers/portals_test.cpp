/*
 * Drives the portal and upload routes through the fixture's Do and compares status and body with
 * what a client should see. The portal service is played by routes on server_, set up before each
 * test, so every refusal comes from a canned answer. A separate test without the fixture installs
 * the handler set on a bare API and checks that the expected slots are no longer empty.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/transfer/registry.h"
#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using service::testing::JSON;

class PortalsTest : public testing::HandlersFixture {
 protected:
  // The fixture's own set-up runs first, because the routes are added to what it prepares. The IDs
  // tell the outcomes apart: locked answers 401, gone answers 404, and open answers 200 by ID and
  // through the subdomain op.
  void SetUp() override {
    HandlersFixture::SetUp();
    server_.Route("GET", "/v1/portals/locked", JSON(401, R"({"code":401,"message":"access code required"})"));
    server_.Route("GET", "/v1/portals/gone", JSON(404, R"({"code":404,"message":"no portal"})"));
    server_.Route("GET", "/v1/subdomains/portals/op",
                  JSON(200, R"({"id":"open","name":"Open","subdomain":"op"})"));
    server_.Route("GET", "/v1/portals/open", JSON(200, R"({"id":"open","name":"Open","subdomain":"op"})"));
  }
};

// A portal that wants an access code is not an error to the client: the service's 401 for locked
// comes back as 200 with access_code_required set. The 404 for gone keeps its status.
TEST_F(PortalsTest, ReadsAndRefusals) {
  struct Case {
    std::string target;
    int status;
    std::string fragment;  // a part of the answer
  };
  const Case cases[] = {
      {"/api/v1/portals/op?access_code=", 200, R"("id":"open")"},
      {"/api/v1/portals/id/locked?access_code=wrong", 200, R"("access_code_required":true)"},
      {"/api/v1/portals/id/gone", 404, R"("message":)"},
      {"/api/v1/portals/team/T1", 401, R"("code":)"},  // nobody is signed in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Do({.target = c.target});
    EXPECT_EQ(w.status, c.status) << w.body;
    // Only a fragment is compared, so other fields may be added to the answers without breaking
    // the cases.
    EXPECT_NE(w.body.find(c.fragment), std::string::npos) << w.body;
  }
  // The access code never reaches a log line.
  for (const auto& e : logger_->Entries()) EXPECT_EQ(e.message.find("wrong"), std::string::npos) << e.message;
}

// The two calls treat an unknown upload differently: setting its rank is acknowledged with 200,
// while finalizing it is refused with 400.
TEST_F(PortalsTest, UploadRankAndFinalizeOfAnUnknownUpload) {
  EXPECT_EQ(
      Do({.method = "POST", .target = "/api/v1/uploads/nope/fifo_rank", .body = R"({"fifo_rank":1})"}).body,
      "{\"code\":200}\n");
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/uploads/nope/finalize"}).status, 400);
  // Neither call may leave a reference count behind for the upload that does not exist.
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{}));
}

}  // namespace
}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {
namespace {

// InstallHandlers returns the names of the slots left without a handler. The handlers are built
// from empty dependencies, which is enough because they are only installed here and not called.
TEST(HandlerSet, FillsTheSlotsOfItsGroups) {
  auto api = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "test"});
  std::vector<std::string> left = InstallHandlers(*api, *NewSwaggerHandlers({}));
  const char* const filled[] = {
      "AddFilesToUploadHandler",
      "CreateDownloadHandler",
      "CreatePortalUploadHandler",
      "CreateTeamUploadHandler",
      "CreateUploadLinkHandler",
      "DeleteDownloadHandler",
      "DeleteDownloadsHandler",
      "DeleteUploadHandler",
      "DeleteUploadsHandler",
      "FinalizeUploadHandler",
      "GetDownloadItemStatusHandler",
      "GetDownloadStatusHandler",
      "GetDownloadsHandler",
      "GetPortalInfoByIDHandler",
      "GetPortalInfoHandler",
      "GetTeamPortalsHandler",
      "GetTransferRefcountHandler",
      "GetTransfersHandler",
      "GetTransfersSummaryHandler",
      "GetUploadItemStatusHandler",
      "GetUploadLinkHandler",
      "GetUploadStatusHandler",
      "GetUploadsHandler",
      "PackageInfoHandler",
      "PauseDownloadHandler",
      "PauseDownloadsHandler",
      "PauseUploadHandler",
      "PauseUploadsHandler",
      "ResumeDownloadHandler",
      "ResumeDownloadsHandler",
      "ResumeUploadHandler",
      "ResumeUploadsHandler",
      "SetDownloadFifoRankHandler",
      "SetDownloadPriorityHandler",
      "SetUploadFifoRankHandler",
      "SetUploadPriorityHandler",
  };
  // Checks only the listed names, so slots outside this list may stay empty. Add a name above when
  // a handler is added to these groups.
  for (const char* slot : filled) EXPECT_EQ(std::count(left.begin(), left.end(), slot), 0) << slot;
}

}  // namespace
}  // namespace vusk::restapi::handlers
