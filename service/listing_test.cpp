/*
 * Checks the listing from the facade down to the stored rows, over a fixture that saves three
 * uploads and one download before each test. The first test pages, filters and sorts rows that
 * exist in the store only. The second loads one upload through the registry, so that the listing
 * has to hand out the live instance and count a reference for it. The last compares the summary
 * with the states that were saved. Expected IDs, totals and counts all follow from those four
 * rows, so a change to the rows changes every test.
 */
#include <gtest/gtest.h>

#include "engine/transfer/registry.h"
#include "service/test_fixture.h"

namespace vusk::service {
namespace {

class ListingTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    auto& store = Registry()->Store();
    // The names overlap on purpose: a filter on "alpha" has to find "alphabet" too, but not
    // "beta".
    const std::pair<const char*, transfer::State> uploads[] = {{"alpha", transfer::State::kComplete},
                                                               {"beta", transfer::State::kPaused},
                                                               {"alphabet", transfer::State::kError}};
    for (const auto& [name, state] : uploads) {
      // The ID is "u-" plus the name, so "beta" is stored as u-beta. A failed save is fatal, and
      // the test body does not run on partial data.
      ASSERT_EQ(store.SaveUploadInfo({.uploadID = std::string("u-") + name, .state = state, .name = name}),
                nullptr);
    }
    ASSERT_EQ(
        store.SaveDownloadInfo({.transferID = "d-alpha", .state = transfer::State::kPaused, .name = "alpha"}),
        nullptr);
  }

  // Keeps the order of the page, so comparing the result checks the sorting as well.
  static std::vector<std::string> ids(const TransferListing& page) {
    std::vector<std::string> out;
    for (const auto& t : page.Transfers) out.push_back(t->ID());
    return out;
  }
};

TEST_F(ListingTest, PagesAndFiltersThroughTheStore) {
  struct Case {
    const char* name;
    transfer::TransferQuery query;
    std::vector<std::string> ids;
    int64_t total;
  };
  // The total counts the matches before paging: offset 2 with limit 2 leaves one of three uploads,
  // and offset 5 leaves none, yet both report 3.
  const Case cases[] = {
      {"uploads by name, first page",
       {.transferTypeFilter = "upload", .limit = 2, .sortField = "Name"},
       {"u-alpha", "u-alphabet"},
       3},
      {"second page",
       {.transferTypeFilter = "upload", .offset = 2, .limit = 2, .sortField = "Name"},
       {"u-beta"},
       3},
      {"past the end", {.transferTypeFilter = "upload", .offset = 5, .limit = 2, .sortField = "Name"}, {}, 3},
      {"name filter, both kinds",
       {.nameFilter = "alpha", .sortField = "TransferID", .descending = true},
       {"u-alphabet", "u-alpha", "d-alpha"},
       3},
      {"state filter",
       {.statesFilter = {transfer::State::kPaused}, .transferTypeFilter = "download"},
       {"d-alpha"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [page, err] = listing_->GetPaginatedTransfers(c.query);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(ids(page), c.ids);
    EXPECT_EQ(page.Total, c.total);
    // Nothing has been loaded into the registry here, so no listed transfer may hold a reference.
    for (const auto& t : page.Transfers) EXPECT_FALSE(t.Holds()) << t->ID();
  }

  // A column outside the fixed list never reaches the SQL.
  auto [page, err] = listing_->GetPaginatedTransfers({.sortField = "Name; DROP TABLE Uploads"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x30010);
}

TEST_F(ListingTest, LiveTransfersCarryAReferenceForTheCaller) {
  auto [held, err] = Registry()->GetUpload("u-beta");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  auto [page, listErr] =
      listing_->GetPaginatedTransfers({.transferTypeFilter = "upload", .sortField = "Name"});
  ASSERT_EQ(listErr, nullptr) << base::Message(listErr);
  std::vector<std::string> referenced;
  for (const auto& t : page.Transfers) {
    if (t.Holds()) referenced.push_back(t->ID());
  }
  EXPECT_EQ(referenced, std::vector<std::string>{"u-beta"});
  // By name the order is alpha, alphabet, beta, which puts u-beta at index 2.
  EXPECT_EQ(page.Transfers.at(2), held);  // the live instance, not a stored copy
  // One reference is held by the test and one by the page, which makes 2.
  EXPECT_EQ(listing_->GetTransferRefcount("u-beta"), std::make_pair(int64_t{2}, true));
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{{"u-beta", 2}}));
  // Both references have to go before the registry stops reporting the upload.
  page.Transfers.clear();
  EXPECT_EQ(held.Release(), nullptr);
  EXPECT_EQ(listing_->GetTransferRefcount("u-beta").second, false);
}

TEST_F(ListingTest, SummaryCountsStoredStates) {
  auto [summary, err] = listing_->GetTransfersSummary();
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(summary.Uploads.Total, 3);
  EXPECT_EQ(summary.Uploads.Complete, 1);
  EXPECT_EQ(summary.Uploads.Error, 1);
  EXPECT_EQ(summary.Uploads.Paused, 1);
  EXPECT_EQ(summary.Downloads.Total, 1);
  EXPECT_EQ(summary.Downloads.Paused, 1);
}

}  // namespace
}  // namespace vusk::service
