/*
 * Saves transfers straight into the registry's store and then reads them back through the upload
 * and download status routes. Tests that need items take a reference to a transfer, save the items
 * on it and release the reference before the first request. That order matters, because the tests
 * then check the listing's reference counts to show that a request gives back whatever it took,
 * whether it succeeded or was refused. The remaining checks cover sorting, the exact JSON of one
 * upload and the answers for unknown ids.
 */
#include <gtest/gtest.h>

#include "engine/transfer/download.h"
#include "engine/transfer/item.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

// The upload and download status bodies, built from what the store holds.
class StatusTest : public testing::HandlersFixture {
 protected:
  // The base setup runs first, since the registry used here belongs to the fixture. In both kinds
  // of transfer the one ending in 2 is saved before the one ending in 1, so a sorted list cannot
  // simply be the order of insertion.
  void SetUp() override {
    HandlersFixture::SetUp();
    auto& store = Registry()->Store();
    // Nearly every field is filled because one test compares the complete body of this upload. The
    // start of 100 seconds after the epoch appears there as 00:01:40.
    ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-2",
                                    .state = transfer::State::kPaused,
                                    .start = base::Time::Unix(100),
                                    .ownerID = "team-1",
                                    .name = "two",
                                    .description = "second",
                                    .packageID = "p-2",
                                    .packageName = "Two",
                                    .priority = 3,
                                    .chunkSize = 5242880}),
              nullptr);
    ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-1", .state = transfer::State::kComplete, .name = "one"}),
              nullptr);
    ASSERT_EQ(
        store.SaveDownloadInfo(
            {.transferID = "d-2", .state = transfer::State::kPaused, .name = "dl", .dstFolder = "/dst"}),
        nullptr);
    ASSERT_EQ(store.SaveDownloadInfo({.transferID = "d-1", .state = transfer::State::kComplete}), nullptr);
  }

  // Saves two items on the transfer: "/src/b" (paused) and "/src/a" (in error, which the
  // transfer takes over when it is loaded).
  void AddItems(const transfer::TransferPtr& t) {
    // The item for "/src/b" is created and saved first, so an answer that lists "/src/a" first
    // must have been sorted by path. The sizes 4 and 2 add up to the upload's expected size of 6.
    auto b = transfer::NewItem(t->ID() + "-b", "/src/b", "b", "", transfer::State::kPaused,
                               base::Time::Unix(0), "file", 4);
    auto a = transfer::NewItem(t->ID() + "-a", "/src/a", "a", "", transfer::State::kError,
                               base::Time::Unix(0), "file", 2);
    // The code 0x30002 is 196610 in decimal, the form in which the expected JSON bodies show it.
    a->SetError(errors::New("read failed", 0x30002));
    // A fatal assertion in a helper returns from the helper alone. The calling test would carry
    // on, with the failure already recorded.
    ASSERT_EQ(Registry()->Store().SaveTransferItemInfos(t, {b, a}), nullptr);
  }
};

TEST_F(StatusTest, UploadListIsSortedAndCarriesNoItems) {
  auto w = Do({.target = "/api/v1/uploads"});
  ASSERT_EQ(w.status, 200) << w.body;
  // Compares the positions of the two ids in the raw text, which checks their order without fixing
  // the rest of the body.
  size_t one = w.body.find(R"("upload_id":"u-1")"), two = w.body.find(R"("upload_id":"u-2")");
  ASSERT_NE(one, std::string::npos) << w.body;
  EXPECT_LT(one, two);
  // The list gives null for the items of a transfer; the route for a single upload is the one that
  // fills them in.
  EXPECT_NE(w.body.find(R"("items":null)"), std::string::npos) << w.body;
  EXPECT_EQ(Do({.target = "/api/v1/downloads"}).body.find(R"("download_id":"d-1")") <
                Do({.target = "/api/v1/downloads"}).body.find(R"("download_id":"d-2")"),
            true);
}

TEST_F(StatusTest, UploadStatusShowsItemsByPathAndReleasesItsReference) {
  // Takes a reference that this test has to release itself. It must be gone before the request, or
  // the count checked afterwards would not show whether the handler released its own.
  auto [upload, err] = Registry()->GetUpload("u-2");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  AddItems(upload);
  EXPECT_EQ(upload.Release(), nullptr);

  auto w = Do({.target = "/api/v1/uploads/u-2"});
  ASSERT_EQ(w.status, 200) << w.body;
  // The upload was saved as paused, yet the expected state is "error" with the same code and
  // message as item a, because the failed item's error is taken over on loading. The comparison is
  // on text, so the order of the keys counts as well.
  EXPECT_EQ(
      w.body,
      R"({"chunk_size":5242880,"current_speed":0,"description":"second","end":null,)"
      R"("error":{"code":196610,"message":"read failed"},"fifo_rank":-1,"items":[)"
      R"({"error":{"code":196610,"message":"read failed"},"id":"u-2-a","kind":"file","package_path":"a",)"
      R"("path":"/src/a","progress":0,"size":2,"state":"error","verified":false},)"
      R"({"id":"u-2-b","kind":"file","package_path":"b","path":"/src/b","progress":0,"size":4,)"
      R"("state":"paused","verified":false}],"name":"two","priority":3,"progress":0,"properties":null,"size":6,)"
      R"("source":"","source_id":"","start":"1970-01-01T00:01:40.000Z","state":"error","teamspace_id":"","verified":false,)"
      R"("owner_id":"team-1","package_id":"p-2","package_name":"Two","upload_id":"u-2","upload_type":"team"})"
      "\n");
  // The second value tells whether a count exists for the transfer. False means that the request
  // left no reference behind.
  EXPECT_FALSE(listing_->GetTransferRefcount("u-2").second);

  // The single item route has to fetch the transfer as well, so its reference is checked again
  // after the answer.
  w = Do({.target = "/api/v1/uploads/u-2/items/u-2-a"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("error":{"code":196610,"message":"read failed"})"), std::string::npos) << w.body;
  EXPECT_FALSE(listing_->GetTransferRefcount("u-2").second);
}

TEST_F(StatusTest, RefusalsOfOneTransfer) {
  auto [download, err] = Registry()->GetDownload("d-2");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  AddItems(download);
  EXPECT_EQ(download.Release(), nullptr);

  struct Case {
    std::string target;
    int status;
    std::string body;  // empty: only the status is checked
  };
  // The id d-2 exists, but as a download, so asking for it as an upload is refused like an unknown
  // id. The two "nope" rows find their transfer and fail at the item, which is why they expect a
  // specific message. The last row succeeds, so the count check after the loop covers both
  // outcomes.
  const Case cases[] = {
      {"/api/v1/uploads/u-9", 400, ""},
      {"/api/v1/uploads/d-2", 400, ""},
      {"/api/v1/uploads/u-2/items/nope", 400, R"({"code":262154,"message":"item not found"})"},
      {"/api/v1/downloads/d-9", 400, ""},
      {"/api/v1/downloads/d-2/items/nope", 400, R"({"code":262154,"message":"item not found"})"},
      {"/api/v1/downloads/d-2/items/d-2-b", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Do({.target = c.target});
    EXPECT_EQ(w.status, c.status) << w.body;
    if (!c.body.empty()) {
      EXPECT_EQ(w.body, c.body + "\n");
    }
  }
  // A failed fetch leaves nothing held, a successful one releases what it took.
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{}));

  auto w = Do({.target = "/api/v1/downloads/d-2"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("download_id":"d-2","download_type":"regular","dst_folder":"/dst")"),
            std::string::npos)
      << w.body;
  // Downloads sort their items by path too, although "/src/b" was saved first.
  EXPECT_LT(w.body.find(R"("path":"/src/a")"), w.body.find(R"("path":"/src/b")"));
}

}  // namespace
}  // namespace vusk::restapi::handlers
