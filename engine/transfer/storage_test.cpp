/*
 * Checks how stored transfers are read back into records. Some tests write raw rows through the
 * Put helpers, with odd or broken values, and look at the state, totals, errors and log that
 * loading gives. Others build a record in memory, write it with the Write helpers and compare the
 * loaded copy field by field. The rest cover the summary counts, the pause at start, the light
 * start-up reads, the clean-up of dependent rows and the paged listing. A Store gives a test its
 * own migrated database, so rows of one test do not reach another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "engine/transfer/registry.h"
#include "test/temp_dir.h"
#include "test/transfer/storage_test_util.h"

namespace vusk::transfer {
namespace {

using logging::Level;
using storage::testing::TestDatabase;
using testing::Columns;
using testing::Exec;
using testing::Insert;
using testing::kZeroTime;
using testing::Rows;
using Strings = std::vector<std::string>;

constexpr const char* kStart = "2024-02-03 04:05:06.789+01:00";

// The given columns over a full row of defaults.
Columns With(Columns base, const Columns& extra) {
  // A column already in the base is replaced where it stands and a new one is appended, so no name
  // occurs twice in the INSERT. If extra itself repeats a name, the later value wins.
  for (const auto& [name, value] : extra) {
    auto it = std::find_if(base.begin(), base.end(), [&](const auto& c) { return c.first == name; });
    if (it != base.end()) {
      it->second = value;
    } else {
      base.emplace_back(name, value);
    }
  }
  // base was taken by value, so the caller's row is not changed and the result can be passed to
  // With again.
  return base;
}

// Holds just the columns that Uploads and Downloads share. Those added by later migrations, such
// as Properties, Priority and ChunkSize, are left out and so get the defaults of the table unless
// a test names them.
Columns Common(const std::string& id, const std::string& state) {
  return {{"TransferID", id},     {"State", state},     {"Size", 0},        {"Progress", 0},
          {"ErrorCode", 0},       {"ErrorText", ""},    {"Start", kStart},  {"End", kZeroTime},
          {"Name", "name"},       {"Description", "d"}, {"PackageID", "p"}, {"PackageName", "pkg"},
          {"PackageToken", "tok"}};
}

void PutUpload(storage::Manager& m, const std::string& id, const std::string& state,
               const Columns& extra = {}) {
  // The inner call adds the upload's own columns and the outer one applies extra last, so a test
  // can override either the shared or the upload columns.
  Insert(m, "Uploads", With(With(Common(id, state), {{"UploadType", 0}, {"OwnerID", "team"}}), extra));
}

void PutDownload(storage::Manager& m, const std::string& id, const std::string& state,
                 const Columns& extra = {}) {
  // Same layering as for uploads: shared columns, then the download's own, then the overrides of
  // the test. The empty LinkPassword stands for no password.
  Insert(m, "Downloads",
         With(With(Common(id, state), {{"DownloadType", 0},
                                       {"LinkID", "l"},
                                       {"LinkSecret", "s"},
                                       {"LinkPassword", ""},
                                       {"DstFolder", "/dst"}}),
              extra));
}

// One item of a table-driven case. The constructor lets a case give just state and size, as in
// {"paused", 50}; the progress is then the JSON text null, which holds no ranges, and there is no
// error.
struct ItemRow {
  ItemRow(std::string state, int64_t size, std::string progress = "null", int64_t code = 0,
          std::string text = "")
      : state(std::move(state)),
        size(size),
        progress(std::move(progress)),
        code(code),
        text(std::move(text)) {}
  std::string state;
  int64_t size;
  std::string progress;
  int64_t code;
  std::string text;
};

// An item row of defaults with the given columns.
void PutItem(storage::Manager& m, const std::string& id, const std::string& transferID,
             const Columns& extra) {
  // Path is empty and PackagePath is f by default, so a test that puts several items into one
  // transfer has to give them paths of their own.
  Insert(m, "TransferItems",
         With({{"ItemID", id},
               {"TransferID", transferID},
               {"State", "paused"},
               {"Path", ""},
               {"PackagePath", "f"},
               {"FileID", "f"},
               {"ModTime", kStart},
               {"FileKind", "file"},
               {"Size", 1},
               {"ErrorCode", 0},
               {"ErrorText", ""},
               {"Progress", "null"}},
              extra));
}

void PutItems(storage::Manager& m, const std::string& transferID, const std::vector<ItemRow>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    const ItemRow& r = items[i];
    // IDs restart at i0 on each call, and ItemID is the primary key. A second call on the same
    // database would therefore collide, which is why tests with items in several transfers use
    // PutItem with their own IDs.
    std::string id = "i" + std::to_string(i);
    PutItem(m, id, transferID,
            {{"State", r.state},
             {"Path", "/src/" + id},
             {"PackagePath", id},
             {"Size", r.size},
             {"ErrorCode", r.code},
             {"ErrorText", r.text},
             {"Progress", r.progress}});
  }
}

struct Store {
  // Declared before the store so that it is built first and destroyed last; the store works on the
  // manager held here.
  TestDatabase db;
  std::unique_ptr<Storage> store;
  Store() {
    auto [s, err] = NewStorage(*db.manager, db.logger);
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor. After a failure here the test goes on with whatever store it was
    // given.
    EXPECT_EQ(err, nullptr) << base::Message(err);
    store = std::move(s);
  }
  storage::Manager& m() { return *db.manager; }
};

struct WantError {
  std::string message;
  int64_t code;
};

// Loads one transfer per case and checks both the record and its row. With items loaded, size and
// progress are summed from the items and written back: sizes 100 and 50 with saved bytes 0 to 49
// turn a row of 0 and 0 into 150 and 50. Completion is also written to the row, while an error
// taken from an item lives in the record alone.
TEST(Loading, CorrectionsFromItems) {
  struct Case {
    const char* name;
    bool download;
    std::string state;
    // Overrides laid over the default row, so a case names just the columns it is about.
    Columns stored;
    // Stored as i0, i1 and so on in list order, which is why the unreadable second item is called
    // i1 in the last expected message.
    std::vector<ItemRow> items;
    // True loads by ID together with the items. False uses the list loader, which keeps the stored
    // totals and looks no further than for an item row in error: a row with 5 and 2 stays so even
    // though its item has size 10.
    bool loadItems;
    // The state of the record, which can differ from the state in wantRow: an item in error gives
    // kError while the row still says paused.
    State want;
    // None means that Error() must be null. A transfer's own stored error needs both a text and a
    // code other than 0, yet an item row in error is taken even with code 0 and no text.
    std::optional<WantError> wantErr;
    // Skipped items count in neither number: skip 100 beside paused 50 with bytes 0 to 9 saved
    // gives 50 and 10, although the row had stored 150.
    int64_t wantSize, wantProgress;
    std::string wantRow;  // State|Size|Progress of the row afterwards
  } cases[] = {
      {"upload totals come from its items",
       false,
       "paused",
       {{"Size", 0}, {"Progress", 0}},
       {{"paused", 100, R"([{"start":0,"end":49}])"}, {"paused", 50}},
       true,
       State::kPaused,
       std::nullopt,
       150,
       50,
       "paused|150|50"},
      {"upload with every item complete loads idle",
       false,
       "paused",
       {},
       {{"complete", 10, R"([{"start":0,"end":9}])"}, {"complete", 0}},
       true,
       State::kIdle,
       std::nullopt,
       10,
       10,
       "idle|10|10"},
      {"upload in error with every item complete stays in error",
       false,
       "error",
       {{"ErrorCode", 0x50409}, {"ErrorText", "POST finalize package: refused"}},
       {{"complete", 10, R"([{"start":0,"end":9}])"}},
       true,
       State::kError,
       WantError{"POST finalize package: refused", 0x50409},
       10,
       10,
       "error|10|10"},
      {"upload without items keeps its state",
       false,
       "paused",
       {{"Size", 7}, {"Progress", 3}},
       {},
       true,
       State::kPaused,
       std::nullopt,
       0,
       0,
       "paused|0|0"},
      {"complete upload stays complete",
       false,
       "complete",
       {},
       {{"complete", 5, R"([{"start":0,"end":4}])"}},
       true,
       State::kComplete,
       std::nullopt,
       5,
       5,
       "complete|5|5"},
      {"download without items loads complete",
       true,
       "paused",
       {},
       {},
       true,
       State::kComplete,
       std::nullopt,
       0,
       0,
       "complete|0|0"},
      {"skipped download items count in neither total",
       true,
       "paused",
       {{"Size", 150}},
       {{"skip", 100}, {"paused", 50, R"([{"start":0,"end":9}])"}},
       true,
       State::kPaused,
       std::nullopt,
       50,
       10,
       "paused|50|10"},
      {"an item in error puts the transfer in error, not its row",
       false,
       "paused",
       {},
       {{"error", 10, "null", 0x30001, "disk full"}, {"complete", 1, R"([{"start":0,"end":0}])"}},
       true,
       State::kError,
       WantError{"disk full", 0x30001},
       11,
       1,
       "paused|11|1"},
      {"download items in error win over completion",
       true,
       "paused",
       {},
       {{"error", 10, "null", 0x20001, "reset"}},
       true,
       State::kError,
       WantError{"reset", 0x20001},
       10,
       0,
       "paused|10|0"},
      {"without items an error row gives its error as it is",
       false,
       "paused",
       {{"Size", 5}, {"Progress", 2}},
       {{"error", 10, "null", 7, "boom"}},
       false,
       State::kError,
       WantError{"boom", 7},
       5,
       2,
       "paused|5|2"},
      {"without items a download takes an error row with code 0",
       true,
       "complete",
       {},
       {{"error", 1, "null", 0, ""}},
       false,
       State::kError,
       WantError{"", 0},
       0,
       0,
       "complete|0|0"},
      {"without items and no error row nothing changes",
       false,
       "error",
       {{"ErrorCode", 0x40001}, {"ErrorText", "stopped"}},
       {{"paused", 1}},
       false,
       State::kError,
       WantError{"stopped", 0x40001},
       0,
       0,
       "error|0|0"},
      {"a stored error needs its text",
       false,
       "error",
       {{"ErrorCode", 5}, {"ErrorText", ""}},
       {},
       false,
       State::kError,
       std::nullopt,
       0,
       0,
       "error|0|0"},
      {"a stored error needs its code",
       true,
       "error",
       {{"ErrorCode", 0}, {"ErrorText", "x"}},
       {},
       false,
       State::kError,
       std::nullopt,
       0,
       0,
       "error|0|0"},
      // The item whose progress cannot be read is kept, to be sent again.
      {"unreadable item progress counts the item with no progress",
       false,
       "paused",
       {},
       {{"paused", 100, "not json"}, {"paused", 10, R"([{"start":0,"end":9}])"}},
       true,
       State::kPaused,
       std::nullopt,
       110,
       10,
       "paused|110|10"},
      // The item whose state cannot be read keeps the upload from finishing without it.
      {"unreadable item state loads the transfer in error",
       false,
       "paused",
       {},
       {{"complete", 1, R"([{"start":0,"end":0}])"}, {"bogus", 1}},
       true,
       State::kError,
       WantError{"the saved state \"bogus\" of item i1 cannot be read", errors::kCodeQuery},
       2,
       1,
       "paused|2|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database per case, since each one uses the transfer ID t and item IDs from i0.
    Store s;
    if (c.download) {
      PutDownload(s.m(), "t", c.state, c.stored);
    } else {
      PutUpload(s.m(), "t", c.state, c.stored);
    }
    PutItems(s.m(), "t", c.items);

    TransferPtr loaded;
    if (c.download) {
      // The single loader's result is wrapped into a list of one so that both ways share the
      // checks below. Its error is not carried over, so a failed load by ID shows up as a null
      // entry at the later null check.
      auto [list, err] = c.loadItems
                             ? errors::Result<std::vector<DownloadPtr>>({s.store->LoadDownload("t").value})
                             : s.store->LoadDownloads(false);
      ASSERT_EQ(err, nullptr) << base::Message(err);
      ASSERT_EQ(list.size(), 1u);
      loaded = list[0];
    } else {
      // Same wrapping as for downloads; the list loader gives its error directly.
      auto [list, err] = c.loadItems
                             ? errors::Result<std::vector<UploadPtr>>({s.store->LoadUpload("t").value})
                             : s.store->LoadUploads(false);
      ASSERT_EQ(err, nullptr) << base::Message(err);
      ASSERT_EQ(list.size(), 1u);
      loaded = list[0];
    }
    ASSERT_NE(loaded, nullptr);
    // Compared as text so that a mismatch prints the state's name.
    EXPECT_EQ(String(loaded->State()), String(c.want));
    if (c.wantErr) {
      ASSERT_NE(loaded->Error(), nullptr);
      EXPECT_EQ(loaded->Error()->Message(), c.wantErr->message);
      EXPECT_EQ(loaded->Error()->Code(), c.wantErr->code);
    } else {
      EXPECT_EQ(loaded->Error(), nullptr) << base::Message(loaded->Error());
    }
    EXPECT_EQ(loaded->Size(), c.wantSize);
    EXPECT_EQ(loaded->TotalSavedProgress(), c.wantProgress);
    EXPECT_EQ(loaded->TotalTemporaryProgress(), 0);
    // Without items the record holds none, even when an item row has just decided its error.
    EXPECT_EQ(loaded->Items().size(), c.loadItems ? c.items.size() : 0u);
    const char* table = c.download ? "Downloads" : "Uploads";
    // Read after the load, so this sees what loading wrote back and not what the case stored.
    EXPECT_EQ(Rows(s.m(), std::string("SELECT State || '|' || Size || '|' || Progress FROM ") + table),
              Strings{c.wantRow});
  }
}

TEST(Loading, UnreadableItemProgressIsReportedAndStartsOver) {
  Store s;
  PutUpload(s.m(), "u", "paused");
  // This is valid JSON with a start of the wrong type, so it parses as text but not as a list of
  // chunks.
  PutItems(s.m(), "u", {{"paused", 100, "[{\"start\":\"zero\"}]"}});
  auto [upload, err] = s.store->LoadUpload("u");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  auto [item, itemErr] = upload->Item("i0");
  ASSERT_EQ(itemErr, nullptr);
  EXPECT_TRUE(item->SavedProgress().empty());
  // With nothing saved, the missing part is the whole item: 100 bytes, from 0 to 99 inclusive.
  EXPECT_EQ(item->ProgressChunksMissing(0, 99), (std::vector<chunks::Chunk>{{0, 99}}));
  EXPECT_TRUE(s.db.logger->Contains(Level::kWarning, "failed to read the saved progress of item i0"));
}

TEST(Loading, RowsThatCannotBecomeRecords) {
  // Separates two kinds of failure. A row that can be read but holds a bad state or bad properties
  // is an error when loaded by ID, while the list leaves it out with a warning. A row with an
  // unexpected NULL fails the whole list.
  Store s;
  PutUpload(s.m(), "good", "paused");
  PutUpload(s.m(), "weird", "waiting");
  PutUpload(s.m(), "props", "paused", {{"Properties", "{not json"}});
  PutDownload(s.m(), "d", "paused");

  auto [bad, err] = s.store->LoadUpload("weird");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeQuery);
  EXPECT_EQ(err->Message(), "invalid saved transfer state: waiting");
  err = s.store->LoadUpload("props").err;
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeQuery);
  EXPECT_EQ(err->Message().rfind("failed to unmarshal property cache: ", 0), 0u) << err->Message();

  // An ID without a row is an error with the query code, not a null record with no error, so
  // callers can tell it from a successful load.
  for (auto [e, what] : {std::pair{s.store->LoadUpload("nope").err, "upload"},
                         std::pair{s.store->LoadDownload("nope").err, "download"}}) {
    ASSERT_NE(e, nullptr) << what;
    EXPECT_EQ(e->Code(), errors::kCodeQuery);
    EXPECT_EQ(e->Message(), "scan row: sql: no rows in result set");
  }

  auto [uploads, listErr] = s.store->LoadUploads(true);
  ASSERT_EQ(listErr, nullptr);
  // Three uploads are stored, but weird and props are left out, so just good remains.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]->ID(), "good");
  EXPECT_TRUE(s.db.logger->Contains(Level::kWarning,
                                    "failed to parse SQL Upload: invalid saved transfer state: waiting"));

  // A row that cannot be read at all fails the list; LoadAll still gives the other direction.
  ASSERT_EQ(Exec(s.m(), "UPDATE Uploads SET OwnerID=NULL WHERE TransferID='good'"), nullptr);
  auto failed = s.store->LoadUploads(false).err;
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Code(), errors::kCodeQuery);
  EXPECT_EQ(failed->Message().rfind("failed to scan upload row: ", 0), 0u) << failed->Message();
  // LoadAll returns no error of its own: the failed direction comes back empty with a warning in
  // the log, so an empty list alone does not mean that nothing is stored.
  auto [allUploads, allDownloads] = s.store->LoadAll(false);
  EXPECT_TRUE(allUploads.empty());
  ASSERT_EQ(allDownloads.size(), 1u);
  EXPECT_TRUE(s.db.logger->Contains(Level::kWarning, "failed to load uploads: failed to scan upload row: "));

  // An item row that cannot be read fails its transfer's load.
  PutDownload(s.m(), "d2", "paused");
  PutItems(s.m(), "d2", {{"paused", 1}});
  // No WHERE is needed, since the item of d2 is the only item row in this test.
  ASSERT_EQ(Exec(s.m(), "UPDATE TransferItems SET Path=NULL"), nullptr);
  auto itemErr = s.store->LoadDownload("d2").err;
  ASSERT_NE(itemErr, nullptr);
  EXPECT_EQ(itemErr->Message().rfind("scan row: ", 0), 0u) << itemErr->Message();
}

TEST(Loading, StoredProperties) {
  // Three outcomes are told apart: the text null gives no map, an object gives a map with that
  // many entries, and other JSON, plain text or an empty string is an error.
  struct Case {
    std::string text;
    bool ok;
    std::optional<size_t> entries;  // none: no map
  } cases[] = {
      {"null", true, std::nullopt}, {"{}", true, 0},           {R"({"a":1,"b":{"c":[true]}})", true, 2},
      {"[1]", false, std::nullopt}, {"", false, std::nullopt}, {"nope", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts without a value, so an object has to fill it and null has to leave it absent.
    std::optional<PropertyMap> out;
    auto f = unmarshalProperties(c.text, out);
    EXPECT_EQ(f == nullptr, c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(out.has_value(), c.entries.has_value()) << c.text;
    if (out) {
      EXPECT_EQ(out->size(), *c.entries) << c.text;
    }
    // The text must come back exactly, so an absent map is written as null and an empty one as {}.
    // Mixing them up would change what the next load gives.
    EXPECT_EQ(marshalProperties(out).value, c.text == "null" ? "null" : c.text) << c.text;
  }
}

TEST(Loading, SummaryCountsByState) {
  Store s;
  // The counter runs on from uploads to downloads, giving u0 to u6 and then d7 to d13, so the IDs
  // of the two tables never share a number.
  int n = 0;
  for (const char* state : {"complete", "error", "idle", "paused", "paused", "transferring", "skip"}) {
    PutUpload(s.m(), "u" + std::to_string(n++), state);
  }
  for (const char* state : {"complete", "idle", "skip", "paused", "paused", "error", "transferring"}) {
    PutDownload(s.m(), "d" + std::to_string(n++), state);
  }
  auto [summary, err] = s.store->LoadTransfersSummary();
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The 2 is the paused pair and the 7 counts all rows. The state counters add up to 1 + 1 + 1 + 2
  // + 1 = 6, because the skip row has no counter.
  EXPECT_EQ(summary.Uploads, (UploadsSummary{1, 1, 1, 2, 1, 7, 0}));
  // Here the state counters add up to 1 + 1 + 2 + 1 = 5 of 7 rows: two of the stored states are
  // part of the total alone.
  EXPECT_EQ(summary.Downloads, (DownloadsSummary{1, 1, 2, 1, 7, 0}));

  // d7 is a download and u0 an upload, so asking the other table must say no; existence is checked
  // per direction.
  EXPECT_FALSE(s.store->UploadExists("d7").value);
  EXPECT_TRUE(s.store->DownloadExists("d7").value);
  EXPECT_TRUE(s.store->UploadExists("u0").value);
  EXPECT_FALSE(s.store->DownloadExists("u0").value);
}

TEST(Loading, TransferringBecomesPausedAtStart) {
  Store s;
  PutUpload(s.m(), "u1", "transferring");
  PutUpload(s.m(), "u2", "complete");
  PutDownload(s.m(), "d1", "transferring");
  // One item is in transfer and one in error, to show that the pause changes the first and leaves
  // the second as it is.
  PutItems(s.m(), "u1", {{"transferring", 1}, {"error", 1}});
  ASSERT_EQ(s.store->SetTransferringTransfersToPaused(), nullptr);
  EXPECT_EQ(Rows(s.m(), "SELECT TransferID || State FROM Uploads ORDER BY TransferID"),
            (Strings{"u1paused", "u2complete"}));
  EXPECT_EQ(Rows(s.m(), "SELECT State FROM Downloads"), Strings{"paused"});
  EXPECT_EQ(Rows(s.m(), "SELECT State FROM TransferItems ORDER BY ItemID"), (Strings{"paused", "error"}));

  // Only the rows left transferring are visited: the items are found through an index, not read
  // one by one (an agent holds an item row per file of every stored transfer).
  const auto plan =
      testing::QueryPlan(s.m(), "UPDATE TransferItems SET State='paused' WHERE State='transferring'");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_NE(plan[0].find("USING INDEX ix_TransferItems_Transferring"), std::string::npos) << plan[0];
}

// The clean-up runs inside the delete operations' own jobs.
struct CleanupStorage : Storage {
  using Storage::cleanupTransferItemsAndMetadata;
};

// What start-up reads of the stored transfers without loading them: the paused ones to resume
// and the disks of the downloads. Both must give what loading every transfer gave.
TEST(Loading, StartupReadsMatchLoadingEveryTransfer) {
  Store s;
  test::TempDir dir;
  // Folder a has to exist for its downloads to have a disk ID. The folder gone is never made, so
  // d-gone adds nothing to the disk list.
  std::filesystem::create_directories(dir.Join("a"));
  int itemNumber = 0;
  // Numbers run on across all transfers, which keeps item IDs unique in the table.
  auto item = [&](const std::string& transferID, const std::string& state, const std::string& path) {
    PutItem(s.m(), "item-" + std::to_string(itemNumber++), transferID, {{"State", state}, {"Path", path}});
  };
  const std::string onDisk = dir.Join("a/f");
  PutUpload(s.m(), "u-paused", "paused");
  item("u-paused", "paused", "/src/f");
  // The row says paused, but its item in error makes the transfer load in error, so it must not be
  // among those to resume.
  PutUpload(s.m(), "u-item-error", "paused");
  item("u-item-error", "error", "/src/f");
  PutUpload(s.m(), "u-done", "complete");
  PutUpload(s.m(), "u-bad-state", "bogus");
  PutUpload(s.m(), "u-paused-2", "paused");
  PutDownload(s.m(), "d-paused", "paused");
  item("d-paused", "paused", onDisk);
  // An item state that cannot be read is not an error state. With items left unloaded d-paused
  // therefore stays paused, and with items loaded it still has a disk.
  item("d-paused", "bogus", onDisk);
  // Loading with items would find this download complete, but the start-up read is compared with
  // loading without items, where it stays paused. It has no path, so it has no disk either.
  PutDownload(s.m(), "d-no-items", "paused");
  PutDownload(s.m(), "d-done", "complete");
  item("d-done", "complete", onDisk);
  PutDownload(s.m(), "d-item-error", "paused");
  item("d-item-error", "error", onDisk);
  // Its properties cannot be parsed, so loading leaves it out; the disk read must leave it out
  // too, although its item path is fine.
  PutDownload(s.m(), "d-bad-properties", "complete", {{"Properties", "not json"}});
  item("d-bad-properties", "complete", onDisk);
  PutDownload(s.m(), "d-bad-state", "bogus");
  item("d-bad-state", "complete", onDisk);
  PutDownload(s.m(), "d-gone", "complete");
  item("d-gone", "complete", dir.Join("gone/f"));

  auto [paused, err] = s.store->LoadPausedTransferIDs();
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The order is checked as well: IDs come in the order in which the rows were stored.
  EXPECT_EQ(paused.uploads, (Strings{"u-paused", "u-paused-2"}));
  EXPECT_EQ(paused.downloads, (Strings{"d-paused", "d-no-items"}));
  // The full load gives the reference answer. Items are left out, so both ways decide the state
  // from the transfer row and the item rows in error.
  auto [uploads, downloads] = s.store->LoadAll(false);
  Strings pausedUploads, pausedDownloads;
  for (const auto& u : uploads) {
    if (LockedState(*u) == State::kPaused) pausedUploads.push_back(u->ID());
  }
  for (const auto& d : downloads) {
    if (LockedState(*d) == State::kPaused) pausedDownloads.push_back(d->ID());
  }
  EXPECT_EQ(paused.uploads, pausedUploads);
  EXPECT_EQ(paused.downloads, pausedDownloads);

  auto [withItems, loadErr] = s.store->LoadDownloads(true);
  ASSERT_EQ(loadErr, nullptr) << base::Message(loadErr);
  Strings loadedDisks;
  for (const auto& d : withItems) {
    // A download without a disk, by error or by an empty ID, is passed over, as the quick read has
    // to do.
    auto [id, idErr] = d->DiskID();
    if (!idErr && !id.empty()) loadedDisks.push_back(id);
  }
  ASSERT_EQ(loadedDisks.size(), 3u);  // d-paused, d-done, d-item-error
  // The registry takes over the store and leaves s.store null, while the database stays in s.
  // Since registry is declared later it is destroyed first, so the store never outlives its
  // database.
  auto registry = NewManager(std::move(s.store), 0, 0, nullptr, nullptr);
  // The three files lie in the same folder, so the IDs are equal and still listed three times:
  // there is one entry per download, without merging.
  EXPECT_EQ(registry->FetchDownloadDiskIDs(), loadedDisks);
}

TEST(Loading, CleanupRemovesEveryDependentRow) {
  Store s;
  // t1 is to be cleaned; the item of t2 stays as a control that the delete goes by transfer.
  PutItems(s.m(), "t1", {{"paused", 1}});
  PutItem(s.m(), "other", "t2", {{"PackagePath", "x"}, {"FileID", ""}});
  for (const char* item : {"i0", "other"}) {
    // Chunk rows carry an ItemID and no TransferID, so the clean-up can tell whose they are only
    // through the item rows. Deleting the items of t1 first would cut that link.
    Insert(s.m(), "TransferChunksVerified", {{"ItemID", item}, {"ChunkStart", 0}, {"ChunkEnd", 0}});
  }
  Insert(s.m(), "TransferMetadata", {{"TransferID", "t1"}, {"Name", "n"}, {"Data", "x"}});
  Insert(s.m(), "TransferItemMetadata",
         {{"TransferID", "t1"}, {"ItemID", "i0"}, {"Name", "n"}, {"Data", "x"}});
  // The clean-up needs a transaction, so it runs as a job of the manager, and the wait ends before
  // the rows are read. Its error becomes the result of the job.
  auto err = s.m().QueueAndWait([](storage::Tx& tx) -> storage::WorkResult {
    return {CleanupStorage::cleanupTransferItemsAndMetadata(tx, "t1")};
  });
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(Rows(s.m(), "SELECT ItemID FROM TransferItems"), Strings{"other"});
  EXPECT_EQ(Rows(s.m(), "SELECT ItemID FROM TransferChunksVerified"), Strings{"other"});
  EXPECT_TRUE(Rows(s.m(), "SELECT Name FROM TransferMetadata").empty());
  EXPECT_TRUE(Rows(s.m(), "SELECT Name FROM TransferItemMetadata").empty());
}

// The rows of a record as the store keeps them (the writers themselves are the save operations').
Columns RecordColumns(TransferRecord& t) {
  State state = LockedState(t);
  // No error is stored as code 0 with an empty text, the pair that loading reads back as null.
  auto err = t.Error();
  // Covers what uploads and downloads have in common; the callers add their own columns through
  // With. A missing end is written as the zero time and missing properties as the text null, and
  // both load as absent again.
  return {{"TransferID", t.ID()},
          {"State", std::string(String(state))},
          {"Size", t.Size()},
          {"Progress", t.TotalSavedProgress()},
          {"ErrorCode", err ? err->Code() : 0},
          {"ErrorText", err ? err->Message() : ""},
          {"Start", storage::ToValue(t.GetStart())},
          {"End", storage::ToValue(t.GetEnd().value_or(base::Time()))},
          {"Source", t.Source()},
          {"SourceID", t.SourceID()},
          {"TeamspaceID", t.TeamspaceID()},
          {"Properties", marshalProperties(t.Properties()).value},
          {"Priority", t.Priority()},
          {"FIFORank", t.FIFORank()},
          {"ChunkSize", t.ChunkSize()},
          {"Verified", storage::ToValue(t.Verified())}};
}

void WriteItems(storage::Manager& m, TransferRecord& t) {
  for (const ItemPtr& item : t.Items()) {
    State state = LockedState(*item);
    auto err = item->Error();
    // Just the saved ranges go into Progress. Ranges still in flight are left out, so a reloaded
    // item has to send them again.
    Insert(m, "TransferItems",
           {{"ItemID", item->ID()},
            {"TransferID", t.ID()},
            {"State", std::string(String(state))},
            {"Path", item->Path()},
            {"PackagePath", item->PackagePath()},
            {"FileID", item->FileID()},
            {"ModTime", storage::ToValue(item->ModTime())},
            {"FileKind", item->FileKind()},
            {"Size", item->Size()},
            {"ErrorCode", err ? err->Code() : 0},
            {"ErrorText", err ? err->Message() : ""},
            {"Progress", chunks::MarshalChunks(item->SavedProgress())},
            {"Verified", storage::ToValue(item->Verified())}});
  }
}

void WriteUpload(storage::Manager& m, Upload& u) {
  // The two column sets share no name, so With simply joins them here.
  Insert(m, "Uploads",
         With(RecordColumns(u), {{"UploadType", static_cast<int>(u.UploadType())},
                                 {"OwnerID", u.OwnerID()},
                                 {"Name", u.Name()},
                                 {"Description", u.Description()},
                                 {"PackageID", u.PackageID()},
                                 {"PackageName", u.PackageName()},
                                 {"PackageToken", u.PackageToken()}}));
  WriteItems(m, u);
  for (const auto& p : u.ProgressPublishers()) {
    // The publishers are held through a base type, and the columns belong to the PubNub kind. For
    // another kind the assertion leaves this helper, while the calling test goes on and fails at
    // its later checks.
    auto* pub = dynamic_cast<progress::PubNubUploadProgressPublisher*>(p.get());
    ASSERT_NE(pub, nullptr);
    Insert(m, "UploadPubNubProgressPublishers",
           {{"ID", pub->ID},
            {"UploadID", u.ID()},
            {"ChannelName", pub->ChannelName},
            {"AuthKey", pub->AuthKey},
            {"PublishKey", pub->PublishKey},
            {"SubscribeKey", pub->SubscribeKey}});
  }
  for (const auto& d : u.EmptyDirectories()) {
    // Path is the parent folder and Name the empty folder itself, and both are part of the key, so
    // several folders of one parent can be written.
    Insert(
        m, "UploadEmptyDirs",
        {{"UploadID", u.ID()}, {"Path", d.Path}, {"Name", d.Name}, {"ModTime", storage::ToValue(d.ModTime)}});
  }
}

void WriteDownload(storage::Manager& m, Download& d) {
  // An absent link password is stored as an empty text, so an empty password and no password
  // cannot be told apart after loading.
  Insert(m, "Downloads",
         With(RecordColumns(d), {{"Name", d.Name()},
                                 {"Description", d.Description()},
                                 {"DownloadType", static_cast<int>(d.DownloadType())},
                                 {"PackageID", d.PackageID()},
                                 {"PackageName", d.PackageName()},
                                 {"PackageToken", d.PackageToken()},
                                 {"LinkID", d.LinkID()},
                                 {"LinkSecret", d.LinkSecret()},
                                 {"LinkPassword", d.LinkPassword().value_or("")},
                                 {"DstFolder", d.DstFolder()}}));
  WriteItems(m, d);
}

// Compares what both directions have in common, including the items. Fatal checks guard the places
// where the next lines use a pointer; they leave this helper, not the calling test.
void ExpectSameRecord(Transfer& got, Transfer& want) {
  EXPECT_EQ(got.ID(), want.ID());
  EXPECT_EQ(String(LockedState(got)), String(LockedState(want)));
  // Either both have an error or neither has, which makes the access to got.Error() below valid.
  ASSERT_EQ(got.Error() == nullptr, want.Error() == nullptr);
  if (want.Error()) {
    EXPECT_EQ(got.Error()->Message(), want.Error()->Message());
    EXPECT_EQ(got.Error()->Code(), want.Error()->Code());
  }
  EXPECT_EQ(got.Size(), want.Size());
  EXPECT_EQ(got.TotalSavedProgress(), want.TotalSavedProgress());
  EXPECT_EQ(got.TotalTemporaryProgress(), 0);  // in-flight ranges are never stored
  EXPECT_EQ(got.CurrentSpeed(), 0);
  EXPECT_EQ(got.Source(), want.Source());
  EXPECT_EQ(got.SourceID(), want.SourceID());
  EXPECT_EQ(got.TeamspaceID(), want.TeamspaceID());
  EXPECT_EQ(got.Properties(), want.Properties());
  EXPECT_EQ(got.Priority(), want.Priority());
  EXPECT_EQ(got.FIFORank(), want.FIFORank());
  EXPECT_EQ(got.GetStart(), want.GetStart());
  EXPECT_EQ(got.GetEnd(), want.GetEnd());
  // The cast gives access to the chunk size, the verified flag and the item count. On a reference
  // a wrong type throws std::bad_cast instead of giving null.
  auto& g = dynamic_cast<TransferRecord&>(got);
  auto& w = dynamic_cast<TransferRecord&>(want);
  EXPECT_EQ(g.ChunkSize(), w.ChunkSize());
  EXPECT_EQ(g.Verified(), w.Verified());
  // With equal counts, finding each wanted item by its ID also means that the loaded record has no
  // extra ones.
  ASSERT_EQ(g.ItemCount(), w.ItemCount());
  for (const ItemPtr& wi : want.Items()) {
    SCOPED_TRACE(wi->ID());
    auto [gi, err] = got.Item(wi->ID());
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(LockedState(*gi), LockedState(*wi));
    EXPECT_EQ(gi->Path(), wi->Path());
    EXPECT_EQ(gi->PackagePath(), wi->PackagePath());
    EXPECT_EQ(gi->FileID(), wi->FileID());
    EXPECT_EQ(gi->ModTime(), wi->ModTime());
    EXPECT_EQ(gi->FileKind(), wi->FileKind());
    EXPECT_EQ(gi->Verified(), wi->Verified());
    EXPECT_EQ(gi->Size(), wi->Size());
    EXPECT_EQ(gi->SavedProgress(), wi->SavedProgress());
    EXPECT_TRUE(gi->TemporaryProgress().empty());
    ASSERT_EQ(gi->Error() == nullptr, wi->Error() == nullptr);
    if (wi->Error()) {
      EXPECT_EQ(gi->Error()->Message(), wi->Error()->Message());
      EXPECT_EQ(gi->Error()->Code(), wi->Error()->Code());
    }
  }
}

TEST(Loading, UploadWrittenAndReloaded) {
  Store s;
  // One plain text and one nested list with an object and a null inside, so the properties have to
  // survive as JSON of any depth.
  PropertyMap props{{"k", jsonmodel::Any::Parse("\"v\"").value},
                    {"n", jsonmodel::Any::Parse("[1,{\"a\":null}]").value}};
  auto upload = newTeamUpload({.uploadID = "8f0c2a47-6b1e-4c55-9f0a-1d2e3f4a5b6c",
                               .teamID = "team-1",
                               .teamspaceID = "space-1",
                               .packageID = "pkg-1",
                               .packageName = "Package",
                               .packageToken = "token",
                               .description = "desc",
                               .progressPublishers = {progress::NewPubNubUploadProgressPublisher(
                                                          "pub-1", "chan-1", "auth-1", "p-1", "s-1"),
                                                      progress::NewPubNubUploadProgressPublisher(
                                                          "pub-2", "chan-2", "auth-2", "p-2", "s-2")},
                               .source = "team_upload_automation",
                               .sourceID = "auto-1",
                               .priority = 5,
                               .chunkSize = 1 << 20,
                               .properties = props},
                              "name");
  {
    // The state is set while the guard is held, and the block ends the guard before the setters
    // below run.
    StateGuard guard = upload->GuardState();
    upload->SetState(State::kPaused);
  }
  // The upload is paused and has an error all the same: the stored error must come back without
  // turning the state into error.
  upload->SetError(errors::New("link went away", 0x20010));
  // Nanoseconds and an offset of minus five hours check that the stored time text loses neither.
  upload->SetEnd(base::Time::Unix(1700000000, 123456789, -5 * 3600));
  upload->SetFIFORank(2);
  upload->SetVerified(true);
  auto file = NewItem("item-1", "/src/dir/a.bin", "dir/a.bin", "file-1", State::kPaused,
                      base::Time::Unix(1600000000, 5, 3600), "file", 1000);
  auto dir = NewItem("item-2", "/src/dir", "dir", "", State::kComplete, base::Time::Unix(1600000001),
                     "directory", 0);
  // Items go in before their progress, which is added by item ID.
  ASSERT_EQ(upload->AddItem(file), nullptr);
  ASSERT_EQ(upload->AddItem(dir), nullptr);
  ASSERT_EQ(upload->AddProgress("item-1", {0, 99}), nullptr);
  // Bytes 0 to 99 and 500 to 599 make two ranges with a gap, 200 bytes saved in all. They have to
  // come back as two chunks and not as one.
  ASSERT_EQ(upload->AddProgress("item-1", {500, 599}), nullptr);
  // This range would join the first saved one, but it is temporary and not written, so the loaded
  // total stays at 200.
  ASSERT_EQ(upload->AddTemporaryProgress("item-1", {100, 199}), nullptr);
  file->SetVerified(true);
  // The item has an error but its state is paused. An item puts its transfer in error by its
  // state, so the upload still loads as paused.
  file->SetError(errors::New("checksum mismatch", 0x40030));
  upload->AddEmptyDirectory("dir", "empty", base::Time::Unix(1600000002, 0, 7200));
  // An empty parent path is a folder at the top of the upload and must load as such.
  upload->AddEmptyDirectory("", "top", base::Time::Unix(1600000003));
  WriteUpload(s.m(), *upload);

  auto [loaded, err] = s.store->LoadUpload(upload->ID());
  ASSERT_EQ(err, nullptr) << base::Message(err);
  ExpectSameRecord(*loaded, *upload);
  // From here on come the upload's own fields, which the shared comparison does not see.
  EXPECT_EQ(loaded->UploadType(), upload->UploadType());
  EXPECT_EQ(loaded->OwnerID(), "team-1");
  EXPECT_EQ(loaded->Name(), "name");
  EXPECT_EQ(loaded->Description(), "desc");
  EXPECT_EQ(loaded->PackageID(), "pkg-1");
  EXPECT_EQ(loaded->PackageName(), "Package");
  EXPECT_EQ(loaded->PackageToken(), "token");
  EXPECT_EQ(loaded->EmptyDirectories(), upload->EmptyDirectories());
  auto pubs = loaded->ProgressPublishers();
  ASSERT_EQ(pubs.size(), 2u);
  std::vector<std::string> seen;
  for (const auto& p : pubs) {
    auto* pub = dynamic_cast<progress::PubNubUploadProgressPublisher*>(p.get());
    ASSERT_NE(pub, nullptr);
    seen.push_back(pub->ID + pub->ChannelName + pub->AuthKey + pub->PublishKey + pub->SubscribeKey);
  }
  // Sorted so that the check does not depend on the order in which the publisher rows are read.
  // Each string joins all five fields, so a swap between the two publishers would show.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Strings{"pub-1chan-1auth-1p-1s-1", "pub-2chan-2auth-2p-2s-2"}));
  // The path index holds local paths.
  EXPECT_EQ(loaded->ItemByPath("/src/dir").value->ID(), "item-2");
  // Digits only: the column's affinity keeps the number, not the text.
  ASSERT_EQ(Exec(s.m(), "UPDATE TransferItems SET FileID=? WHERE ItemID='item-1'", {"0123"}), nullptr);
  // 0123 comes back as 123, so a file ID made of digits alone loses its leading zeros in this
  // column.
  EXPECT_EQ(s.store->LoadUpload(upload->ID()).value->Item("item-1").value->FileID(), "123");
}

TEST(Loading, DownloadWrittenAndReloaded) {
  Store s;
  auto download = newDownload({.id = "3c9d1e2f-0a4b-4c6d-8e7f-9a0b1c2d3e4f",
                               .packageID = "pkg-2",
                               .packageName = "Shared",
                               .packageToken = "ptok",
                               .name = "Shared",
                               .description = "notes",
                               .dstFolder = "/home/me/Downloads/Shared",
                               .linkID = "link-1",
                               .linkSecret = "secret-1",
                               .linkPassword = "pw",
                               .createPackageFolder = true,
                               .downloadType = DownloadType::kAutomationDownload,
                               .source = "portal_download_automation",
                               .sourceID = "auto-2",
                               .teamspaceID = "space-2",
                               .priority = -1,
                               .chunkSize = 5 << 20});
  // Rank 0 differs from the column default of -1, so the value has to come from the row.
  download->SetFIFORank(0);
  // The local path is empty, as for the other two items, so the record has to find them by package
  // path.
  auto file = NewItem("f", "", "a/file.bin", "fid", State::kPaused, base::Time::Unix(1650000000, 999, 0),
                      "file", 300);
  auto meta =
      NewItem("m", "", "a/meta.json", "mid", State::kComplete, base::Time::Unix(1650000001), "metadata", 10);
  // Its 5000 bytes must not reach the total, before saving or after loading.
  auto skipped =
      NewItem("s", "", "b/skip.bin", "sid", State::kSkip, base::Time::Unix(1650000002), "file", 5000);
  for (const auto& item : {file, meta, skipped}) ASSERT_EQ(download->AddItem(item), nullptr);
  ASSERT_EQ(download->AddProgress("f", {0, 99}), nullptr);
  // Bytes 0 to 9 cover all 10 of the metadata file, in line with its complete state; together with
  // f the saved progress is 100 + 10 = 110.
  ASSERT_EQ(download->AddProgress("m", {0, 9}), nullptr);
  WriteDownload(s.m(), *download);

  auto [loaded, err] = s.store->LoadDownload(download->ID());
  ASSERT_EQ(err, nullptr) << base::Message(err);
  ExpectSameRecord(*loaded, *download);
  // 300 for the file and 10 for the metadata; the skipped item is left out.
  EXPECT_EQ(loaded->Size(), 310);
  EXPECT_EQ(loaded->DownloadType(), DownloadType::kAutomationDownload);
  EXPECT_EQ(loaded->Name(), "Shared");
  EXPECT_EQ(loaded->Description(), "notes");
  EXPECT_EQ(loaded->DstFolder(), "/home/me/Downloads/Shared");
  EXPECT_EQ(loaded->PackageID(), "pkg-2");
  EXPECT_EQ(loaded->PackageName(), "Shared");
  EXPECT_EQ(loaded->PackageToken(), "ptok");
  EXPECT_EQ(loaded->LinkID(), "link-1");
  EXPECT_EQ(loaded->LinkSecret(), "secret-1");
  EXPECT_EQ(loaded->LinkPassword(), std::optional<std::string>("pw"));
  // No column keeps the package-folder choice.
  EXPECT_FALSE(loaded->CreatePackageFolder());
  // Files without a local path are found under their package paths.
  EXPECT_EQ(loaded->ItemByPath("a/file.bin").value->ID(), "f");
  EXPECT_EQ(loaded->ItemByPath("a/meta.json").value->ID(), "m");

  // No password and no end: both absent again.
  ASSERT_EQ(Exec(s.m(), "UPDATE Downloads SET LinkPassword=''"), nullptr);
  auto again = s.store->LoadDownload(download->ID()).value;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->LinkPassword(), std::nullopt);
  // The end was never set, so the row holds the zero time, which is read as no end.
  EXPECT_EQ(again->GetEnd(), std::nullopt);
}

// The listing hands each row's texts to the transfer it makes: what it lists, from both tables
// together or from one, with items or without, must be what was written.
TEST(Loading, ListedTransfersAreWhatWasWritten) {
  Store s;
  // Each text carries its field's name and a u or d at the end, so a value put into the wrong
  // field or the wrong transfer cannot match by chance.
  auto upload = newTeamUpload({.uploadID = "u-1",
                               .teamID = "owner-u",
                               .teamspaceID = "space-u",
                               .packageID = "pkg-u",
                               .packageName = "package-u",
                               .packageToken = "token-u",
                               .description = "description-u",
                               .source = "source-u",
                               .sourceID = "source-id-u",
                               .priority = 3,
                               .chunkSize = 1 << 20,
                               .properties = PropertyMap{{"k", jsonmodel::Any::Parse("[1]").value}}},
                              "name-u");
  upload->SetError(errors::New("upload failed", 0x20010));
  ASSERT_EQ(upload->AddItem(NewItem("u-item", "/src/u.bin", "u.bin", "fid-u", State::kPaused,
                                    base::Time::Unix(1600000000), "file", 10)),
            nullptr);
  auto download = newDownload({.id = "d-1",
                               .packageID = "pkg-d",
                               .packageName = "package-d",
                               .packageToken = "token-d",
                               .name = "name-d",
                               .description = "description-d",
                               .dstFolder = "/dst/d",
                               .linkID = "link-d",
                               .linkSecret = "secret-d",
                               .linkPassword = "password-d",
                               .source = "source-d",
                               .sourceID = "source-id-d",
                               .teamspaceID = "space-d",
                               .chunkSize = 1 << 20});
  // One item per transfer, of 10 and 20 bytes, so that a listing with items attached to the wrong
  // transfer would differ in ID and size.
  ASSERT_EQ(download->AddItem(NewItem("d-item", "", "d.bin", "fid-d", State::kPaused,
                                      base::Time::Unix(1600000001), "file", 20)),
            nullptr);
  WriteUpload(s.m(), *upload);
  WriteDownload(s.m(), *download);
  const UploadPtr& u = upload;
  const DownloadPtr& d = download;

  // An empty filter lists both tables together, and the others list one each. With items on and
  // off this makes six listings of the same two rows.
  for (const char* type : {"", "upload", "download"}) {
    for (bool items : {false, true}) {
      SCOPED_TRACE(std::string(type) + (items ? ", with items" : ""));
      auto [page, err] = s.store->LoadPaginatedTransfers(
          {.transferTypeFilter = type, .sortField = "Start", .loadTransferItems = items});
      ASSERT_EQ(err, nullptr) << base::Message(err);
      // Two transfers without a filter and one with it.
      ASSERT_EQ(page.Transfers.size(), std::string(type).empty() ? 2u : 1u);
      for (const TransferPtr& t : page.Transfers) {
        // Compared in full just when items were loaded, since the item counts would differ
        // otherwise. The cast to the base gives both branches of the choice one type.
        if (items) ExpectSameRecord(*t, t->ID() == "u-1" ? static_cast<Transfer&>(*u) : *d);
        // Checked in both modes, so the texts are also covered when the full comparison is passed
        // over.
        EXPECT_EQ(t->Source(), t->ID() == "u-1" ? "source-u" : "source-d");
        EXPECT_EQ(t->SourceID(), t->ID() == "u-1" ? "source-id-u" : "source-id-d");
        EXPECT_EQ(t->TeamspaceID(), t->ID() == "u-1" ? "space-u" : "space-d");
        EXPECT_EQ(t->Properties(), t->ID() == "u-1" ? u->Properties() : d->Properties());
        // The concrete type tells the direction: what is not an upload has to be a download, and
        // the assertion below fails on anything else.
        if (auto* lu = dynamic_cast<Upload*>(t.get())) {
          EXPECT_EQ(std::make_tuple(lu->OwnerID(), lu->Name(), lu->Description(), lu->PackageID(),
                                    lu->PackageName(), lu->PackageToken()),
                    std::make_tuple(u->OwnerID(), u->Name(), u->Description(), u->PackageID(),
                                    u->PackageName(), u->PackageToken()));
        } else {
          auto* ld = dynamic_cast<Download*>(t.get());
          ASSERT_NE(ld, nullptr);
          // Nine fields are compared as one tuple. LinkPassword is optional, so a present password
          // and an absent one differ here too.
          EXPECT_EQ(
              std::make_tuple(ld->Name(), ld->Description(), ld->DstFolder(), ld->PackageID(),
                              ld->PackageName(), ld->PackageToken(), ld->LinkID(), ld->LinkSecret(),
                              ld->LinkPassword()),
              std::make_tuple(d->Name(), d->Description(), d->DstFolder(), d->PackageID(), d->PackageName(),
                              d->PackageToken(), d->LinkID(), d->LinkSecret(), d->LinkPassword()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace vusk::transfer
