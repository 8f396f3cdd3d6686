/*
 * Exercises the named blobs of transfers and items through the store's own calls, each case on a
 * fresh StoreFixture. The cases pin which columns identify a row, that bytes come back exactly as
 * saved, and which code and text a caller gets when a row or table is missing. Raw SQL serves to
 * look at the stored transfer ids and to drop a table.
 */
#include <gtest/gtest.h>

#include "test/transfer/store_test_fixture.h"

namespace vusk::transfer {
namespace {

using testing::Exec;
using testing::StoreFixture;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

TEST(StoreMetadata, ItemBlobsAreReplacedByItemAndName) {
  StoreFixture s;
  ASSERT_EQ(s.store->SaveTransferItemMetadata("u1", "i1", "storage", {1, 2, 3}), nullptr);
  ASSERT_EQ(s.store->SaveTransferItemMetadata("u1", "i1", "collector", {9}), nullptr);
  // Another transfer id replaces the row and its transfer id.
  ASSERT_EQ(s.store->SaveTransferItemMetadata("u2", "i1", "storage", {0, 0xff}), nullptr);
  // Three saves leave two rows: the third hit the row of i1 and storage, which now names u2, while
  // collector keeps u1.
  EXPECT_EQ(s.rows("SELECT TransferID || '|' || Name FROM TransferItemMetadata ORDER BY Name"),
            (Strings{"u1|collector", "u2|storage"}));
  auto [data, err] = s.store->LoadTransferItemMetadata("i1", "storage");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(data, (Bytes{0, 0xff}));

  ASSERT_EQ(s.store->DeleteTransferItemMetadata("i1", "collector"), nullptr);
  EXPECT_EQ(s.store->LoadTransferItemMetadata("i1", "storage").value, (Bytes{0, 0xff}));
  auto missing = s.store->LoadTransferItemMetadata("i1", "collector");
  ASSERT_NE(missing.err, nullptr);
  EXPECT_EQ(missing.err->Code(), errors::kCodeQuery);
  EXPECT_EQ(missing.err->Message(), "scan failed: sql: no rows in result set");
  // Deleting a blob that is already gone succeeds, although loading it fails.
  EXPECT_EQ(s.store->DeleteTransferItemMetadata("i1", "collector"), nullptr);
}

TEST(StoreMetadata, TransferBlobsKeepEmptyAndBinaryData) {
  StoreFixture s;
  // An empty name works as a key, and an empty blob is a stored row, not a missing one.
  ASSERT_EQ(s.store->SaveTransferMetadata("d1", "", {}), nullptr);
  auto [empty, err] = s.store->LoadTransferMetadata("d1", "");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_TRUE(empty.empty());

  // Zero bytes, a byte above 0x7f and a quote would expose handling of the blob as text.
  const Bytes binary = {0, '1', 0, 0x80, '\''};
  ASSERT_EQ(s.store->SaveTransferMetadata("d1", "state", binary), nullptr);
  EXPECT_EQ(s.store->LoadTransferMetadata("d1", "state").value, binary);
  ASSERT_EQ(s.store->DeleteTransferMetadata("d1", "state"), nullptr);
  EXPECT_EQ(s.store->LoadTransferMetadata("d1", "state").err->Code(), errors::kCodeQuery);
  EXPECT_EQ(s.store->LoadTransferMetadata("d1", "").err, nullptr);

  ASSERT_EQ(Exec(s.m(), "DROP TABLE TransferMetadata"), nullptr);
  auto failed = s.store->SaveTransferMetadata("d1", "x", {1});
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Code(), errors::kCodeInsert);
  EXPECT_EQ(failed->Message(), "insert failed: no such table: TransferMetadata");
}

}  // namespace
}  // namespace vusk::transfer
