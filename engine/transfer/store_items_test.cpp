/*
 * Checks what the transfer store writes for items, their ranges, metadata, chunk records and queue
 * ranks. Tests call the store and then read the raw columns back with SQL, so the expectations
 * show the stored text and not what the store's own loading makes of it. Failures are forced from
 * inside the database, by a trigger that raises "refused", by a Progress value that is not JSON or
 * by an id already stored, and the rows are then compared with their earlier values to show that a
 * refused change left nothing behind. Within a test the steps build on the rows left by the ones
 * before, so their order matters.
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

// Gives one string per matching row: an unknown item yields an empty list, while an item without
// ranges yields one entry, "[]".
Strings Progress(StoreFixture& s, const std::string& itemID) {
  return s.rows("SELECT Progress FROM TransferItems WHERE ItemID=?", {itemID});
}

// The upload gives the rows their TransferID and the list gives the items: i2 is never added to
// the upload and is stored under u1 all the same.
TEST(StoreItems, InsertedRowsHoldTheItemsAsTheyAreWhenTheJobRuns) {
  StoreFixture s;
  auto upload = TestUpload("u1");
  auto plain =
      NewItem("i1", "/src/a", "a", "f-1", State::kPaused, TestTime(3), std::string(kFileKindFile), 100);
  // Left without any progress, so its row shows "[]".
  auto failed = TestItem("i2", 10, std::string(kFileKindDirectory), State::kError);
  // 0x30003 is 3 * 65536 + 3 = 196611, the decimal form the ErrorCode column is compared with
  // below.
  failed->SetError(errors::New("gone", 0x30003));
  ASSERT_EQ(upload->AddItem(plain), nullptr);
  ASSERT_EQ(upload->AddProgress("i1", {0, 9}), nullptr);
  // Bytes 10 to 19 stay missing between the two ranges, so they cannot merge and the row must list
  // both.
  ASSERT_EQ(upload->AddProgress("i1", {20, 29}), nullptr);
  // The transfer's own error is not the item's.
  upload->SetError(errors::New("upload failed", 0x40000));

  ASSERT_EQ(s.store->SaveTransferItemInfos(upload, {plain, failed}), nullptr);
  // Joining with || gives NULL as soon as one part is NULL, so a match also proves that none of
  // these columns is NULL: a missing error is 0 and an empty text.
  EXPECT_EQ(
      s.rows("SELECT TransferID || '|' || ItemID || '|' || State || '|' || Path || '|' || PackagePath || '|' "
             "|| FileID || '|' || ModTime || '|' || FileKind || '|' || Size || '|' || ErrorCode || '|' || "
             "ErrorText || '|' || Progress || '|' || Verified FROM TransferItems ORDER BY ItemID"),
      (Strings{R"(u1|i1|paused|/src/a|a|f-1|2024-03-04 05:06:03+00:00|file|100|0||[{"start":0,"end":9},)"
               R"({"start":20,"end":29}]|0)",
               "u1|i2|error|/src/i2|i2||2024-03-04 05:06:00+00:00|directory|10|196611|gone|[]|0"}));

  // An empty list is a success that writes nothing; the count of 2 at the end covers this call
  // too.
  EXPECT_EQ(s.store->SaveTransferItemInfos(upload, {}), nullptr);
  // One item already stored: none of the list is.
  auto err = s.store->SaveTransferItemInfos(upload, {TestItem("i3", 1), TestItem("i1", 1)});
  // i3 is new and could be stored by itself, but i1 exists already. The count must stay 2, so i3
  // may not survive the failure of its neighbour.
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeInsert);
  // rfind with position 0 matches at the start only, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(err->Message().rfind("write transfer item info: ", 0), 0u) << err->Message();
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferItems"), Strings{"2"});
}

// A state change is stored whole or not at all: a failing write undoes the writes before it.
TEST(StoreItems, StateChangeIsOneTransaction) {
  StoreFixture s;
  ASSERT_EQ(s.saveUpload("u1", State::kTransferring), nullptr);
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {TestItem("i1", 100), TestItem("i2", 50)}),
            nullptr);
  // Gives dropMetadata a row to delete, so the count can tell a deletion that was undone (1) from
  // one that was kept (0).
  ASSERT_EQ(s.store->SaveTransferItemMetadata("u1", "i1", "storage", {1}), nullptr);
  auto failed = errors::New("disk gone", 0x30000);
  // Both row readers run their query anew on each call, so the same columns are compared after the
  // failed and after the successful attempt.
  auto itemsRow = [&] {
    return s.rows(
        "SELECT ItemID || '|' || State || '|' || ErrorCode || '|' || Progress FROM TransferItems ORDER BY "
        "ItemID");
  };
  auto uploadRow = [&] { return s.rows("SELECT State || '|' || ErrorCode || '|' || FIFORank FROM Uploads"); };

  // One constant change is applied twice, so the stored data alone decides the outcome. The range
  // 0 to 49 is the whole of i2's 50 bytes.
  const StateChange change{
      .upload = true,
      .transferID = "u1",
      .items = {{.itemID = "i1", .error = failed, .state = State::kError, .dropMetadata = {"storage"}},
                {.itemID = "i2", .state = State::kComplete, .savedRange = chunks::Chunk{0, 49}}},
      .error = failed,
      .state = State::kError};
  // The second item's stored ranges cannot be read, so its range write fails.
  ASSERT_EQ(Exec(s.m(), "UPDATE TransferItems SET Progress='not json' WHERE ItemID='i2'"), nullptr);
  ChangeFailure f = s.store->ApplyStateChange(change);
  ASSERT_TRUE(f);
  // The step tells the caller which write was refused, here the range write of i2.
  EXPECT_EQ(f.step, ChangeStep::kItemRange);
  // Nothing is wrong with i1's own row, yet it keeps its paused state and error code 0 because i2
  // shares the transaction.
  EXPECT_EQ(itemsRow(), (Strings{"i1|paused|0|[]", "i2|paused|0|not json"}));
  EXPECT_EQ(uploadRow(), Strings{"transferring|0|-1"});
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferItemMetadata"), Strings{"1"});

  // Makes i2's ranges readable again, which removes the only obstacle to the same change.
  ASSERT_EQ(Exec(s.m(), "UPDATE TransferItems SET Progress='[]' WHERE ItemID='i2'"), nullptr);
  // The rank was -1 until now, so without a real queue place the -1 expected below would prove
  // nothing.
  ASSERT_EQ(Exec(s.m(), "UPDATE Uploads SET FIFORank=4"), nullptr);
  f = s.store->ApplyStateChange(change);
  ASSERT_FALSE(f) << f.err;
  // 196608 is 0x30000, the code of the item's error. i2 gets its state and its range from the same
  // change.
  EXPECT_EQ(itemsRow(), (Strings{"i1|error|196608|[]", R"(i2|complete|0|[{"start":0,"end":49}])"}));
  EXPECT_EQ(uploadRow(), Strings{"error|196608|-1"}) << "the error takes the upload out of its queue";
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferItemMetadata"), Strings{"0"});
}

// A file's registration entry, its file id and its path on disk go together: a refused write
// keeps none of them.
TEST(StoreItems, RegistrationEntryAndFileIDInOneChange) {
  // Each refusing case blocks one of the three writes and expects the old values of all three, so
  // the result does not depend on which write comes first.
  struct Case {
    const char* name;
    const char* refuse;  // a trigger's event, or none
    ChangeStep wantStep;
    // The lists hold one string per row: {""} is a row with an empty value, {} is no row at all.
    Strings wantFileID, wantPath, wantEntries;
  } cases[] = {
      {"all stored", nullptr, ChangeStep::kNone, {"file-9"}, {"/dst/a.tmp"}, {"storage"}},
      {"a refused file id keeps the entry out",
       "BEFORE UPDATE OF FileID ON TransferItems",
       ChangeStep::kItemFileID,
       {""},
       {"/src/i1"},
       {}},
      {"a refused entry keeps the file id out",
       "BEFORE INSERT ON TransferItemMetadata",
       ChangeStep::kItemMetadata,
       {""},
       {"/src/i1"},
       {}},
      {"a refused path keeps the entry and the file id out",
       "BEFORE UPDATE OF Path ON TransferItems",
       ChangeStep::kItemPath,
       {""},
       {"/src/i1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a store of its own, since the item id and the trigger name are the same
    // every time.
    StoreFixture s;
    ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {TestItem("i1", 10)}), nullptr);
    // Sets the path that the refused cases must find again. It has to run before the trigger
    // exists, or the case that refuses updates of Path would refuse this one.
    ASSERT_EQ(Exec(s.m(), "UPDATE TransferItems SET Path='/src/i1'"), nullptr);
    if (c.refuse) {
      // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
      // open, so earlier writes disappear only if the store rolls them back.
      ASSERT_EQ(Exec(s.m(), std::string("CREATE TRIGGER refuse ") + c.refuse +
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                nullptr);
    }
    ChangeFailure f = s.store->ApplyStateChange({.transferID = "u1",
                                                 .items = {{.itemID = "i1",
                                                            .saveMetadata = {{"storage", {'{', '}'}}},
                                                            .fileID = "file-9",
                                                            .path = "/dst/a.tmp"}}});
    // A change that went through reports kNone, so this one comparison serves the successful case
    // as well.
    EXPECT_EQ(f.step, c.wantStep) << base::Message(f.err);
    EXPECT_EQ(s.rows("SELECT FileID FROM TransferItems"), c.wantFileID);
    EXPECT_EQ(s.rows("SELECT Path FROM TransferItems"), c.wantPath);
    EXPECT_EQ(s.rows("SELECT Name FROM TransferItemMetadata"), c.wantEntries);
  }
}

// Ranges include both ends, so 0-99 and 100-199 touch and become one.
TEST(StoreItems, StoredRangesMergeAndSplit) {
  StoreFixture s;
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {TestItem("i1", 1000)}), nullptr);
  // Each expected text is the whole list after all steps so far. For example, 150-320 bridges
  // 0-199 and 300-399 into 0-399, and clearing 50-59 then leaves 0-49 and 60-399.
  struct Step {
    bool add;
    chunks::Chunk chunk;
    std::string want;
  } steps[] = {
      {true, {0, 99}, R"([{"start":0,"end":99}])"},
      {true, {100, 199}, R"([{"start":0,"end":199}])"},  // touching ranges merge
      {true, {300, 399}, R"([{"start":0,"end":199},{"start":300,"end":399}])"},
      {true, {150, 320}, R"([{"start":0,"end":399}])"},
      {false, {50, 59}, R"([{"start":0,"end":49},{"start":60,"end":399}])"},
      {false, {0, 399}, "[]"},
  };
  for (const Step& st : steps) {
    auto err = st.add ? s.store->SaveTransferItemChunk("i1", st.chunk)
                      : s.store->ClearTransferItemChunk("i1", st.chunk);
    // Stops the test at the first failed step, because the later expectations rest on the ranges
    // it should have left.
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(Progress(s, "i1"), Strings{st.want}) << st.chunk.Start << ".." << st.chunk.End;
  }
  // A chunk for an unknown item is no error and creates no row, so a caller cannot learn from the
  // result that the item is missing.
  EXPECT_EQ(s.store->SaveTransferItemChunk("no-such-item", {0, 1}), nullptr);
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferItems"), Strings{"1"});

  // Overwriting writes the list as given; none is null, which loads as no ranges.
  ASSERT_EQ(s.store->SaveTransferItemProgress("i1", std::vector<chunks::Chunk>{{5, 9}, {0, 1}}), nullptr);
  // The pairs come back in the order given, 5-9 before 0-1: overwriting neither sorts nor merges.
  EXPECT_EQ(Progress(s, "i1"), Strings{R"([{"start":5,"end":9},{"start":0,"end":1}])"});
  ASSERT_EQ(s.store->SaveTransferItemProgress("i1", std::nullopt), nullptr);
  EXPECT_EQ(Progress(s, "i1"), Strings{"null"});
  // Adding to a null list works as adding to an empty one and leaves a proper list behind.
  ASSERT_EQ(s.store->SaveTransferItemChunk("i1", {0, 9}), nullptr);
  EXPECT_EQ(Progress(s, "i1"), Strings{R"([{"start":0,"end":9}])"});

  // A stored value that is not a list of ranges fails every change until it is overwritten.
  ASSERT_EQ(Exec(s.m(), "UPDATE TransferItems SET Progress='{bad'"), nullptr);
  auto err = s.store->SaveTransferItemChunk("i1", {0, 1});
  ASSERT_NE(err, nullptr);
  // The unreadable value is met while the change is being worked out, and the failure carries the
  // transaction code, not an insert or update code.
  EXPECT_EQ(err->Code(), errors::kCodeTransaction);
  EXPECT_EQ(err->Message().rfind("failed to unmarshal json progress: ", 0), 0u) << err->Message();
}

// The updates name the item alone, without its transfer. i2 stays beside i1 to show that a delete
// takes only the rows of the item named.
TEST(StoreItems, SingleColumnUpdatesAndDelete) {
  StoreFixture s;
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {TestItem("i1", 10), TestItem("i2", 10)}),
            nullptr);
  ASSERT_EQ(s.store->UpdateTransferItemState("i1", State::kComplete), nullptr);
  // 0x20001 is 2 * 65536 + 1 = 131073, as read back below.
  ASSERT_EQ(s.store->UpdateTransferItemError("i1", errors::New("bad", 0x20001)), nullptr);
  ASSERT_EQ(s.store->UpdateTransferItemPath("i1", "/new"), nullptr);
  ASSERT_EQ(s.store->UpdateTransferItemFileID("i1", "file-9"), nullptr);
  ASSERT_EQ(s.store->UpdateTransferItemSize("i1", 42), nullptr);
  // Read once after all five updates, so an update that disturbed another one's column would show
  // here.
  EXPECT_EQ(
      s.rows("SELECT State || '|' || ErrorCode || '|' || ErrorText || '|' || Path || '|' || FileID || '|' || "
             "Size FROM TransferItems WHERE ItemID='i1'"),
      Strings{"complete|131073|bad|/new|file-9|42"});
  // A null error clears both columns, to 0 and an empty text; a NULL in either would turn the
  // joined string into NULL.
  ASSERT_EQ(s.store->UpdateTransferItemError("i1", nullptr), nullptr);
  EXPECT_EQ(s.rows("SELECT ErrorCode || '|' || ErrorText FROM TransferItems WHERE ItemID='i1'"),
            Strings{"0|"});

  ASSERT_EQ(s.store->SaveTransferItemMetadata("u1", "i1", "storage", {1}), nullptr);
  ASSERT_EQ(s.store->SaveTransferItemMetadata("u1", "i2", "storage", {2}), nullptr);
  ASSERT_EQ(s.store->DeleteTransferItem("i1"), nullptr);
  EXPECT_EQ(s.rows("SELECT ItemID FROM TransferItems"), Strings{"i2"});
  EXPECT_EQ(s.rows("SELECT ItemID FROM TransferItemMetadata"), Strings{"i2"});
  // Deleting an item that is already gone succeeds, so a delete can be repeated.
  EXPECT_EQ(s.store->DeleteTransferItem("i1"), nullptr);
}

TEST(StoreItems, ChunkCompletionsStoreEverythingOrNothing) {
  StoreFixture s;
  ASSERT_EQ(s.saveUpload("u1", State::kTransferring), nullptr);
  ASSERT_EQ(s.saveDownload("d1", State::kTransferring), nullptr);
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("u1"), {TestItem("up", 400)}), nullptr);
  // The item is tied to its transfer by id, so an upload object with the id d1 is enough to store
  // the download's item.
  ASSERT_EQ(s.store->SaveTransferItemInfos(TestUpload("d1"), {TestItem("down", 400)}), nullptr);

  ASSERT_EQ(
      s.store->SaveUploadChunkCompletion("u1", "up", "collector", {'{', '}'}, {{0, 99}, {100, 199}}, 200),
      nullptr);
  // The two ranges merge into 0-199 in the item's progress, while the verified records below keep
  // one row for each range as it was passed.
  EXPECT_EQ(Progress(s, "up"), Strings{R"([{"start":0,"end":199}])"});
  EXPECT_EQ(s.rows("SELECT ChunkStart || '-' || ChunkEnd FROM TransferChunksVerified WHERE ItemID='up' "
                   "ORDER BY ChunkStart"),
            (Strings{"0-99", "100-199"}));
  EXPECT_EQ(
      s.rows("SELECT TransferID || '|' || CAST(Data AS TEXT) FROM TransferItemMetadata WHERE ItemID='up' AND "
             "Name='collector'"),
      Strings{"u1|{}"});
  // The last number is the transfer's new total and is stored as given.
  EXPECT_EQ(s.rows("SELECT Progress FROM Uploads"), Strings{"200"});

  // Saved and verified ranges are separate lists for a download.
  ASSERT_EQ(s.store->SaveDownloadChunkCompletion("d1", "down", {{0, 99}}, {{0, 49}, {50, 99}}, 100), nullptr);
  // The third argument feeds the item's progress and the fourth the verified records: one saved
  // range here, two verified ones.
  EXPECT_EQ(Progress(s, "down"), Strings{R"([{"start":0,"end":99}])"});
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified WHERE ItemID='down'"), Strings{"2"});
  EXPECT_EQ(s.rows("SELECT Progress FROM Downloads"), Strings{"100"});

  // The second range of a completion cannot be recorded: blob, ranges, records and progress
  // all stay as they were.
  ASSERT_EQ(Exec(s.m(),
                 "CREATE TRIGGER refuse BEFORE INSERT ON TransferChunksVerified WHEN NEW.ChunkStart=300 "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);
  // The trigger refuses only a record starting at 300, so 200-299 is acceptable by itself. The
  // blob 'x' differs from the stored {} so that a surviving write would be seen.
  auto err =
      s.store->SaveUploadChunkCompletion("u1", "up", "collector", {'x'}, {{200, 299}, {300, 399}}, 400);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeInsert);
  EXPECT_EQ(err->Message(), "failed to save verified transfer chunk: refused");
  EXPECT_EQ(Progress(s, "up"), Strings{R"([{"start":0,"end":199}])"});
  // Still the two records of the first completion: 200-299 is not kept without 300-399.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified WHERE ItemID='up'"), Strings{"2"});
  EXPECT_EQ(s.rows("SELECT CAST(Data AS TEXT) FROM TransferItemMetadata WHERE ItemID='up'"), Strings{"{}"});
  EXPECT_EQ(s.rows("SELECT Progress FROM Uploads"), Strings{"200"});

  // The same trigger refuses the verified range, and the saved range 100-399 is dropped with it
  // although nothing objects to that one.
  err = s.store->SaveDownloadChunkCompletion("d1", "down", {{100, 399}}, {{300, 399}}, 400);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(Progress(s, "down"), Strings{R"([{"start":0,"end":99}])"});
  EXPECT_EQ(s.rows("SELECT Progress FROM Downloads"), Strings{"100"});

  // Ranges whose digest nobody compared are saved, not verified.
  ASSERT_EQ(s.store->SaveUploadChunkCompletion("u1", "up", "collector", {'{', '}'}, {{200, 249}}, 250, false),
            nullptr);
  // 200-249 touches the stored 0-199 and extends it to 0-249; the count of verified records stays
  // at 2 because the last argument is false.
  EXPECT_EQ(Progress(s, "up"), Strings{R"([{"start":0,"end":249}])"});
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified WHERE ItemID='up'"), Strings{"2"});
}

TEST(StoreItems, BatchProgressReportsTheFailedDownloadAndWritesTheOthers) {
  StoreFixture s;
  std::map<TransferPtr, Storage::BatchProgressItems> batch;
  // Keeps the downloads in creation order, so downloads[1] is d2 however the batch map orders its
  // pointers.
  std::vector<DownloadPtr> downloads;
  for (const std::string id : {"d1", "d2"}) {
    ASSERT_EQ(s.saveDownload(id, State::kTransferring), nullptr);
    auto d = TestDownload(id);
    auto item = NewItem(id + "-i", "", id + "-i", "", State::kTransferring, TestTime(0),
                        std::string(kFileKindFile), 50);
    ASSERT_EQ(d->AddItem(item), nullptr);
    // Stored before the progress is added, so the row starts as "[]" and any range found later was
    // written by the batch.
    ASSERT_EQ(s.store->SaveTransferItemInfos(d, {item}), nullptr);
    // Saved progress beyond the size is clipped when it is written.
    ASSERT_EQ(d->AddProgress(item->ID(), {0, 79}), nullptr);
    batch[d][item] = true;
    downloads.push_back(d);
  }
  // Refuses the Downloads row of d2 only; d1 and the item rows of both remain writable.
  ASSERT_EQ(Exec(s.m(),
                 "CREATE TRIGGER refuse BEFORE UPDATE ON Downloads WHEN OLD.TransferID='d2' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);

  auto [downloadErrors, itemErrors] = s.store->UpdateBatchDownloadProgress(batch);
  ASSERT_EQ(downloadErrors.size(), 1u);
  ASSERT_TRUE(downloadErrors.count(downloads[1]));
  EXPECT_EQ(downloadErrors[downloads[1]]->Message(), "failed to update download progress: refused");
  // The failure is reported once, under its download, and not again under the item.
  EXPECT_TRUE(itemErrors.empty());
  // d1 shows 50 and not 80: the range 0-79 is cut at the item's size of 50 bytes, to 0-49.
  EXPECT_EQ(s.rows("SELECT TransferID || '|' || Progress FROM Downloads ORDER BY TransferID"),
            (Strings{"d1|50", "d2|0"}));
  EXPECT_EQ(Progress(s, "d1-i"), Strings{R"([{"start":0,"end":49}])"});
  // The trigger does not guard item rows, yet d2's item stays empty: its ranges are not stored
  // when its download's progress is refused.
  EXPECT_EQ(Progress(s, "d2-i"), Strings{"[]"});
}

TEST(StoreItems, FIFORanksAreReadWhenTheJobRunsAndStoredTogether) {
  StoreFixture s;
  std::map<std::string, TransferPtr> uploads;
  for (const std::string id : {"u1", "u2"}) {
    ASSERT_EQ(s.saveUpload(id), nullptr);
    uploads[id] = TestUpload(id);
  }
  // Ranks are set on the objects in memory after their rows were saved; the store call below takes
  // them from there.
  uploads["u1"]->SetFIFORank(0);
  uploads["u2"]->SetFIFORank(1);
  // An empty map is a success with nothing to write.
  EXPECT_EQ(s.store->SaveUploadFIFORanks({}), nullptr);
  ASSERT_EQ(s.store->SaveUploadFIFORanks(uploads), nullptr);
  EXPECT_EQ(s.rows("SELECT TransferID || ':' || FIFORank FROM Uploads ORDER BY TransferID"),
            (Strings{"u1:0", "u2:1"}));

  ASSERT_EQ(Exec(s.m(),
                 "CREATE TRIGGER refuse BEFORE UPDATE ON Uploads WHEN OLD.TransferID='u2' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);
  uploads["u1"]->SetFIFORank(5);
  uploads["u2"]->SetFIFORank(6);
  auto err = s.store->SaveUploadFIFORanks(uploads);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeUpdate);
  EXPECT_EQ(err->Message(), "failed to update upload fifo rank: refused");
  // u1 keeps 0 instead of 5 although its own row is not refused, since a queue with half of its
  // new ranks would be out of order.
  EXPECT_EQ(s.rows("SELECT TransferID || ':' || FIFORank FROM Uploads ORDER BY TransferID"),
            (Strings{"u1:0", "u2:1"}));

  // The trigger is still in place but watches Uploads only, so the download's rank goes through.
  ASSERT_EQ(s.saveDownload("d1"), nullptr);
  auto d = TestDownload("d1");
  d->SetFIFORank(3);
  ASSERT_EQ(s.store->SaveDownloadFIFORanks({{"d1", d}}), nullptr);
  EXPECT_EQ(s.rows("SELECT FIFORank FROM Downloads"), Strings{"3"});
}

}  // namespace
}  // namespace vusk::transfer
