/*
 * Tests the transfer store by writing through its public methods and then reading the raw rows
 * with SQL, so a save is judged by what lands in the tables as well as by what a load returns.
 * Helpers build uploads with fixed values, count the rows a transfer owns and turn the event
 * stream's text into comparable lines. Rows live in a StoreFixture made anew by each test, while
 * the event hub is reached through a static call and outlives them. The tests that follow events
 * therefore subscribe before their first write and use ids of their own.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/progress/publisher.h"
#include "pkg/events/hub.h"
#include "test/transfer/store_test_fixture.h"

namespace vusk::transfer {
namespace {

using testing::Exec;
using testing::Insert;
using testing::kZeroTime;
using testing::StoreFixture;
using testing::TestTime;
using Strings = std::vector<std::string>;

// A publisher that is not the PubNub one. SaveUpload puts it in the list so that the tests can see
// what the store does with a kind it has no table for.
class OtherPublisher final : public progress::Publisher {
 public:
  base::FailurePtr Publish(const progress::ProgressStats&) override { return nullptr; }
};

// Takes the parsed value straight away, so json has to be well formed. The map it returns has the
// single entry key.
PropertyMap Props(const std::string& key, const std::string& json) {
  return PropertyMap{{key, jsonmodel::Any::Parse(json).value}};
}

// Saves an upload whose fields are fixed apart from the arguments. No end is given, and an error
// is recorded whatever the state. The publisher id is the same on each call, so a second save
// under any upload id meets the row of the first unless that row was renamed, as FullUpload does.
errors::ErrorPtr SaveUpload(StoreFixture& s, const std::string& id, State state, const std::string& channel,
                            const std::vector<EmptyDirectory>& dirs = {}) {
  std::vector<std::shared_ptr<progress::Publisher>> publishers = {
      progress::NewPubNubUploadProgressPublisher("pub-1", channel, "auth", "pk", "sk"),
      std::make_shared<OtherPublisher>()};
  return s.store->SaveUploadInfo({.uploadID = id,
                                  .state = state,
                                  .uploadErr = errors::New("quota reached", 0x50403),
                                  .start = TestTime(1),
                                  .uploadType = UploadType::kPortalUpload,
                                  .ownerID = "portal-1",
                                  .teamspaceID = "space-1",
                                  .name = "name",
                                  .description = "desc",
                                  .packageID = "pkg",
                                  .packageName = "Package",
                                  .packageToken = "tok",
                                  .progressPublishers = publishers,
                                  .emptyDirs = dirs,
                                  .source = "team_upload_automation",
                                  .sourceID = "auto-1",
                                  .priority = 7,
                                  .fifoRank = 3,
                                  .chunkSize = 2048,
                                  .verified = true,
                                  .properties = Props("k", R"({"b":2,"a":"<x>"})")});
}

TEST(StoreSave, UploadRowWithPublishersAndEmptyDirectoriesLoadsBack) {
  StoreFixture s;
  // One directory sits at the root with an empty path and one is nested. The second time has 500
  // nanoseconds, so a column that kept only milliseconds would fail the comparison after the load.
  const std::vector<EmptyDirectory> dirs = {{"", "top", TestTime(2)}, {"a/b", "leaf", TestTime(3, 500)}};
  ASSERT_EQ(SaveUpload(s, "u1", State::kError, "chan-1", dirs), nullptr);

  // Only the PubNub publisher is stored; an absent end is the zero time; properties are a blob.
  EXPECT_EQ(
      s.rows("SELECT ID || '|' || ChannelName || '|' || AuthKey || '|' || PublishKey || '|' || SubscribeKey "
             "FROM UploadPubNubProgressPublishers WHERE UploadID='u1'"),
      Strings{"pub-1|chan-1|auth|pk|sk"});
  // Size and Progress are not part of the save and start at 0. typeof asks SQLite for the storage
  // class of the value itself, which can differ from the declared column type.
  EXPECT_EQ(
      s.rows("SELECT Size || '|' || Progress || '|' || End || '|' || typeof(Properties) || '|' || FIFORank "
             "FROM Uploads"),
      Strings{std::string("0|0|") + kZeroTime + "|blob|3"});

  auto [u, err] = s.store->LoadUpload("u1");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(LockedState(*u), State::kError);
  // Stops the test here on null, since the next lines dereference the error.
  ASSERT_NE(u->Error(), nullptr);
  EXPECT_EQ(u->Error()->Code(), 0x50403);
  EXPECT_EQ(u->Error()->Message(), "quota reached");
  EXPECT_EQ(u->GetStart(), TestTime(1));
  // The zero time in the End column comes back as no value, not as a date.
  EXPECT_FALSE(u->GetEnd().has_value());
  EXPECT_EQ(u->UploadType(), UploadType::kPortalUpload);
  EXPECT_EQ(u->OwnerID(), "portal-1");
  EXPECT_EQ(u->TeamspaceID(), "space-1");
  EXPECT_EQ(u->Source(), "team_upload_automation");
  EXPECT_EQ(u->SourceID(), "auto-1");
  EXPECT_EQ(u->Priority(), 7);
  EXPECT_EQ(u->FIFORank(), 3);
  EXPECT_EQ(u->ChunkSize(), 2048);
  EXPECT_TRUE(u->Verified());
  // The keys were saved as b, a and are compared as a, b, so equality must not depend on key
  // order. The angle brackets must come back as they went in, though some JSON writers escape
  // them.
  EXPECT_EQ(u->Properties(), Props("k", R"({"a":"<x>","b":2})"));
  EXPECT_EQ(u->EmptyDirectories(), dirs);
  ASSERT_EQ(u->ProgressPublishers().size(), 1u);
  // The list holds base pointers. The cast gives null if the row was loaded as another type, which
  // is checked before ChannelName is read.
  auto pubnub =
      std::dynamic_pointer_cast<progress::PubNubUploadProgressPublisher>(u->ProgressPublishers()[0]);
  ASSERT_NE(pubnub, nullptr);
  EXPECT_EQ(pubnub->ChannelName, "chan-1");
}

TEST(StoreSave, SavingAnUploadAgainReplacesItsRowAndPublishersByID) {
  StoreFixture s;
  ASSERT_EQ(SaveUpload(s, "u1", State::kPaused, "chan-1"), nullptr);
  // A second publisher of the same upload, put in behind the store's back under an id that
  // SaveUpload does not use. It tells replacing by id apart from clearing all of the upload's
  // publishers first.
  Insert(s.m(), "UploadPubNubProgressPublishers",
         {{"ID", "pub-0"},
          {"UploadID", "u1"},
          {"ChannelName", "old"},
          {"AuthKey", ""},
          {"PublishKey", ""},
          {"SubscribeKey", ""}});
  // Gives both columns values other than 0, so that the save below can be seen to reset them.
  ASSERT_EQ(s.store->UpdateUploadSize("u1", 500), nullptr);
  ASSERT_EQ(s.store->UpdateUploadProgress("u1", 100), nullptr);

  ASSERT_EQ(SaveUpload(s, "u1", State::kComplete, "chan-2"), nullptr);
  // The query has no WHERE, so a second row for u1 would show up as a second string. 500 and 100
  // are back to 0: a save writes the whole row anew and does not merge with the old one.
  EXPECT_EQ(s.rows("SELECT State || '|' || Size || '|' || Progress FROM Uploads"), Strings{"complete|0|0"});
  // pub-1 was overwritten with the new channel, and pub-0, which the save did not mention, is left
  // alone.
  EXPECT_EQ(s.rows("SELECT ID || '|' || ChannelName FROM UploadPubNubProgressPublishers ORDER BY ID"),
            (Strings{"pub-0|old", "pub-1|chan-2"}));
}

TEST(StoreSave, DownloadRowWithoutPasswordLoadsBack) {
  StoreFixture s;
  // Leaves out the link password, the error and the properties, to show what each of them becomes
  // in the row.
  ASSERT_EQ(s.store->SaveDownloadInfo({.transferID = "d1",
                                       .start = TestTime(1),
                                       .end = TestTime(9),
                                       .name = "pkg folder",
                                       .description = "desc",
                                       .downloadType = DownloadType::kAutomationDownload,
                                       .packageID = "pkg",
                                       .packageName = "Package",
                                       .packageToken = "tok",
                                       .linkID = "link-1",
                                       .linkSecret = "secret",
                                       .dstFolder = "/dst/pkg folder",
                                       .source = "portal_download_automation",
                                       .sourceID = "auto-2",
                                       .teamspaceID = "space",
                                       .priority = 2,
                                       .chunkSize = 4096}),
            nullptr);
  // In SQLite joining with NULL gives NULL, so this text also proves that no column here is NULL.
  // The absent password is an empty string, no error is code 0 with empty text, and unset
  // properties are the JSON word null.
  EXPECT_EQ(
      s.rows("SELECT LinkPassword || '|' || ErrorCode || '|' || ErrorText || '|' || Properties || '|' || "
             "Size || '|' || Progress FROM Downloads"),
      Strings{"|0||null|0|0"});

  auto [d, err] = s.store->LoadDownload("d1");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The empty string in the column is read back as no password.
  EXPECT_EQ(d->LinkPassword(), std::nullopt);
  EXPECT_EQ(d->LinkID(), "link-1");
  EXPECT_EQ(d->LinkSecret(), "secret");
  EXPECT_EQ(d->DstFolder(), "/dst/pkg folder");
  EXPECT_EQ(d->DownloadType(), DownloadType::kAutomationDownload);
  EXPECT_EQ(d->GetEnd(), TestTime(9));
  EXPECT_EQ(d->Error(), nullptr);
  EXPECT_EQ(d->ChunkSize(), 4096);

  // The counterpart of d1: a password is given, and the properties are an empty map instead of
  // being unset.
  ASSERT_EQ(s.store->SaveDownloadInfo({.transferID = "d2",
                                       .start = TestTime(1),
                                       .name = "n",
                                       .packageID = "p",
                                       .packageName = "P",
                                       .packageToken = "t",
                                       .linkID = "l",
                                       .linkSecret = "s",
                                       .linkPassword = "pw",
                                       .dstFolder = "/dst",
                                       .chunkSize = 1,
                                       .properties = PropertyMap{}}),
            nullptr);
  // An empty map is stored as {} and unset properties as null, so the two stay distinct in the
  // table.
  EXPECT_EQ(s.rows("SELECT LinkPassword || '|' || Properties FROM Downloads WHERE TransferID='d2'"),
            Strings{"pw|{}"});
}

// Runs one update per case and reads back the column it should have changed. The cases share a
// store and run in the order listed, so a later case sees the values left by earlier ones.
TEST(StoreSave, SingleColumnUpdates) {
  StoreFixture s;
  // Leaves one row in each table, which is why the selects below need no WHERE. The upload starts
  // with rank 3, so the -1 expected after an error is a real change.
  ASSERT_EQ(SaveUpload(s, "u1", State::kPaused, "c"), nullptr);
  ASSERT_EQ(s.saveDownload("d1", State::kPaused, 4), nullptr);
  // The code is stored in decimal: 0x30002 is 3 * 65536 + 2 = 196610, the number expected in
  // ErrorCode below.
  auto failure = errors::New("no space left", 0x30002);
  struct Case {
    const char* name;
    // Gets the store as an argument, so most cases capture nothing. The two error cases capture
    // failure by reference, which outlives the loop.
    std::function<errors::ErrorPtr(Storage&)> update;
    const char* select;
    // The only row the select may return. The last case expects complete because the download
    // state case set it earlier, so moving either one changes the result.
    std::string want;
  } cases[] = {
      {"upload token", [](Storage& st) { return st.UpdateUploadPackageToken("u1", "tok2"); },
       "SELECT PackageToken FROM Uploads", "tok2"},
      {"upload state", [](Storage& st) { return st.UpdateUploadState("u1", State::kIdle); },
       "SELECT State FROM Uploads", "idle"},
      {"upload end", [](Storage& st) { return st.UpdateUploadEnd("u1", TestTime(5, 250000000)); },
       "SELECT End FROM Uploads", "2024-03-04 05:06:05.25+00:00"},
      {"upload end cleared", [](Storage& st) { return st.UpdateUploadEnd("u1", std::nullopt); },
       "SELECT End FROM Uploads", kZeroTime},
      {"upload size", [](Storage& st) { return st.UpdateUploadSize("u1", 1LL << 40); },
       "SELECT Size FROM Uploads", "1099511627776"},
      {"upload priority", [](Storage& st) { return st.UpdateUploadPriority("u1", -3); },
       "SELECT Priority FROM Uploads", "-3"},
      {"upload progress", [](Storage& st) { return st.UpdateUploadProgress("u1", 77); },
       "SELECT Progress FROM Uploads", "77"},
      {"upload error", [&](Storage& st) { return st.UpdateUploadError("u1", failure); },
       "SELECT ErrorCode || '|' || ErrorText || '|' || FIFORank FROM Uploads", "196610|no space left|-1"},
      {"upload error cleared still unranks", [](Storage& st) { return st.UpdateUploadError("u1", nullptr); },
       "SELECT ErrorCode || '|' || ErrorText || '|' || FIFORank FROM Uploads", "0||-1"},
      {"download token", [](Storage& st) { return st.UpdateDownloadPackageToken("d1", "tok3"); },
       "SELECT PackageToken FROM Downloads", "tok3"},
      {"download state", [](Storage& st) { return st.UpdateDownloadState("d1", State::kComplete); },
       "SELECT State FROM Downloads", "complete"},
      {"download end", [](Storage& st) { return st.UpdateDownloadEnd("d1", TestTime(7)); },
       "SELECT End FROM Downloads", "2024-03-04 05:06:07+00:00"},
      {"download size", [](Storage& st) { return st.UpdateDownloadSize("d1", 12); },
       "SELECT Size FROM Downloads", "12"},
      {"download priority", [](Storage& st) { return st.UpdateDownloadPriority("d1", 9); },
       "SELECT Priority FROM Downloads", "9"},
      {"download progress", [](Storage& st) { return st.UpdateDownloadProgress("d1", 11); },
       "SELECT Progress FROM Downloads", "11"},
      {"download error", [&](Storage& st) { return st.UpdateDownloadError("d1", failure); },
       "SELECT ErrorCode || '|' || ErrorText || '|' || FIFORank FROM Downloads", "196610|no space left|-1"},
      {"an id without a row changes nothing",
       [](Storage& st) { return st.UpdateDownloadState("missing", State::kError); },
       "SELECT State FROM Downloads", "complete"},
  };
  // Uses EXPECT, so one failing case is reported by its name and the others still run. An update
  // that matches no row counts as success, as the case with the id missing shows.
  for (const Case& c : cases) {
    EXPECT_EQ(c.update(*s.store), nullptr) << c.name;
    EXPECT_EQ(s.rows(c.select), Strings{c.want}) << c.name;
  }
}

TEST(StoreSave, UpdateFailureCarriesItsMessageAndCode) {
  StoreFixture s;
  // Takes the table away, so that the update fails in SQLite itself and not in a check made before
  // it.
  ASSERT_EQ(Exec(s.m(), "DROP TABLE Downloads"), nullptr);
  auto err = s.store->UpdateDownloadPriority("d1", 1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeUpdate);
  // The store's own words come first, then a colon and SQLite's text, so the cause is kept.
  EXPECT_EQ(err->Message(), "failed to update db download priority: no such table: Downloads");
}

// A scan's items, empty directories and size are stored together: a failure at any step stores
// none of them, so a restart never finds items without the folders or the size beside them.
TEST(StoreSave, AScanIsStoredWholeOrNotAtAll) {
  // One way for the save to go: what is put in its path, and whether the scan should end up
  // stored.
  struct Case {
    std::string name;
    std::string sabotage;  // SQL run before the save; empty for none
    bool stored;
  };
  // The second case plants i2 under another transfer; it still collides, because an item id may
  // occur only once in the whole table. The trigger of the third fires only for statements that
  // set Size, so the items and directories can be written and the size alone is refused.
  const std::vector<Case> cases = {
      {"saved", "", true},
      {"an item already stored", "INSERT INTO TransferItems (TransferID, ItemID) VALUES ('other', 'i2')",
       false},
      {"the size refused",
       "CREATE TRIGGER NoSize BEFORE UPDATE OF Size ON Uploads BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop, so a planted row or trigger does not reach the next case.
    StoreFixture s;
    ASSERT_EQ(s.saveUpload("u1"), nullptr);
    if (!c.sabotage.empty()) {
      ASSERT_EQ(Exec(s.m(), c.sabotage), nullptr);
    }
    // An object in memory that shares only its id with the row saved above. The empty directory is
    // added to it alone, so it reaches the table through SaveUploadScan or not at all.
    auto upload = testing::TestUpload("u1");
    upload->AddEmptyDirectory("Shoot", "Empty", TestTime(4));
    const std::vector<ItemPtr> items = {testing::TestItem("i1", 100), testing::TestItem("i2", 20)};
    auto err = s.store->SaveUploadScan(upload, items, 120);
    EXPECT_EQ(err == nullptr, c.stored) << base::Message(err);
    // Counts only the items of u1, since the second case has a row that belongs to another
    // transfer. Finding 0 there also covers i1, which collides with nothing itself.
    EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferItems WHERE TransferID='u1'"),
              Strings{c.stored ? "2" : "0"});
    EXPECT_EQ(s.rows("SELECT Path || '/' || Name FROM UploadEmptyDirs"),
              c.stored ? Strings{"Shoot/Empty"} : Strings{});
    // 120 is the size passed in, the sum of 100 and 20. After a failure the row keeps the 0 it was
    // saved with.
    EXPECT_EQ(s.rows("SELECT Size FROM Uploads"), Strings{c.stored ? "120" : "0"});
  }
}

// Every row that belongs to a transfer, as table:count.
Strings Dependents(StoreFixture& s, const std::string& id) {
  Strings out;
  // The tables name the owner's column differently, so each is paired with its own. The order here
  // is the order of the result, and AllDependents and NoDependents have to list the tables in the
  // same order.
  for (const auto& [table, column] :
       std::vector<std::pair<std::string, std::string>>{{"Uploads", "TransferID"},
                                                        {"Downloads", "TransferID"},
                                                        {"UploadEmptyDirs", "UploadID"},
                                                        {"UploadPubNubProgressPublishers", "UploadID"},
                                                        {"TransferItems", "TransferID"},
                                                        {"TransferMetadata", "TransferID"},
                                                        {"TransferItemMetadata", "TransferID"}}) {
    // SQL parameters can stand for values but not for table or column names, so those are
    // formatted in and only the id is bound. COUNT gives one row even when nothing matches, hence
    // the [0].
    out.push_back(fmt::format(
        "{}:{}", table, s.rows(fmt::format("SELECT COUNT(*) FROM {} WHERE {}=?", table, column), {id})[0]));
  }
  // This table has no transfer column and is reached through the items. Once the items are gone it
  // counts 0 even if ranges were left behind, so the tests that care also count the whole table.
  out.push_back("TransferChunksVerified:" +
                s.rows("SELECT COUNT(*) FROM TransferChunksVerified WHERE ItemID IN (SELECT ItemID FROM "
                       "TransferItems WHERE TransferID=?)",
                       {id})[0]);
  return out;
}

// An upload with one row in every dependent table.
void FullUpload(StoreFixture& s, const std::string& id, State state) {
  // The ASSERT macros return without a value, so a helper that uses them has to be void.
  ASSERT_EQ(SaveUpload(s, id, state, "c", {{"", "dir-" + id, TestTime(0)}}), nullptr);
  // Publisher ids are the table's key: each upload gets its own.
  ASSERT_EQ(Exec(s.m(), "UPDATE UploadPubNubProgressPublishers SET ID=? WHERE UploadID=?", {"pub-" + id, id}),
            nullptr);
  auto upload = testing::TestUpload(id);
  // The item row is what ties the verified range saved below to this upload when Dependents counts
  // it.
  ASSERT_EQ(s.store->SaveTransferItemInfos(upload, {testing::TestItem("item-" + id, 10)}), nullptr);
  ASSERT_EQ(s.store->SaveTransferMetadata(id, "m", {1}), nullptr);
  ASSERT_EQ(s.store->SaveTransferItemMetadata(id, "item-" + id, "storage", {2}), nullptr);
  ASSERT_EQ(s.store->SaveHashVerifiedChunk("item-" + id, {0, 9}), nullptr);
}

// The counts Dependents gives after FullUpload: one row per table, except Downloads, as no
// download is saved.
const Strings& AllDependents() {
  static const Strings kFull = {
      "Uploads:1",       "Downloads:0",        "UploadEmptyDirs:1",      "UploadPubNubProgressPublishers:1",
      "TransferItems:1", "TransferMetadata:1", "TransferItemMetadata:1", "TransferChunksVerified:1"};
  return kFull;
}
// The counts after a delete. They fit a download as well, since each table is at 0.
const Strings& NoDependents() {
  static const Strings kNone = {
      "Uploads:0",       "Downloads:0",        "UploadEmptyDirs:0",      "UploadPubNubProgressPublishers:0",
      "TransferItems:0", "TransferMetadata:0", "TransferItemMetadata:0", "TransferChunksVerified:0"};
  return kNone;
}

TEST(StoreSave, DeleteUploadTakesEveryDependentRow) {
  StoreFixture s;
  FullUpload(s, "u1", State::kPaused);
  // The control: it has the same kinds of rows under another id, so a delete that is too broad
  // would show.
  FullUpload(s, "u2", State::kPaused);
  // Makes sure the rows exist beforehand; otherwise the zeros below would prove nothing.
  ASSERT_EQ(Dependents(s, "u1"), AllDependents());
  // The verified range is found through the item row, so it must go first.
  ASSERT_EQ(s.store->DeleteUpload("u1"), nullptr);
  EXPECT_EQ(Dependents(s, "u1"), NoDependents());
  // Counts over all items, because a range orphaned by the delete would be invisible to
  // Dependents. The one left is that of u2.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified"), Strings{"1"});
  EXPECT_EQ(Dependents(s, "u2"), AllDependents());
  // Deleting twice, or deleting an id that was never stored, is a success and not an error.
  EXPECT_EQ(s.store->DeleteUpload("u1"), nullptr);
  EXPECT_EQ(s.store->DeleteDownload("never-stored"), nullptr);
}

// What the agent's event stream was told since the last call, one "<type> <data>" per event.
Strings Told(events::Subscription& s) {
  bool ended = false;
  const std::string text = s.Take(ended);
  Strings out;
  // Kept across lines, because the type arrives on its own line ahead of the data it belongs to.
  std::string type;
  for (size_t at = 0; at < text.size();) {
    // Walks the text line by line. For "event: item" the newline is at 11, so the next line starts
    // at 12. The blank lines that separate events match neither prefix and add nothing.
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // 7 and 6 are the lengths of the two prefixes, so an event item followed by data {} becomes
    // "item {}".
    if (line.starts_with("event: ")) type = line.substr(7);
    if (line.starts_with("data: ")) out.push_back(type + " " + line.substr(6));
  }
  return out;
}

// The stream says what the rows say: a write that finds no row (one that comes after the
// delete) tells nothing, and a delete is told once.
TEST(StoreSave, TellsTheStreamOnlyWhatItStored) {
  StoreFixture s;
  // Has to come before the first save, or its created event would be missing from the list.
  auto told = events::Hub::Process().Subscribe(std::nullopt);
  ASSERT_NE(told, nullptr);
  // Takes an upload and then a download through the same steps; the lambdas choose the matching
  // store call.
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const std::string id = upload ? "told-u" : "told-d";
    const std::string item = id + "-i";
    const std::string kind = upload ? "upload" : "download";
    auto setState = [&](State st) {
      return upload ? s.store->UpdateUploadState(id, st) : s.store->UpdateDownloadState(id, st);
    };
    auto setError = [&](const errors::ErrorPtr& e) {
      return upload ? s.store->UpdateUploadError(id, e) : s.store->UpdateDownloadError(id, e);
    };
    auto drop = [&] { return upload ? s.store->DeleteUpload(id) : s.store->DeleteDownload(id); };
    ASSERT_EQ(upload ? s.saveUpload(id) : s.saveDownload(id), nullptr);
    // The download's items are saved through an upload object with the same id. The events
    // expected below still say download, so the direction must not be taken from this object.
    ASSERT_EQ(s.store->SaveTransferItemInfos(testing::TestUpload(id), {testing::TestItem(item, 10)}),
              nullptr);
    // Sends no event of its own, but supplies the total of the progress that goes out with the
    // complete.
    ASSERT_EQ(upload ? s.store->UpdateUploadSize(id, 10) : s.store->UpdateDownloadSize(id, 10), nullptr);
    ASSERT_EQ(s.store->UpdateTransferItemState(item, State::kTransferring), nullptr);
    ASSERT_EQ(s.store->UpdateTransferItemError(item, errors::New("disk full", 0x30001)), nullptr);
    ASSERT_EQ(setState(State::kComplete), nullptr);
    ASSERT_EQ(drop(), nullptr);
    // An engine's last writes after the delete, and a second delete.
    ASSERT_EQ(setError(errors::New("package not found", 328708)), nullptr);
    ASSERT_EQ(setState(State::kPaused), nullptr);
    ASSERT_EQ(s.store->UpdateTransferItemState(item, State::kPaused), nullptr);
    ASSERT_EQ(s.store->UpdateTransferItemError(item, errors::New("cancelled", 0x1)), nullptr);
    ASSERT_EQ(drop(), nullptr);
    // This piece has no opening brace, so the lines below add it. In the item's piece the doubled
    // brace is how fmt writes a literal one, so that text already starts with it.
    const std::string of = fmt::format(R"("id":"{}","direction":"{}")", id, kind);
    const std::string itemOf = fmt::format(
        R"({{"id":"{}","transfer_id":"{}","direction":"{}","path":"/src/{}")", item, id, kind, item);
    // Compares the whole list, so an extra event or a changed order fails too. The single complete
    // gives two events, and 196609 is 0x30001 in decimal. Reading also empties the subscription
    // for the second round.
    EXPECT_EQ(Told(*told), (Strings{
                               "transfer {" + of + R"(,"state":"paused","created":true})",
                               "item " + itemOf + R"(,"state":"transferring"})",
                               "item " + itemOf + R"(,"state":"error","code":196609,"message":"disk full"})",
                               // The whole size comes before the complete.
                               "progress {" + of + R"(,"bytes":10,"total":10,"rate":0})",
                               "transfer {" + of + R"(,"state":"complete"})",
                               "transfer {" + of + R"(,"state":"deleted"})",
                           }));
  }
}

// A transfer whose progress already showed its whole size is not told that size again at its
// complete, whatever state came between (an upload waits idle for its finalisation).
TEST(StoreSave, TellsTheWholeSizeOnceBeforeTheComplete) {
  StoreFixture s;
  auto told = events::Hub::Process().Subscribe(std::nullopt);
  ASSERT_NE(told, nullptr);
  // A transfer and the states it passes through between its full progress and its complete.
  struct Case {
    const char* id;
    bool upload;
    std::vector<State> between;
  };
  for (const Case& c : {Case{"whole-idle", true, {State::kIdle}},
                        Case{"whole-paused", true, {State::kPaused}}, Case{"whole-d", false, {}}}) {
    SCOPED_TRACE(c.id);
    const std::string id = c.id;
    auto setState = [&](State st) {
      return c.upload ? s.store->UpdateUploadState(id, st) : s.store->UpdateDownloadState(id, st);
    };
    ASSERT_EQ(c.upload ? s.saveUpload(id) : s.saveDownload(id), nullptr);
    ASSERT_EQ(c.upload ? s.store->UpdateUploadSize(id, 10) : s.store->UpdateDownloadSize(id, 10), nullptr);
    ASSERT_EQ(setState(State::kTransferring), nullptr);
    // Puts 10 bytes, the size stored above, straight on the hub without writing a progress to the
    // row. The store must learn from the hub that the whole size was already told.
    events::Hub::Process().Progress(id, 10, nullptr, {{"id", std::string_view(id)}, {"bytes", int64_t{10}}});
    for (State st : c.between) ASSERT_EQ(setState(st), nullptr);
    ASSERT_EQ(setState(State::kComplete), nullptr);
    // The one progress counted is the one sent by hand above. Two would mean that the complete
    // repeated it.
    int progress = 0;
    for (const std::string& event : Told(*told)) progress += event.starts_with("progress ") ? 1 : 0;
    EXPECT_EQ(progress, 1);
  }
}

TEST(StoreSave, DeleteDownloadTakesItsItemsAndBlobs) {
  StoreFixture s;
  ASSERT_EQ(s.saveDownload("d1"), nullptr);
  // Only the id of this object ties the item to the download.
  ASSERT_EQ(s.store->SaveTransferItemInfos(testing::TestUpload("d1"), {testing::TestItem("i1", 10)}),
            nullptr);
  ASSERT_EQ(s.store->SaveTransferMetadata("d1", "m", {1}), nullptr);
  ASSERT_EQ(s.store->SaveHashVerifiedChunk("i1", {0, 4}), nullptr);
  ASSERT_EQ(s.store->DeleteDownload("d1"), nullptr);
  EXPECT_EQ(Dependents(s, "d1"), NoDependents());
}

TEST(StoreSave, DeleteByStateLeavesOtherStatesWhole) {
  StoreFixture s;
  // One upload per state, named by what it is, so that each can be checked separately after the
  // deletes.
  FullUpload(s, "done", State::kComplete);
  FullUpload(s, "failed", State::kError);
  FullUpload(s, "waiting", State::kPaused);
  FullUpload(s, "idle", State::kIdle);

  // An empty list of states deletes nothing; it does not mean all states.
  ASSERT_EQ(s.store->DeleteUploads({}), nullptr);
  // Names the states of two stored uploads but asks for downloads, so the uploads must stay.
  ASSERT_EQ(s.store->DeleteDownloads({State::kComplete, State::kError}), nullptr);
  EXPECT_EQ(Dependents(s, "done"), AllDependents());

  ASSERT_EQ(s.store->DeleteUploads({State::kComplete, State::kError}), nullptr);
  EXPECT_EQ(Dependents(s, "done"), NoDependents());
  EXPECT_EQ(Dependents(s, "failed"), NoDependents());
  EXPECT_EQ(Dependents(s, "waiting"), AllDependents());
  EXPECT_EQ(Dependents(s, "idle"), AllDependents());
  // The ranges of waiting and idle remain. The count spans the whole table, so it would also show
  // ranges orphaned by the two deletes.
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM TransferChunksVerified"), Strings{"2"});
}

TEST(StoreSave, DeleteByStateFailureNamesTheTableAndStates) {
  StoreFixture s;
  // Lets rows be inserted but refuses to delete an upload, which makes the delete fail inside its
  // transaction.
  ASSERT_EQ(
      Exec(s.m(), "CREATE TRIGGER refuse BEFORE DELETE ON Uploads BEGIN SELECT RAISE(ABORT, 'refused'); END"),
      nullptr);
  FullUpload(s, "u1", State::kPaused);
  // No upload is in the error state. The message still names it, since it lists the states asked
  // for and not those found.
  auto err = s.store->DeleteUploads({State::kPaused, State::kError});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeDelete);
  EXPECT_EQ(err->Message(), "failed to delete uploads ([paused error]): refused");
  // The dependent rows went in the same job, so they are back.
  EXPECT_EQ(Dependents(s, "u1"), AllDependents());
}

}  // namespace
}  // namespace vusk::transfer
