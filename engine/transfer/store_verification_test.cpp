/*
 * Checks how recorded hash ranges turn into verified flags, comparing the database rows with the
 * flags held in memory after each write. Most tests build a fresh fixture, save an item, record
 * ranges for it and then run a check, either on its own or joined to a larger write. Failing
 * writes are produced with SQLite triggers that abort a delete or an insert, which shows what is
 * rolled back and what stays. The item objects passed to the store are kept by the test, since the
 * store sets and resets their flags directly.
 */
#include <gtest/gtest.h>

#include "engine/transfer/download.h"
#include "test/transfer/store_test_fixture.h"

namespace vusk::transfer {
namespace {

using testing::Exec;
using testing::StoreFixture;
using testing::TestDownload;
using testing::TestItem;
using testing::TestTime;
using testing::TestUpload;
using Strings = std::vector<std::string>;

TEST(StoreVerification, RecordsAnswerOnlyForTheirExactRange) {
  StoreFixture s;
  ASSERT_EQ(s.store->SaveHashVerifiedChunk("i1", {0, 99}), nullptr);
  // The same range is saved again on purpose: the second save must succeed and the count below
  // must still be 1.
  ASSERT_EQ(s.store->SaveHashVerifiedChunk("i1", {0, 99}), nullptr);
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified"), Strings{"1"});
  struct Case {
    std::string item;
    chunks::Chunk chunk;
    // Besides the exact match, the cases try a shorter range, one that is a byte longer and the
    // same range under another item.
    bool want;
  } cases[] = {
      {"i1", {0, 99}, true}, {"i1", {0, 49}, false}, {"i1", {0, 100}, false}, {"i2", {0, 99}, false}};
  for (const Case& c : cases) {
    auto [verified, err] = s.store->IsChunkHashVerified(c.item, c.chunk);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(verified, c.want) << c.item << " " << c.chunk.Start << ".." << c.chunk.End;
  }
}

TEST(StoreVerification, ItemBecomesVerifiedWhenItsRangesCoverTheFile) {
  struct Case {
    const char* name;
    std::string kind;
    int64_t size;
    // The first case records its ranges in reverse, so it also shows that the order of saving does
    // not matter.
    std::vector<chunks::Chunk> recorded;
    bool wantVerified;
  } cases[] = {
      {"two touching ranges cover the file", std::string(kFileKindFile), 100, {{50, 99}, {0, 49}}, true},
      {"a gap leaves it unverified", std::string(kFileKindFile), 100, {{0, 49}, {60, 99}}, false},
      {"too few bytes", std::string(kFileKindFile), 100, {{0, 89}}, false},
      {"an empty file needs no range", std::string(kFileKindFile), 0, {}, true},
      {"a directory needs no range", std::string(kFileKindDirectory), 0, {}, true},
      {"a metadata file passes whatever its ranges", std::string(kFileKindMetadata), 10, {{0, 1}}, true},
  };
  for (const Case& c : cases) {
    StoreFixture s;
    auto item = TestItem("i1", c.size, c.kind);
    // The item's row has to exist before the check, which updates the Verified column of that row.
    ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {item}), nullptr);
    for (const auto& chunk : c.recorded) ASSERT_EQ(s.store->SaveHashVerifiedChunk("i1", chunk), nullptr);

    auto err = s.store->VerifyTransferItemHashes(item);
    // A refused check must leave the recorded ranges alone, so the expected count is simply how
    // many were saved: 2 for the gap, 1 for too few bytes.
    const std::string rows = std::to_string(c.recorded.size());
    if (c.wantVerified) {
      EXPECT_EQ(err, nullptr) << c.name << ": " << base::Message(err);
      EXPECT_TRUE(item->Verified()) << c.name;
      EXPECT_EQ(s.rows("SELECT Verified FROM TransferItems"), Strings{"1"}) << c.name;
      // Success also removes the ranges, for the metadata file too, whose 0..1 never covered its
      // 10 bytes.
      EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified"), Strings{"0"}) << c.name;
    } else {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(err->Code(), errors::kCodeChunkSetIncomplete) << c.name;
      EXPECT_EQ(err->Message(), "verified chunk set is not complete") << c.name;
      EXPECT_FALSE(item->Verified()) << c.name;
      EXPECT_EQ(s.rows("SELECT Verified FROM TransferItems"), Strings{"0"}) << c.name;
      EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified"), Strings{rows}) << c.name;
    }
  }
}

// A download's last pieces and its flag in one write: a flag that cannot be set, as the set is
// not whole or as its write fails, undoes only itself and the pieces stay stored.
TEST(StoreVerification, LastPiecesAndTheFlagGoInOneWrite) {
  struct Case {
    const char* name;
    std::vector<chunks::Chunk> before;  // verified by earlier writes
    // Makes the delete of the ranges fail. That delete comes after the flag is set, so the flag
    // has to be taken back in the row and in memory.
    bool refuseCleanup;
    bool wantVerified;
    int64_t wantUnverifiedCode;  // 0: none
    // Whole: 50..99 and 0..49 are both deleted, leaving 0. Gap: only the new 0..49 is there,
    // leaving 1. Failed write: the delete is undone but the new range is kept, leaving 2.
    const char* wantRanges;      // verified ranges left
  } cases[] = {
      {"the set becomes whole", {{50, 99}}, false, true, 0, "0"},
      {"a gap is left", {}, false, false, errors::kCodeChunkSetIncomplete, "1"},
      {"the flag's write fails", {{50, 99}}, true, false, errors::kCodeInsert, "2"},
  };
  for (const Case& c : cases) {
    StoreFixture s;
    ASSERT_EQ(s.saveDownload("d1", State::kTransferring), nullptr);
    auto item = TestItem("i1", 100);
    ASSERT_EQ(s.store->SaveTransferItemInfos(TestDownload("d1"), {item}), nullptr);
    for (const auto& chunk : c.before) ASSERT_EQ(s.store->SaveHashVerifiedChunk("i1", chunk), nullptr);
    if (c.refuseCleanup) {
      ASSERT_EQ(Exec(s.m(),
                     "CREATE TRIGGER refuse BEFORE DELETE ON TransferChunksVerified "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                nullptr);
    }
    // Receives the failure of the flag alone; the returned error is for the pieces' write and must
    // be null in these three cases.
    errors::ErrorPtr unverified;
    auto err =
        s.store->SaveDownloadChunkCompletionAndVerify("d1", item, {{0, 49}}, {{0, 49}}, 50, unverified);
    ASSERT_EQ(err, nullptr) << c.name << ": " << base::Message(err);
    // The saved progress is the same in each case, whether or not the flag could be set.
    EXPECT_EQ(s.rows("SELECT Progress FROM TransferItems"), Strings{R"([{"start":0,"end":49}])"}) << c.name;
    EXPECT_EQ(s.rows("SELECT Progress FROM Downloads"), Strings{"50"}) << c.name;
    EXPECT_EQ(item->Verified(), c.wantVerified) << c.name;
    EXPECT_EQ(s.rows("SELECT Verified FROM TransferItems"), Strings{c.wantVerified ? "1" : "0"}) << c.name;
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified"), Strings{c.wantRanges}) << c.name;
    if (c.wantUnverifiedCode == 0) {
      EXPECT_EQ(unverified, nullptr) << c.name;
    } else {
      ASSERT_NE(unverified, nullptr) << c.name;
      EXPECT_EQ(unverified->Code(), c.wantUnverifiedCode) << c.name;
    }
  }

  // The pieces' own write refused: nothing of either is stored.
  StoreFixture s;
  ASSERT_EQ(s.saveDownload("d1", State::kTransferring), nullptr);
  // The size is 50 so that 0..49 would cover the whole file: the flag stays unset because the
  // insert is refused, not because bytes are lacking.
  auto item = TestItem("i1", 50);
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestDownload("d1"), {item}), nullptr);
  ASSERT_EQ(Exec(s.m(),
                 "CREATE TRIGGER refuse BEFORE INSERT ON TransferChunksVerified "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);
  errors::ErrorPtr unverified;
  EXPECT_NE(s.store->SaveDownloadChunkCompletionAndVerify("d1", item, {{0, 49}}, {{0, 49}}, 50, unverified),
            nullptr);
  // The download's progress is rolled back together with the refused range, so it is still 0
  // rather than 50.
  EXPECT_EQ(s.rows("SELECT Progress FROM Downloads"), Strings{"0"});
  EXPECT_FALSE(item->Verified());
}

TEST(StoreVerification, SecondVerifyOfAFileFailsAndAFailedCleanupUndoesTheFlag) {
  StoreFixture s;
  auto item = TestItem("i1", 10);
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {item}), nullptr);
  ASSERT_EQ(s.store->SaveHashVerifiedChunk("i1", {0, 9}), nullptr);
  ASSERT_EQ(s.store->VerifyTransferItemHashes(item), nullptr);
  // Its ranges went with the first success.
  EXPECT_EQ(s.store->VerifyTransferItemHashes(item)->Code(), errors::kCodeChunkSetIncomplete);

  // A second item is used because the ranges of the first are gone, and its check has to get as
  // far as the delete.
  auto other = TestItem("i2", 10);
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {other}), nullptr);
  ASSERT_EQ(s.store->SaveHashVerifiedChunk("i2", {0, 9}), nullptr);
  ASSERT_EQ(Exec(s.m(),
                 "CREATE TRIGGER refuse BEFORE DELETE ON TransferChunksVerified "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);
  auto err = s.store->VerifyTransferItemHashes(other);
  ASSERT_NE(err, nullptr);
  // The statement's own text comes first and the message raised by the trigger follows the colon.
  EXPECT_EQ(err->Message(), "failed to cleanup chunk verifications: refused");
  EXPECT_FALSE(other->Verified());
  EXPECT_EQ(s.rows("SELECT Verified FROM TransferItems WHERE ItemID='i2'"), Strings{"0"});
  // The range survives the failed attempt, so the check could be run again without recording it
  // anew.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified WHERE ItemID='i2'"), Strings{"1"});
}

// A file's completion with its hash check in one change: the check's failure is handed back and
// undone alone, any other failure undoes the whole change, the flag in memory included.
// The check runs in the completion's write, after the ranges that come with it (a file's last
// chunks) are recorded; the transfer's saved bytes go in the same write.
TEST(StoreVerification, CheckJoinedToACompletion) {
  struct Case {
    const char* name;
    // recorded is saved by earlier writes, withIt travels in the change itself. For a 10-byte
    // item, 0..4 before and 5..9 with the change make it whole.
    std::vector<chunks::Chunk> recorded, withIt;
    bool refuseDrop;  // the entry's delete fails, and with it the change
    // wantUnverified is about the check's own failure only. When the delete is refused it is
    // false, as the check had passed and the change as a whole failed.
    bool wantUnverified, wantVerified;
    Strings wantItem;  // state|Verified
    // In the last case wantRanges is 1 because the rollback takes out the new 5..9 and brings back
    // 0..4, and wantProgress is 0 because the 10 saved bytes are undone too.
    std::string wantEntries, wantRanges, wantProgress;
  } cases[] = {
      {"covered", {{0, 9}}, {}, false, false, true, {"complete|1"}, "0", "0", "0"},
      {"not covered: completed all the same",
       {{0, 4}},
       {},
       false,
       true,
       false,
       {"complete|0"},
       "0",
       "1",
       "0"},
      {"refused delete undoes the check", {{0, 9}}, {}, true, false, false, {"paused|0"}, "1", "1", "0"},
      {"covered by the ranges it brings",
       {{0, 4}},
       {{5, 9}},
       false,
       false,
       true,
       {"complete|1"},
       "0",
       "0",
       "10"},
      {"refused delete undoes what it brings",
       {{0, 4}},
       {{5, 9}},
       true,
       false,
       false,
       {"paused|0"},
       "1",
       "1",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture s;
    ASSERT_EQ(s.saveUpload("u1"), nullptr);
    auto item = TestItem("i1", 10);
    ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {item}), nullptr);
    for (const auto& chunk : c.recorded) ASSERT_EQ(s.store->SaveHashVerifiedChunk("i1", chunk), nullptr);
    // Gives the change an entry to delete. Without a row the trigger below would not fire, since
    // it runs once for each deleted row.
    ASSERT_EQ(s.store->SaveTransferItemMetadata("u1", "i1", "storage", {'{', '}'}), nullptr);
    if (c.refuseDrop) {
      ASSERT_EQ(Exec(s.m(),
                     "CREATE TRIGGER refuse BEFORE DELETE ON TransferItemMetadata "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                nullptr);
    }
    StateChange change{.transferID = "u1",
                       .items = {{.itemID = "i1",
                                  .state = State::kComplete,
                                  .savedRange = chunks::Chunk{0, 9},
                                  .dropMetadata = {"storage"},
                                  .verifiedRanges = c.withIt,
                                  .verify = item}}};
    // Only the cases that bring ranges report saved bytes, so the others also show that Progress
    // stays 0 when the change does not set it.
    if (!c.withIt.empty()) change.savedProgress = 10;
    ChangeFailure f = s.store->ApplyStateChange(change);
    // A failed check alone does not make the change a failure: for "not covered" f is false while
    // f.unverified is set.
    EXPECT_EQ(bool(f), c.refuseDrop) << base::Message(f.err);
    EXPECT_EQ(f.unverified != nullptr, c.wantUnverified) << base::Message(f.unverified);
    EXPECT_EQ(item->Verified(), c.wantVerified);
    // State and flag are read as one text, so "complete|0" means completed without being verified,
    // and "paused|0" that the row is as it was before the change.
    EXPECT_EQ(s.rows("SELECT State || '|' || Verified FROM TransferItems"), c.wantItem);
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferItemMetadata"), Strings{c.wantEntries});
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified"), Strings{c.wantRanges});
    EXPECT_EQ(s.rows("SELECT Progress FROM Uploads"), Strings{c.wantProgress});
  }
}

// A transfer row whose file items are verified, except one in state skip.
void TransferWithSkippedUnverifiedFile(StoreFixture& s, const TransferPtr& t) {
  // With a size of 0 this file can be verified without recording a range first.
  auto verified = TestItem(t->ID() + "-a", 0);
  // The one file left unverified. Whether it counts is the difference between the download and the
  // upload check.
  auto skipped = TestItem(t->ID() + "-b", 10, std::string(kFileKindFile), State::kSkip);
  // The directory is never verified either, but the count looks at items of the file kind only, so
  // it holds back neither transfer.
  auto dir = TestItem(t->ID() + "-c", 0, std::string(kFileKindDirectory));
  ASSERT_EQ(s.store->SaveTransferItemInfos(t, {verified, skipped, dir}), nullptr);
  ASSERT_EQ(s.store->VerifyTransferItemHashes(verified), nullptr);
}

TEST(StoreVerification, DownloadIgnoresSkippedFilesAndUploadDoesNot) {
  StoreFixture s;
  ASSERT_EQ(s.saveDownload("d1"), nullptr);
  ASSERT_EQ(s.saveUpload("u1"), nullptr);
  auto download = TestDownload("d1");
  auto upload = TestUpload("u1");
  TransferWithSkippedUnverifiedFile(s, download);
  TransferWithSkippedUnverifiedFile(s, upload);

  ASSERT_EQ(s.store->VerifyDownloadHashes(download), nullptr);
  EXPECT_TRUE(download->Verified());
  EXPECT_EQ(s.rows("SELECT Verified FROM Downloads"), Strings{"1"});

  // verifyUploadHashes needs an open transaction, so the test supplies one through a job of its
  // own.
  auto err = s.m().QueueAndWait(
      [&](storage::Tx& tx) -> storage::WorkResult { return {s.store->verifyUploadHashes(tx, upload)}; });
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The skipped file makes the count 1, which leaves the flag unset while the call still returns
  // no error.
  EXPECT_FALSE(upload->Verified());
  EXPECT_EQ(s.rows("SELECT Verified FROM Uploads"), Strings{"0"});

  // A download already verified in memory is not looked up again.
  ASSERT_EQ(Exec(s.m(), "UPDATE Downloads SET Verified=0"), nullptr);
  // With the table gone a count would fail, so the null result below proves that no query was run.
  ASSERT_EQ(Exec(s.m(), "DROP TABLE TransferItems"), nullptr);
  EXPECT_EQ(s.store->VerifyDownloadHashes(download), nullptr);
  // The row was reset to 0 behind the record's back and stays so: the flag in memory decides, and
  // the table is not repaired from it.
  EXPECT_EQ(s.rows("SELECT Verified FROM Downloads"), Strings{"0"});
}

}  // namespace
}  // namespace vusk::transfer
