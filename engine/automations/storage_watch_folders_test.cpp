// The stored upload and stream automations over a real database: each value's stored form and
// its way back, the team kinds' recipients, and what a failing row or save leaves behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/automations/storage.h"
#include "pkg/storage/testing.h"

namespace vusk::automations {
namespace {

using namespace std::chrono_literals;
using storage::testing::TestDatabase;

// A fixed instant with 500 nanoseconds on top of whole seconds, so a store that dropped the
// fraction would fail the creationTime comparison in EveryKindReadsBackWhatWasSaved.
base::Time FolderCreated() { return base::Time::Unix(1690000000, 500, 3600); }

// GoogleTest builds a new fixture object for each test, so no rows carry over from one test to the
// next. The helpers Exec, Text and Recipients go to the database directly, past the Storage under
// test, so that stored forms can be checked and damaged on their own.
class WatchFolderStorage : public ::testing::Test {
 public:
  TestDatabase db;
  // Declared after db so that it is destroyed first: NewStorage is handed a raw pointer to
  // db.manager.
  std::shared_ptr<Storage> store;

  void SetUp() override {
    auto [s, err] =
        Storage::NewStorage(base::Background(), {.storageManager = db.manager.get(), .logger = db.logger});
    // A fatal failure here keeps the test body from running with a null store. The streamed
    // message is evaluated only when the assertion fails, so a null err is not dereferenced.
    ASSERT_EQ(err, nullptr) << err->Message();
    store = s;
  }
  void Exec(const std::string& sql) { ASSERT_EQ(db.db->Exec(sql).err, nullptr) << sql; }
  // Reads one text value from the first row of a query. The marker it starts from matches no
  // expected value in these tests. EXPECT is used because ASSERT returns without a value and will
  // not compile in a function that returns a string.
  std::string Text(const std::string& sql) {
    std::string out = "<none>";
    EXPECT_EQ(db.db->QueryRow(sql).Scan(out), nullptr);
    return out;
  }
  // Reads the recipient rows of one automation straight from the table. The ORDER BY makes the
  // comparison independent of insertion order, and an address stored twice would show up twice.
  std::vector<std::string> Recipients(const std::string& id) {
    std::vector<std::string> out;
    auto rows = db.db->Query(
        "SELECT Email FROM TeamAutomationEmailRecipients WHERE AutomationID = ? ORDER BY Email", id);
    while (rows.Next()) {
      std::string e;
      EXPECT_EQ(rows.Scan(e), nullptr);
      out.push_back(e);
    }
    return out;
  }
};

// Fills the record with values that a careless column type would damage: the access limit is 2^40
// = 1099511627776, which needs more than 32 bits, and the priority is negative. The recipients
// must stay in sorted order here, because the round-trip test sorts only the loaded list before
// comparing.
TeamUploadAutomationRecord TeamUpload(const std::string& id) {
  return {.id = id,
          .name = "Team drop",
          .message = "hello",
          .directory = "/data/watch",
          .teamID = "team1",
          .teamspaceID = "space1",
          .recipientEmails = {"a@example.com", "b@example.com"},
          .linkAccessLimit = int64_t{1} << 40,
          .linkPassword = "pw",
          .packageExpiration = 48h,
          .unlimitedStorage = true,
          .packageNameSuffix = "suffix",
          .deleteFilesAfterUpload = true,
          .sendLooseFiles = true,
          .enabled = true,
          .priority = -7,
          .tag = models::TagPartial{.ID = "tag1", .Name = "Tag"},
          .blacklist = {"*.tmp", "**/cache"},
          .timeout = 5min,
          .creationTime = FolderCreated()};
}

// Leaves tag and packageExpiration unset on purpose; the round-trip test checks that they are
// stored as NULL and -1. The 30s timeout survives unchanged because stream timeouts are kept in
// seconds, while the same value in an upload would be rounded to a minute.
TeamStreamAutomationRecord TeamStream(const std::string& id) {
  return {.id = id,
          .name = "Team stream",
          .directory = "/data/stream",
          .teamID = "team1",
          .recipientEmails = {"c@example.com"},
          .enabled = true,
          .timeout = 30s,
          .whitelist = {"*.mov"},
          .creationTime = FolderCreated()};
}

// Saves one record of each of the four kinds before loading any, so a save that landed in another
// kind's table would break the size checks of one.
TEST_F(WatchFolderStorage, EveryKindReadsBackWhatWasSaved) {
  // The timeout is a whole number of minutes, the unit in which uploads store it, so it comes back
  // unchanged.
  const PortalUploadAutomationRecord pu{.id = "pu",
                                        .name = "Portal drop",
                                        .message = "m",
                                        .directory = "/data/pu",
                                        .portalSubdomain = "acme",
                                        .portalID = "pid-acme",
                                        .portalPassword = "secret",
                                        .senderEmail = "s@example.com",
                                        .packageNameSuffix = "x",
                                        .deleteFilesAfterUpload = true,
                                        .sendLooseFiles = false,
                                        .enabled = true,
                                        .priority = 3,
                                        .blacklist = {"a", "b"},
                                        .timeout = 2min,
                                        .creationTime = FolderCreated()};
  // Takes the other side of several values: disabled, an empty password and an empty whitelist.
  // Its 7s timeout would not survive in minutes, so it also shows that streams use seconds.
  const PortalStreamAutomationRecord ps{.id = "ps",
                                        .name = "Portal stream",
                                        .message = "m2",
                                        .directory = "/data/ps",
                                        .portalSubdomain = "acme",
                                        .portalID = "pid-acme",
                                        .portalPassword = "",
                                        .senderEmail = "s@example.com",
                                        .enabled = false,
                                        .priority = 9,
                                        .timeout = 7s,
                                        .whitelist = {},
                                        .creationTime = FolderCreated()};
  ASSERT_EQ(store->SavePortalUploadAutomation(pu), nullptr);
  ASSERT_EQ(store->SaveTeamUploadAutomation(TeamUpload("tu")), nullptr);
  ASSERT_EQ(store->SavePortalStreamAutomation(ps), nullptr);
  ASSERT_EQ(store->SaveTeamStreamAutomation(TeamStream("ts")), nullptr);

  // Generic over the record type, so it may touch only members that all four kinds have. Anything
  // particular to one kind is checked after the call.
  auto check = [](const auto& got, const auto& want) {
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.directory, want.directory);
    EXPECT_EQ(got.enabled, want.enabled);
    EXPECT_EQ(got.priority, want.priority);
    EXPECT_EQ(got.timeout, want.timeout);
    EXPECT_TRUE(got.creationTime.Equal(want.creationTime));
  };
  auto [pus, e1] = store->LoadAllPortalUploadAutomations();
  ASSERT_EQ(e1, nullptr);
  ASSERT_EQ(pus.size(), 1u);
  check(pus[0], pu);
  EXPECT_EQ(pus[0].portalSubdomain, "acme");
  EXPECT_EQ(pus[0].portalID, "pid-acme");
  EXPECT_EQ(pus[0].portalPassword, "secret");
  EXPECT_EQ(pus[0].senderEmail, "s@example.com");
  EXPECT_EQ(pus[0].packageNameSuffix, "x");
  EXPECT_TRUE(pus[0].deleteFilesAfterUpload);
  EXPECT_EQ(pus[0].blacklist, pu.blacklist);

  const auto tuWant = TeamUpload("tu");
  auto [tu, e2] = store->LoadTeamUploadAutomation("tu");
  ASSERT_EQ(e2, nullptr);
  check(tu, tuWant);
  EXPECT_EQ(tu.teamID, "team1");
  EXPECT_EQ(tu.teamspaceID, "space1");
  // Sorted in a copy because the test does not rely on the order in which the store returns
  // recipients.
  std::vector<std::string> recipients = tu.recipientEmails;
  std::sort(recipients.begin(), recipients.end());
  EXPECT_EQ(recipients, tuWant.recipientEmails);
  EXPECT_EQ(tu.linkAccessLimit, int64_t{1} << 40);
  EXPECT_EQ(tu.linkPassword, "pw");
  EXPECT_EQ(tu.packageExpiration, std::optional<base::Duration>(48h));
  EXPECT_TRUE(tu.unlimitedStorage);
  EXPECT_TRUE(tu.sendLooseFiles);
  // Fatal, because the next lines dereference the tag.
  ASSERT_TRUE(tu.tag);
  EXPECT_EQ(tu.tag->ID, "tag1");
  EXPECT_EQ(tu.tag->Name, "Tag");
  EXPECT_EQ(tu.blacklist, tuWant.blacklist);

  auto [pss, e3] = store->LoadAllPortalStreamAutomations();
  ASSERT_EQ(e3, nullptr);
  ASSERT_EQ(pss.size(), 1u);
  check(pss[0], ps);
  EXPECT_TRUE(pss[0].whitelist.empty());
  // An empty list is stored as a JSON array, not as NULL or an empty text. The query needs no
  // WHERE because the table holds a single row.
  EXPECT_EQ(Text("SELECT Whitelist FROM PortalStreamAutomations"), "[]");

  auto [tss, e4] = store->LoadAllTeamStreamAutomations();
  ASSERT_EQ(e4, nullptr);
  ASSERT_EQ(tss.size(), 1u);
  check(tss[0], TeamStream("ts"));
  EXPECT_EQ(tss[0].recipientEmails, std::vector<std::string>{"c@example.com"});
  EXPECT_EQ(tss[0].whitelist, std::vector<std::string>{"*.mov"});
  EXPECT_FALSE(tss[0].tag);
  EXPECT_FALSE(tss[0].packageExpiration);
  EXPECT_EQ(Text("SELECT PackageExpiration FROM TeamStreamAutomations"), "-1");
  // SQLite's quote() turns a null into the text NULL, so it can be scanned into a string and told
  // apart from an empty text.
  EXPECT_EQ(Text("SELECT quote(Tag) FROM TeamStreamAutomations"), "NULL");
}

// Durations are kept in whole units, a half going up; the expiration in hours, -1 for none.
TEST_F(WatchFolderStorage, DurationsAreStoredInWholeUnits) {
  // The given durations come first, then the texts expected in the columns, then what a load must
  // return. The last two differ from the first whenever rounding took place.
  struct Case {
    base::Duration timeout;
    std::optional<base::Duration> expiration;
    std::string storedTimeout, storedExpiration;
    base::Duration readTimeout;
    std::optional<base::Duration> readExpiration;
  };
  // In the first row 90s is 1.5 minutes and is stored as 2, and 90min is 1.5 hours and also
  // becomes 2. In the second, 89s falls below the half and gives 1, while 29min gives 0. That 0
  // reads back as a present expiration of zero hours, which must stay distinct from the -1 that
  // reads back as none.
  const Case uploads[] = {
      {90s, 90min, "2", "2", 2min, 2h},
      {89s, 29min, "1", "0", 1min, 0h},
      {30s, std::nullopt, "1", "-1", 1min, std::nullopt},
      {29s, 30min, "0", "1", 0min, 1h},
  };
  // Each round saves under the same id, which overwrites the row, so the queries without WHERE
  // still see one row.
  for (const auto& c : uploads) {
    auto a = TeamUpload("tu");
    a.timeout = c.timeout;
    a.packageExpiration = c.expiration;
    ASSERT_EQ(store->SaveTeamUploadAutomation(a), nullptr);
    EXPECT_EQ(Text("SELECT Timeout FROM TeamUploadAutomations"), c.storedTimeout);
    EXPECT_EQ(Text("SELECT PackageExpiration FROM TeamUploadAutomations"), c.storedExpiration);
    auto [got, err] = store->LoadTeamUploadAutomation("tu");
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(got.timeout, c.readTimeout) << c.storedTimeout;
    EXPECT_EQ(got.packageExpiration, c.readExpiration) << c.storedExpiration;
  }
  // Streams round to whole seconds instead: 5500ms is exactly on the half and becomes 6s, 5400ms
  // becomes 5s, and 5s stays as it is.
  const std::pair<base::Duration, base::Duration> streams[] = {{5500ms, 6s}, {5400ms, 5s}, {5s, 5s}};
  for (const auto& [given, read] : streams) {
    auto a = TeamStream("ts");
    a.timeout = given;
    ASSERT_EQ(store->SaveTeamStreamAutomation(a), nullptr);
    auto [got, err] = store->LoadTeamStreamAutomation("ts");
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(got.timeout, read);
  }
}

TEST_F(WatchFolderStorage, TagAndGlobColumnsReadAsTheirJSON) {
  auto a = TeamUpload("tu");
  // A tag that is present but empty is stored as {}, unlike an absent tag, which is stored as
  // NULL. The load below has to keep that difference.
  a.tag = models::TagPartial{};
  a.blacklist = {};
  ASSERT_EQ(store->SaveTeamUploadAutomation(a), nullptr);
  EXPECT_EQ(Text("SELECT CAST(Tag AS TEXT) FROM TeamUploadAutomations"), "{}");
  EXPECT_EQ(Text("SELECT CAST(Blacklist AS TEXT) FROM TeamUploadAutomations"), "[]");
  auto [empty, err] = store->LoadTeamUploadAutomation("tu");
  ASSERT_EQ(err, nullptr);
  ASSERT_TRUE(empty.tag);  // present, with empty members
  EXPECT_EQ(empty.tag->ID, "");
  EXPECT_TRUE(empty.blacklist.empty());

  // Texts written by other programs or left by older columns: good ones read, bad ones fail the
  // whole read with 0x30010.
  struct Case {
    // Both are SQL literals pasted into the UPDATE, quotes included. So NULL is a database null,
    // while 'null' in quotes is a text holding the JSON word null.
    std::string tag, blacklist;
    bool ok;
    bool hasTag;
    std::string message;
  };
  // The two columns treat an empty text differently: for the tag it means no tag, for the
  // blacklist it is an error. A JSON null in the blacklist is accepted, but an object, or an array
  // holding a number, is refused.
  const Case cases[] = {
      {"NULL", "'null'", true, false, ""},
      {"''", "'[\"x\"]'", true, false, ""},
      {"'{\"id\":\"t\"}'", "'[]'", true, true, ""},
      {"'[1]'", "'[]'", false, false, "failed to unmarshal send automation tag: "},
      {"NULL", "''", false, false, "failed to unmarshal send automation blacklist: "},
      {"NULL", "'{\"a\":1}'", false, false, "failed to unmarshal send automation blacklist: "},
      {"NULL", "'[1]'", false, false, "failed to unmarshal send automation blacklist: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.blacklist);
    // Sets both columns every time, so no case inherits a value from the one before. There is no
    // WHERE, as only the row saved above exists.
    Exec("UPDATE TeamUploadAutomations SET Tag = " + c.tag + ", Blacklist = " + c.blacklist);
    auto [all, lerr] = store->LoadAllTeamUploadAutomations();
    if (c.ok) {
      ASSERT_EQ(lerr, nullptr) << lerr->Message();
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].tag.has_value(), c.hasTag);
    } else {
      ASSERT_NE(lerr, nullptr);
      EXPECT_EQ(lerr->Code(), 0x30010);
      // A search with rfind from position 0 can match only at the start, so this tests for a
      // prefix. The text after it, which gives the cause, is left open.
      EXPECT_EQ(lerr->Message().rfind(c.message, 0), 0u) << lerr->Message();
      EXPECT_TRUE(all.empty());
    }
  }
}

TEST_F(WatchFolderStorage, NullOrOutOfRangeColumnsFailTheRead) {
  // 4294967296 is 2^32. SQLite integers hold 64 bits, so the column takes it, and the reader has
  // to refuse it; cut down to 32 bits it would silently become 0.
  const std::string updates[] = {"Name = NULL", "Timeout = NULL", "CreationTime = NULL",
                                 "Priority = 4294967296"};
  for (const auto& u : updates) {
    SCOPED_TRACE(u);
    // Saving again repairs the column damaged by the previous round. Without this, Name would stay
    // NULL and the later cases would fail the read for the wrong reason.
    ASSERT_EQ(store->SaveTeamStreamAutomation(TeamStream("ts")), nullptr);
    Exec("UPDATE TeamStreamAutomations SET " + u);
    auto [all, err] = store->LoadAllTeamStreamAutomations();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), 0x30010);
    EXPECT_EQ(err->Message().rfind("scan failed: ", 0), 0u) << err->Message();
    // The load by id must report the damaged row with the same code as the load of all, not as a
    // missing row.
    auto [one, oneErr] = store->LoadTeamStreamAutomation("ts");
    ASSERT_NE(oneErr, nullptr);
    EXPECT_EQ(oneErr->Code(), 0x30010);
  }
}

TEST_F(WatchFolderStorage, RecipientsFollowTheLastSaveAndBelongToOneAutomation) {
  auto upload = TeamUpload("tu");
  auto stream = TeamStream("ts");
  stream.recipientEmails = {"a@example.com"};  // the same address, another automation
  ASSERT_EQ(store->SaveTeamUploadAutomation(upload), nullptr);
  ASSERT_EQ(store->SaveTeamStreamAutomation(stream), nullptr);

  // Drops a, adds d and names b twice. The save replaces the old set, so a disappears, and the
  // repeated b is stored once instead of failing the save.
  upload.recipientEmails = {"b@example.com", "d@example.com", "b@example.com"};
  ASSERT_EQ(store->SaveTeamUploadAutomation(upload), nullptr);
  EXPECT_EQ(Recipients("tu"), (std::vector<std::string>{"b@example.com", "d@example.com"}));
  EXPECT_EQ(Recipients("ts"), std::vector<std::string>{"a@example.com"});

  // A recipient that cannot be written fails the save with 0x30011 and leaves row and
  // recipients as they were.
  Exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON TeamAutomationEmailRecipients WHEN NEW.Email = 'bad' "
      "BEGIN SELECT RAISE(FAIL, 'refused'); END");
  // A valid new address comes before the refused one, and the name changes too, so the checks
  // below would notice either left behind. RAISE(FAIL) in SQLite neither undoes earlier changes
  // nor ends the transaction, so putting things back is up to the save itself.
  auto broken = upload;
  broken.name = "changed";
  broken.recipientEmails = {"e@example.com", "bad"};
  auto err = store->SaveTeamUploadAutomation(broken);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x30011);
  EXPECT_EQ(err->Message().rfind("failed to save recipient emails: ", 0), 0u) << err->Message();
  EXPECT_EQ(Text("SELECT Name FROM TeamUploadAutomations"), "Team drop");
  EXPECT_EQ(Recipients("tu"), (std::vector<std::string>{"b@example.com", "d@example.com"}));

  ASSERT_EQ(store->DeleteTeamUploadAutomation("tu"), nullptr);
  EXPECT_TRUE(Recipients("tu").empty());
  EXPECT_EQ(Recipients("ts"), std::vector<std::string>{"a@example.com"});
  auto [gone, goneErr] = store->LoadTeamUploadAutomation("tu");
  // Loading a deleted id gives the not-found error, not an empty record without an error.
  EXPECT_EQ(goneErr, errors::ErrDatabaseNotFound);

  // A portal automation's delete leaves the recipients alone; deleting an unknown id is no failure.
  ASSERT_EQ(store->DeletePortalUploadAutomation("ts"), nullptr);
  ASSERT_EQ(store->DeletePortalStreamAutomation("nobody"), nullptr);
  EXPECT_EQ(Recipients("ts"), std::vector<std::string>{"a@example.com"});
  ASSERT_EQ(store->DeleteTeamStreamAutomation("ts"), nullptr);
  // Counts the whole table, not one id: with both team automations deleted, any row left would
  // belong to nobody.
  EXPECT_EQ(Text("SELECT COUNT(*) FROM TeamAutomationEmailRecipients"), "0");
}

// A folder of "" or "/" would watch everything (or the working directory); nothing is written.
TEST_F(WatchFolderStorage, FolderThatIsNotAnAbsoluteSubFolderIsRefused) {
  // The double slash is listed because a comparison with "/" alone would let it through, although
  // it names the root as well.
  for (const std::string dir : {"", "/", "//", "relative/folder"}) {
    SCOPED_TRACE("folder '" + dir + "'");
    auto tu = TeamUpload("tu");
    tu.directory = dir;
    auto ts = TeamStream("ts");
    ts.directory = dir;
    // The portal records carry only an id and the folder, so the folder check must give its own
    // error even when the other fields are empty.
    PortalUploadAutomationRecord pu{.id = "pu", .directory = dir};
    PortalStreamAutomationRecord ps{.id = "ps", .directory = dir};
    // All four saves run while the list is being built, before the first check in the loop body.
    for (const auto& err : {store->SaveTeamUploadAutomation(tu), store->SaveTeamStreamAutomation(ts),
                            store->SavePortalUploadAutomation(pu), store->SavePortalStreamAutomation(ps)}) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err, ErrInvalidFolder());
    }
  }
  // Adds up the row counts of the four automation tables and the recipients. Counts cannot be
  // negative, so a sum of 0 proves that each table is empty.
  EXPECT_EQ(Text("SELECT (SELECT COUNT(*) FROM TeamUploadAutomations) + (SELECT COUNT(*) FROM "
                 "TeamStreamAutomations) + (SELECT COUNT(*) FROM PortalUploadAutomations) + (SELECT COUNT(*) "
                 "FROM PortalStreamAutomations) + (SELECT COUNT(*) FROM TeamAutomationEmailRecipients)"),
            "0");
}

}  // namespace
}  // namespace vusk::automations
