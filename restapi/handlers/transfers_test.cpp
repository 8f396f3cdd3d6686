/*
 * Runs the transfer list, reference count and summary endpoints through whole requests and checks
 * the status and JSON text they return. Every test starts from the same three records, two uploads
 * and one download, written straight to the registry's store. The list tests therefore see stored
 * transfers, except where a test first fetches an upload through the registry to make it live and
 * adds an item to it. Expected totals, orders and codes all follow from those three records, so a
 * change to the seed data reaches every test that expects a 200.
 */
#include <gtest/gtest.h>

#include "engine/transfer/item.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using testing::Call;

class TransfersTest : public testing::HandlersFixture {
 protected:
  // The base set-up has to run first, since the store is reached through the registry right after
  // it. The three records are saved in the order u-b, u-a, d-a, which differs from their order by
  // start (d-a, u-b, u-a) and by name (u-a, u-b, d-a), so a list that merely kept the insertion
  // order would not pass.
  void SetUp() override {
    HandlersFixture::SetUp();
    auto& store = Registry()->Store();
    ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-b",
                                    .state = transfer::State::kPaused,
                                    .start = base::Time::Unix(2000),
                                    .uploadType = transfer::UploadType::kPortalUpload,
                                    .ownerID = "portal-1",
                                    .name = "beta",
                                    .packageID = "p-b"}),
              nullptr);
    ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-a",
                                    .state = transfer::State::kComplete,
                                    .start = base::Time::Unix(3000),
                                    .ownerID = "team-1",
                                    .name = "alpha"}),
              nullptr);
    // The only download, and the only record with an error. Its start of 1000 is the lowest, so it
    // comes first in the default order.
    ASSERT_EQ(store.SaveDownloadInfo({.transferID = "d-a",
                                      .state = transfer::State::kError,
                                      .downloadErr = errors::New("disk full", 0x30001),
                                      .start = base::Time::Unix(1000),
                                      .name = "gamma",
                                      .downloadType = transfer::DownloadType::kAutomationDownload,
                                      .dstFolder = "/dst"}),
              nullptr);
  }
};

TEST_F(TransfersTest, ListRefusesBadParametersInOrder) {
  // Written out in full rather than built from the handler's table, so that a change to the
  // accepted keys or to their order shows up as a failure here.
  const std::string sortKeys =
      "[description download_type dst_folder end error_code error_text fifo_rank name owner_id package_id "
      "package_name priority progress size source source_id start state teamspace_id transfer_id "
      "transfer_type "
      "upload_type verified]";
  struct Case {
    std::string query;
    std::string body;
  };
  // Rows with two faults pin the order of the checks: bad states win over a bad type, and offset
  // wins over limit. In "paused,,error" the empty word between the commas is the bad one, so the
  // message ends right after the colon and space. Codes appear in decimal: 262157 is 0x4000D,
  // 262158 is 0x4000E and 65547 is 0x1000B.
  const Case cases[] = {
      {"states=paused,,error", R"({"code":262157,"message":"invalid transfer state: "})"},
      {"states=Paused&transfer_type=x", R"({"code":262157,"message":"invalid transfer state: Paused"})"},
      {"transfer_type=Upload", R"({"code":262158,"message":"invalid transfer type: Upload"})"},
      {"offset=-1&limit=-1", R"({"code":65547,"message":"provided offset is less than zero"})"},
      {"limit=-2", R"({"code":65547,"message":"provided limit is less than zero"})"},
      {"sort_field=bogus",
       R"({"code":65547,"message":"unsupported sort field provided. Supported values are )" + sortKeys +
           "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto w = Do({.target = "/api/v1/transfers?" + c.query});
    EXPECT_EQ(w.status, 400);
    // The response body ends with a newline, which the table leaves out.
    EXPECT_EQ(w.body, c.body + "\n");
  }
}

TEST_F(TransfersTest, ListPagesBothDirectionsFromTheStore) {
  auto w = Do({.target = "/api/v1/transfers"});
  ASSERT_EQ(w.status, 200) << w.body;
  // Ordered by start, ascending; entries loaded only from the store come without items.
  EXPECT_NE(w.body.find(R"("pagination":{"limit":0,"offset":0,"total":3})"), std::string::npos) << w.body;
  // Positions in the body stand in for the order of the list: starts 1000, 2000 and 3000 put d-a
  // before u-b before u-a.
  size_t d = w.body.find(R"("transfer_id":"d-a")"), b = w.body.find(R"("transfer_id":"u-b")"),
         a = w.body.find(R"("transfer_id":"u-a")");
  ASSERT_NE(d, std::string::npos);
  EXPECT_LT(d, b);
  EXPECT_LT(b, a);
  EXPECT_NE(w.body.find(R"("download_type":"automation","dst_folder":"/dst")"), std::string::npos) << w.body;
  // The seeded code 0x30001 is 3 * 65536 + 1, printed as 196609.
  EXPECT_NE(w.body.find(R"("error":{"code":196609,"message":"disk full"})"), std::string::npos) << w.body;
  EXPECT_NE(w.body.find(R"("owner_id":"portal-1")"), std::string::npos);
  EXPECT_NE(w.body.find(R"("upload_type":"portal")"), std::string::npos);

  // Two uploads match. By name descending they are beta (u-b) and alpha (u-a); offset 1 skips beta
  // and limit 1 takes alpha. The total stays 2 because it counts matches before paging. The
  // upper-case NAME also covers the case-blind sort key.
  w = Do(
      {.target = "/api/v1/transfers?sort_field=NAME&descending=true&limit=1&offset=1&transfer_type=upload"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("pagination":{"limit":1,"offset":1,"total":2})"), std::string::npos) << w.body;
  EXPECT_NE(w.body.find(R"("transfer_id":"u-a")"), std::string::npos) << w.body;
  EXPECT_EQ(w.body.find(R"("transfer_id":"u-b")"), std::string::npos) << w.body;

  // The error state matches d-a and complete matches u-a, while the paused u-b stays out, hence 2
  // across both directions.
  w = Do({.target = "/api/v1/transfers?states=error,complete"});
  EXPECT_NE(w.body.find(R"("total":2)"), std::string::npos) << w.body;
}

TEST_F(TransfersTest, ListShowsLiveItemsAndReleasesItsReferences) {
  // Fetching u-b makes it live and takes one reference, which this test keeps until it calls
  // Release.
  auto [upload, err] = Registry()->GetUpload("u-b");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The item is added to the live upload after the fetch, so the list can show it only by reading
  // the live object.
  ASSERT_EQ(upload->AddItem(transfer::NewItem("i1", "/src/z", "z", "", transfer::State::kPaused,
                                              base::Time::Unix(0), "file", 10)),
            nullptr);
  auto w = Do({.target = "/api/v1/transfers?transfer_type=upload&sort_field=name"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("items":[{"id":"i1","kind":"file","package_path":"z","path":"/src/z")"),
            std::string::npos)
      << w.body;
  // Only the reference the test took remains.
  EXPECT_EQ(Do({.target = "/api/v1/transfers/u-b/refcount"}).body, "{\"refcount\":1}\n");
  // Giving up the test's own reference brings the count to 0, which proves that neither the list
  // nor the refcount request kept one.
  EXPECT_EQ(upload.Release(), nullptr);
  EXPECT_EQ(Do({.target = "/api/v1/transfers/u-b/refcount"}).body, "{\"refcount\":0}\n");
}

TEST_F(TransfersTest, SummaryCountsEachDirection) {
  auto w = Do({.target = "/api/v1/transfers/summary"});
  ASSERT_EQ(w.status, 200) << w.body;
  // The whole body is compared, so field order and zero fields count too. d-a is the one failed
  // download; u-a complete and u-b paused make the upload total of 2.
  EXPECT_EQ(
      w.body,
      R"({"downloads":{"complete":0,"error":1,"idle":0,"paused":0,"total":1,"total_speed":0,"transferring":0},)"
      R"("uploads":{"complete":1,"error":0,"idle":0,"paused":1,"total":2,"total_speed":0,"transferring":0}})"
      "\n");
}

}  // namespace
}  // namespace vusk::restapi::handlers
