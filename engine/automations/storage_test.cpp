/*
 * Runs the automation storage against a real temporary database and checks schema migration, round
 * trips of records and results, and refusal of bad input. The fixture owns the database, and tests
 * either open a Storage on it, which migrates it to version 13, or first stop the migration at an
 * older version and plant rows with raw SQL. Opening comes after planting, because it is the step
 * that moves old rows forward. Expected values are mostly chosen to differ from column defaults,
 * so a column that is skipped or swapped shows up as a mismatch.
 */
#include "engine/automations/storage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/automations/storage_helpers.h"
#include "pkg/storage/testing.h"

namespace vusk::automations {
namespace {

using storage::testing::TestDatabase;

// Has a fraction of a second and a non-zero offset, so a column format that dropped the fraction
// would fail Equal, and one that dropped the offset would fail the FormatSQL comparison.
base::Time Effective() { return base::Time::Unix(1700000000, 250000000, 3600); }
base::Time Created() { return base::Time::Unix(1690000000, 0, 0); }

// Takes the place of the portal ID look-up that migration uses: "acme" gives "pid-acme", while
// "unknown" gives an empty string, the answer for a portal that could not be resolved.
std::string LookUp(const base::Context&, const std::string& subdomain) {
  return subdomain == "unknown" ? "" : "pid-" + subdomain;
}

// Each test gets its own fixture object and with it an empty database. The helpers that run SQL
// directly go past Storage and its checks, which lets tests plant rows that the save methods would
// not write.
class AutomationStorage : public ::testing::Test {
 public:
  std::unique_ptr<TestDatabase> db_ = std::make_unique<TestDatabase>();
  TestDatabase& db() { return *db_; }
  // Starts over on a new empty database.
  void Reset() {
    // The old database is destroyed before the new one is built. With the assignment alone, the
    // new one would be constructed while the old one was still open.
    db_.reset();
    db_ = std::make_unique<TestDatabase>();
  }

  // Steps that stamp a time read it from this clock.
  std::shared_ptr<base::FakeTimeSource> clock_ = std::make_shared<base::FakeTimeSource>();
  // Hands back the error as well, for the tests that expect opening to fail. Storage receives the
  // manager as a raw pointer, so it must not be used after Restart has replaced that manager.
  errors::Result<std::shared_ptr<Storage>> Open() {
    return Storage::NewStorage(
        base::Background(),
        {.storageManager = db().manager.get(), .logger = db().logger, .portalIDs = LookUp, .clock = clock_});
  }
  // A failed open is recorded but does not end the test, and the returned pointer is then null.
  // Callers that go on to use it assert on it first.
  std::shared_ptr<Storage> MustOpen() {
    auto [s, err] = Open();
    EXPECT_EQ(err, nullptr) << (err ? err->Message() : "");
    return s;
  }
  // Stops the job queue and starts a new one on the same file, as a restart of the agent does.
  void Restart() {
    // The old manager is stopped before its replacement is built, so two job queues never run on
    // the one database. The connection itself stays open, and so the data carries over.
    ASSERT_EQ(db().manager->Stop(), nullptr);
    db().manager = std::make_unique<storage::Manager>(db().db, db().logger);
    ASSERT_EQ(db().manager->Start(), nullptr);
  }
  // Runs only the steps up to version target, as an older program left the tables.
  void MigrateTo(int target) {
    // Passes the full list of steps and limits the run by the target version alone. MigrateTo(2),
    // for example, leaves tables that still have the Subdomain column, and a later Open carries on
    // from there.
    auto v = storage::VersionTable::For("automation", "AutomationVersion", target, "newer");
    ASSERT_EQ(storage::Migrate(*db().manager, *db().logger, v,
                               detail::AutomationMigrations(base::Background(), LookUp, clock_)),
              nullptr);
  }
  void Exec(const std::string& sql) { ASSERT_EQ(db().db->Exec(sql).err, nullptr) << sql; }
  int64_t Version() {
    int64_t v = -1;
    // The start value of -1 is no real version, so a failed read cannot pass for one that a test
    // expects.
    EXPECT_EQ(db().db->QueryRow("SELECT Number FROM AutomationVersion").Scan(v), nullptr);
    return v;
  }
  std::set<std::string> Tables() {
    std::set<std::string> out;
    // Only tables are listed, not indexes. The result is a set, so comparisons do not depend on
    // the order in which the schema holds them.
    auto rows = db().db->Query("SELECT name FROM sqlite_master WHERE type = 'table'");
    while (rows.Next()) {
      std::string n;
      EXPECT_EQ(rows.Scan(n), nullptr);
      out.insert(n);
    }
    return out;
  }
  // Reads the first column of the first row as text, which is why counts are compared with strings
  // such as "1".
  std::string Text(const std::string& sql) {
    std::string out = "<none>";
    EXPECT_EQ(db().db->QueryRow(sql).Scan(out), nullptr);
    return out;
  }
};

// The complete table list at version 13. Tests compare it for equality, so a leftover such as the
// older TeamUploadAutomationEmailRecipients fails them just as a missing table does.
const std::set<std::string>& TablesAt13() {
  static const std::set<std::string> kTables = {"AutomationVersion",
                                                "PortalDownloadAutomations",
                                                "PortalDownloadAutomationResults",
                                                "PortalUploadAutomations",
                                                "PortalUploadAutomationResults",
                                                "TeamUploadAutomations",
                                                "TeamAutomationEmailRecipients",
                                                "TeamUploadAutomationResults",
                                                "TeamStreamAutomations",
                                                "PortalStreamAutomations",
                                                "AllPortalsDownloadAutomations",
                                                "AllPortalsDownloadAutomationResults"};
  return kTables;
}

TEST_F(AutomationStorage, FreshDatabaseGetsEveryTableAndReopensWithoutSteps) {
  MustOpen();
  EXPECT_EQ(Version(), 13);
  EXPECT_EQ(Tables(), TablesAt13());
  // One info message for each step from 0 to 13. The exact count also means that no other info
  // message may be logged during the first open.
  EXPECT_EQ(db().logger->Messages(logging::Level::kInfo).size(), 13u);
  EXPECT_TRUE(
      db().logger->Contains(logging::Level::kInfo, "Migrating automations database from version 12 to 13"));

  Restart();
  // Counted after the restart, so messages from stopping and starting the manager do not blur the
  // check that the second open logs nothing at info level.
  const size_t before = db().logger->Messages(logging::Level::kInfo).size();
  MustOpen();
  EXPECT_EQ(db().logger->Messages(logging::Level::kInfo).size(), before);
  // The version stays a single row after thirteen steps and a second open; another row would make
  // reading the version ambiguous.
  EXPECT_EQ(Text("SELECT COUNT(*) FROM AutomationVersion"), "1");
}

TEST_F(AutomationStorage, NewerStoredVersionIsRefusedAndNothingChanges) {
  Exec("CREATE TABLE AutomationVersion (Number int)");
  // One past the newest version the code knows, as if a later program had already used the
  // database.
  Exec("INSERT INTO AutomationVersion (Number) VALUES (14)");
  auto [s, err] = Open();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err->Code(), 0x30023);
  EXPECT_EQ(
      err->Message(),
      "failed to init automation storage db: automations table has already been updated past the desired "
      "version");
  // Only the table planted above exists, so the refusal came before any step created its own.
  EXPECT_EQ(Tables(), std::set<std::string>{"AutomationVersion"});
  EXPECT_EQ(Version(), 14);
}

TEST_F(AutomationStorage, FailingStepUndoesTheWholeStart) {
  MustOpen();
  // No version row: every step runs again and step 2 finds its column already there.
  Exec("DELETE FROM AutomationVersion");
  // Joins the SQL text of the whole schema into one string, so a single comparison later catches
  // any added, dropped or altered table.
  const std::string schema = Text("SELECT group_concat(sql, ';') FROM sqlite_master");
  auto [s, err] = Open();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x3001a);
  EXPECT_NE(err->Message().find("failed to migrate automation db to version 2: add enabled field"),
            std::string::npos)
      << err->Message();
  // Still no version row and the same schema text, so work done by steps ahead of the failing one
  // was rolled back too.
  EXPECT_EQ(Text("SELECT COUNT(*) FROM AutomationVersion"), "0");
  EXPECT_EQ(Text("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
}

// Each older schema step, with rows in the layout of that step, migrates to the current tables
// with every value kept.
TEST_F(AutomationStorage, MigratesFromEveryOlderStepKeepingRows) {
  for (int from = 1; from <= 12; ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    // Needed on each pass: the previous one left the database at version 13 with a row 'p1'
    // already in it.
    Reset();

    MigrateTo(from);
    const std::string effective = Effective().FormatSQL();
    // The portal table has three layouts here. Before 3 the column is Subdomain and no PortalID is
    // given; at 3 and 4 it is PortalSubdomain with PortalID, and UserToken is still present; from
    // 5 on UserToken is gone. Version 1 has no Enabled column yet, so the first insert leaves it
    // out for version 2 as well.
    if (from < 3) {
      Exec(
          "INSERT INTO PortalDownloadAutomations (AutomationID, Name, Subdomain, UserToken, Destination, "
          "EffectiveTime) VALUES ('p1', 'Inbox', 'acme', 'secret', '/data/in', '" +
          effective + "')");
    } else if (from < 5) {
      Exec(
          "INSERT INTO PortalDownloadAutomations (AutomationID, Name, PortalSubdomain, PortalID, UserToken, "
          "Destination, EffectiveTime, Enabled, CreationTime) VALUES ('p1', 'Inbox', 'acme', 'kept', "
          "'secret', "
          "'/data/in', '" +
          effective + "', 0, '" + Created().FormatSQL() + "')");
    } else {
      Exec(
          "INSERT INTO PortalDownloadAutomations (AutomationID, Name, PortalSubdomain, PortalID, "
          "Destination, "
          "EffectiveTime, Enabled, CreationTime) VALUES ('p1', 'Inbox', 'acme', 'kept', '/data/in', '" +
          effective + "', 0, '" + Created().FormatSQL() + "')");
    }
    // The End text is the zero time, the stored form of a result that has no end.
    Exec(
        "INSERT INTO PortalDownloadAutomationResults (Key, AutomationID, PackageID, PackageToken, Start, "
        "End, "
        "Output) VALUES ('pkg1', 'p1', 'pkg1', 'tok1', '" +
        Created().FormatSQL() + "', '0001-01-01 00:00:00+00:00', 'dl1')");
    if (from >= 3) {
      // Names only three columns, so the values checked later for this row come from column
      // defaults, whichever step added them.
      Exec("INSERT INTO TeamUploadAutomations (AutomationID, Name, TeamID) VALUES ('t1', 'Team', 'team1')");
      // The recipients table has its new name from version 10 on, and the row must survive the
      // rename.
      Exec(std::string("INSERT INTO ") +
           (from < 10 ? "TeamUploadAutomationEmailRecipients" : "TeamAutomationEmailRecipients") +
           " (AutomationID, Email) VALUES ('t1', 'a@example.com')");
    }
    // The table is used from version 12, and CreatePackageFolder is left out because only the last
    // step adds it. Its value after the load is therefore the default.
    if (from >= 12) {
      Exec(
          "INSERT INTO AllPortalsDownloadAutomations (AutomationID, Name, TeamID, Destination, "
          "EffectiveTime, "
          "CreatePortalSubfolder, Enabled, Priority, CreationTime) VALUES ('a1', 'All', 'team1', "
          "'/data/all', '" +
          effective + "', 0, 1, 7, '" + Created().FormatSQL() + "')");
    }

    // Runs the remaining steps, 12 of them when starting from version 1 and a single one from
    // version 12.
    auto s = MustOpen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Version(), 13);
    EXPECT_EQ(Tables(), TablesAt13());

    auto [all, err] = s->LoadAllPortalDownloadAutomations();
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(all.size(), 1u);
    const auto& p = all[0];
    EXPECT_EQ(p.id, "p1");
    EXPECT_EQ(p.name, "Inbox");
    EXPECT_EQ(p.portalSubdomain, "acme");
    EXPECT_EQ(p.destination, "/data/in");
    EXPECT_TRUE(p.effectiveTime.Equal(Effective()));
    // None of the inserts above sets the package folder flag or the priority, so these two values
    // are what the steps give to existing rows.
    EXPECT_TRUE(p.createPackageFolder);
    EXPECT_EQ(p.priority, 0);
    // Rows older than version 3 get their new columns filled in: a looked-up portal ID, enabled
    // set, and the clock's time. Later rows carry the opposite values, 'kept' and 0, so a step
    // that filled them in again would be caught.
    if (from < 3) {
      EXPECT_EQ(p.portalID, "pid-acme");  // back-filled by the look-up
      EXPECT_TRUE(p.enabled);
      EXPECT_FALSE(p.creationTime.IsZero());
      EXPECT_TRUE(p.creationTime.Equal(clock_->WallNow())) << "stamped by the storage's clock";
    } else {
      EXPECT_EQ(p.portalID, "kept");
      EXPECT_FALSE(p.enabled);
      EXPECT_TRUE(p.creationTime.Equal(Created()));
    }
    EXPECT_EQ(
        Text("SELECT COUNT(*) FROM pragma_table_info('PortalDownloadAutomations') WHERE name = 'UserToken'"),
        "0");

    auto [res, rerr] = s->LoadPortalDownloadAutomationResult("p1", "pkg1");
    ASSERT_EQ(rerr, nullptr);
    EXPECT_EQ(res->Get().trigger->Get().packageToken, "tok1");
    EXPECT_EQ(res->Get().output, "dl1");

    if (from >= 3) {
      EXPECT_EQ(Text("SELECT Email FROM TeamAutomationEmailRecipients WHERE AutomationID = 't1'"),
                "a@example.com");
      // With the tag and teamspace empty, the parts join to "team1", three bars, and then 0, 0 and
      // []. In SQL a NULL in any part makes the whole text NULL, so this also proves that none of
      // the columns is null.
      EXPECT_EQ(Text("SELECT TeamID || '|' || Tag || '|' || TeamspaceID || '|' || Priority || '|' || "
                     "UnlimitedStorage || '|' || Blacklist FROM TeamUploadAutomations"),
                "team1|||0|0|[]");
    }
    if (from >= 12) {
      auto [a, aerr] = s->LoadAllPortalsDownloadAutomation("a1");
      ASSERT_EQ(aerr, nullptr);
      EXPECT_TRUE(a.createPackageFolder);  // the column's default
      EXPECT_FALSE(a.createPortalSubfolder);
      EXPECT_EQ(a.priority, 7);
    }
  }
}

// A column an older run added before it stopped short of its version is kept, and every table the
// step adds to still gets the column.
TEST_F(AutomationStorage, ColumnsAlreadyThereAreKept) {
  struct Case {
    int from;
    std::string table, column;
  };
  // Each case stops at a version whose table still lacks the column, then adds it by hand. The two
  // cases at version 10 give TeamspaceID to just one of the two team tables, so the step has to
  // skip one and still alter the other.
  const Case cases[] = {
      {8, "TeamUploadAutomations", "Tag TEXT DEFAULT ''"},
      {10, "TeamUploadAutomations", "TeamspaceID TEXT DEFAULT ''"},
      {10, "TeamStreamAutomations", "TeamspaceID TEXT DEFAULT ''"},
      {12, "AllPortalsDownloadAutomations", "CreatePackageFolder BOOLEAN DEFAULT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + "." + c.column);
    Reset();
    MigrateTo(c.from);
    Exec("ALTER TABLE " + c.table + " ADD " + c.column);
    ASSERT_NE(MustOpen(), nullptr);
    EXPECT_EQ(Version(), 13);
    // Checks the four pairs in every case, not just the one added by hand, since skipping an
    // existing column must not skip the rest of the step or the steps after it.
    for (const auto& [table, column] :
         {std::pair{"TeamUploadAutomations", "Tag"}, std::pair{"TeamUploadAutomations", "TeamspaceID"},
          std::pair{"TeamStreamAutomations", "TeamspaceID"},
          std::pair{"AllPortalsDownloadAutomations", "CreatePackageFolder"}}) {
      EXPECT_EQ(
          Text(fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name = '{}'", table, column)),
          "1")
          << table << "." << column;
    }
  }
}

TEST_F(AutomationStorage, BackfillWithBackendUnreachableLeavesPortalIDEmpty) {
  // Version 2 is before the portal ID is filled in, so the look-up still lies ahead and gets the
  // subdomain it cannot resolve.
  MigrateTo(2);
  Exec(
      "INSERT INTO PortalDownloadAutomations (AutomationID, Name, Subdomain, UserToken, Destination, "
      "EffectiveTime) VALUES ('p1', 'Inbox', 'unknown', '', '/data/in', '" +
      Effective().FormatSQL() + "')");
  // An empty answer from the look-up must not stop the start: opening succeeds, the ID stays empty
  // and the creation time is still stamped.
  auto s = MustOpen();
  ASSERT_NE(s, nullptr);
  auto [p, err] = s->LoadPortalDownloadAutomation("p1");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(p.portalID, "");
  EXPECT_FALSE(p.creationTime.IsZero());
}

// Both flags are false although migrated rows default to true, and the priority is negative, so a
// save that left out one of these columns would not read back the same.
PortalDownloadAutomationRecord Portal(const std::string& id) {
  return {.id = id,
          .name = "Inbox " + id,
          .portalSubdomain = "acme",
          .portalID = "pid",
          .destination = "/data/" + id,
          .effectiveTime = Effective(),
          .createPackageFolder = false,
          .enabled = false,
          .priority = -3,
          .creationTime = Created()};
}

// The two folder flags sit next to each other in the statements and differ here, so swapping them
// would be noticed. The priority is the largest 32-bit value.
AllPortalsDownloadAutomationRecord AllPortals(const std::string& id) {
  return {.id = id,
          .name = "All " + id,
          .teamID = "team1",
          .destination = "/data/" + id,
          .effectiveTime = Effective(),
          .createPackageFolder = false,
          .createPortalSubfolder = true,
          .enabled = true,
          .priority = 2147483647,
          .creationTime = Created()};
}

// Compares field by field with EXPECT, so one run reports each field that differs. Equal compares
// instants, and the text comparison adds the offset.
void ExpectSame(const PortalDownloadAutomationRecord& a, const PortalDownloadAutomationRecord& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.portalSubdomain, b.portalSubdomain);
  EXPECT_EQ(a.portalID, b.portalID);
  EXPECT_EQ(a.destination, b.destination);
  EXPECT_TRUE(a.effectiveTime.Equal(b.effectiveTime));
  EXPECT_EQ(a.effectiveTime.FormatSQL(), b.effectiveTime.FormatSQL());  // same offset too
  EXPECT_EQ(a.createPackageFolder, b.createPackageFolder);
  EXPECT_EQ(a.enabled, b.enabled);
  EXPECT_EQ(a.priority, b.priority);
  EXPECT_TRUE(a.creationTime.Equal(b.creationTime));
}

// Compares times as instants only; the offset of the effective time is checked in the other
// overload.
void ExpectSame(const AllPortalsDownloadAutomationRecord& a, const AllPortalsDownloadAutomationRecord& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.teamID, b.teamID);
  EXPECT_EQ(a.destination, b.destination);
  EXPECT_TRUE(a.effectiveTime.Equal(b.effectiveTime));
  EXPECT_EQ(a.createPackageFolder, b.createPackageFolder);
  EXPECT_EQ(a.createPortalSubfolder, b.createPortalSubfolder);
  EXPECT_EQ(a.enabled, b.enabled);
  EXPECT_EQ(a.priority, b.priority);
  EXPECT_TRUE(a.creationTime.Equal(b.creationTime));
}

TEST_F(AutomationStorage, PortalDownloadRoundTrip) {
  auto s = MustOpen();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->LoadAllPortalDownloadAutomations().value.empty());
  ASSERT_EQ(s->SavePortalDownloadAutomation(Portal("p1")), nullptr);
  ASSERT_EQ(s->SavePortalDownloadAutomation(Portal("p2")), nullptr);
  // Saved under an id that already exists: the row is replaced, which leaves two rows, not three.
  auto changed = Portal("p1");
  changed.name = "Renamed";
  changed.enabled = true;
  ASSERT_EQ(s->SavePortalDownloadAutomation(changed), nullptr);

  auto [one, err] = s->LoadPortalDownloadAutomation("p1");
  ASSERT_EQ(err, nullptr);
  ExpectSame(one, changed);
  auto [all, aerr] = s->LoadAllPortalDownloadAutomations();
  ASSERT_EQ(aerr, nullptr);
  ASSERT_EQ(all.size(), 2u);
  // The list query has no ORDER BY, so the expected record is picked by id and not by position.
  for (const auto& a : all) ExpectSame(a, a.id == "p1" ? changed : Portal("p2"));

  EXPECT_EQ(s->DeletePortalDownloadAutomation("p1"), nullptr);
  // Deleting an id that was never stored succeeds, so callers need not check for the row first.
  EXPECT_EQ(s->DeletePortalDownloadAutomation("never"), nullptr);
  EXPECT_EQ(s->LoadPortalDownloadAutomation("p1").err, errors::ErrDatabaseNotFound);
  EXPECT_EQ(s->LoadAllPortalDownloadAutomations().value.size(), 1u);
}

TEST_F(AutomationStorage, AllPortalsDownloadRoundTrip) {
  auto s = MustOpen();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->SaveAllPortalsDownloadAutomation(AllPortals("a1")), nullptr);
  auto changed = AllPortals("a1");
  // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit in an int
  // before it is negated. Together with the maximum saved first, it covers both ends of the range.
  changed.priority = -2147483647 - 1;
  changed.createPortalSubfolder = false;
  ASSERT_EQ(s->SaveAllPortalsDownloadAutomation(changed), nullptr);
  auto [all, err] = s->LoadAllAllPortalsDownloadAutomations();
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(all.size(), 1u);
  ExpectSame(all[0], changed);
  ExpectSame(s->LoadAllPortalsDownloadAutomation("a1").value, changed);

  EXPECT_EQ(s->DeleteAllPortalsDownloadAutomation("a1"), nullptr);
  EXPECT_EQ(s->LoadAllPortalsDownloadAutomation("a1").err, errors::ErrDatabaseNotFound);
  EXPECT_TRUE(s->LoadAllAllPortalsDownloadAutomations().value.empty());
}

TEST_F(AutomationStorage, UnreadableRowsFailTheLoad) {
  auto s = MustOpen();
  ASSERT_NE(s, nullptr);
  // The priority is 2 to the power of 32, which a plain cast to 32 bits would turn into 0. The row
  // for the other table has a NULL name, which has no string value.
  Exec(
      "INSERT INTO PortalDownloadAutomations (AutomationID, Name, PortalSubdomain, PortalID, Destination, "
      "EffectiveTime, CreationTime, Priority) VALUES ('p1', 'n', 's', 'id', '/d', '', '', 4294967296)");
  Exec(
      "INSERT INTO AllPortalsDownloadAutomations (AutomationID, Name, TeamID, Destination, EffectiveTime) "
      "VALUES ('a1', NULL, 't', '/d', '')");
  // A single bad row fails the list as well as the load by id; it is not silently dropped from the
  // list.
  for (const auto& err :
       {s->LoadAllPortalDownloadAutomations().err, s->LoadPortalDownloadAutomation("p1").err,
        s->LoadAllAllPortalsDownloadAutomations().err, s->LoadAllPortalsDownloadAutomation("a1").err}) {
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), 0x30010);
    // A result of 0 from rfind with start 0 means that the message begins with this text.
    EXPECT_EQ(err->Message().rfind("scan failed: ", 0), 0u) << err->Message();
  }
}

TEST_F(AutomationStorage, UnsafeDestinationsAreRefused) {
  auto s = MustOpen();
  ASSERT_NE(s, nullptr);
  // Covers an empty path, two relative ones, and the file system root written with one and with
  // two slashes.
  for (const std::string dest : {"", "relative/dir", "./x", "/", "//"}) {
    SCOPED_TRACE("destination '" + dest + "'");
    auto p = Portal("p1");
    p.destination = dest;
    EXPECT_EQ(s->SavePortalDownloadAutomation(p), ErrInvalidDestination());
    auto a = AllPortals("a1");
    a.destination = dest;
    EXPECT_EQ(s->SaveAllPortalsDownloadAutomation(a), ErrInvalidDestination());
  }
  // A refused save must leave no row behind, not only return the error.
  EXPECT_TRUE(s->LoadAllPortalDownloadAutomations().value.empty());
  EXPECT_TRUE(s->LoadAllAllPortalsDownloadAutomations().value.empty());
}

// Sets a teamspaceID although the results table has no column for it, so the restart test can show
// that it comes back empty.
ResultPtr PortalResult(const std::string& pkg, const std::string& token, std::optional<base::Time> end,
                       const std::string& output) {
  return std::make_shared<const PortalDownloadAutomationResult>(PortalDownloadAutomationResult::Fields{
      .trigger = std::make_shared<const PortalDownloadTrigger>(
          PortalDownloadTrigger::Fields{.packageID = pkg, .packageToken = token, .teamspaceID = "ts"}),
      .start = Created(),
      .end = end,
      .output = output});
}

// Gives each trigger field its own value, and derives the token and the output from the package:
// "pkg1" becomes "tok-pkg1" and "dl-pkg1". A mix-up between columns or rows is then visible.
ResultPtr AllPortalsResult(const std::string& pkg, std::optional<base::Time> end) {
  return std::make_shared<const AllPortalsDownloadAutomationResult>(
      AllPortalsDownloadAutomationResult::Fields{
          .trigger = std::make_shared<const AllPortalsDownloadTrigger>(
              AllPortalsDownloadTrigger::Fields{.packageID = pkg,
                                                .packageToken = "tok-" + pkg,
                                                .teamID = "team1",
                                                .teamspaceID = "ts",
                                                .portalID = "portal1",
                                                .portalName = "Portal One"}),
          .start = Created(),
          .end = end,
          .output = "dl-" + pkg});
}

// A valid Result that is neither of the two portal download kinds, used to reach the branch that
// refuses unknown types.
class OtherResult : public Result {
 public:
  std::optional<base::Time> End() const override { return std::nullopt; }
  std::string Output() const override { return {}; }
  base::Time Start() const override { return {}; }
  TriggerPtr Trigger() const override { return nullptr; }
};

// A package handled before a restart is still known after it, and only once.
TEST_F(AutomationStorage, ResultsAreSeenOnceAcrossARestart) {
  auto s = MustOpen();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->SavePortalDownloadAutomation(Portal("p1")), nullptr);
  EXPECT_EQ(s->LoadPortalDownloadAutomationResult("p1", "pkg1").err, errors::ErrDatabaseNotFound);
  EXPECT_EQ(s->LoadAllPortalsDownloadAutomationResult("a1", "pkg1").err, errors::ErrDatabaseNotFound);

  // The same automation and key are saved twice in a row. The second save must replace the token,
  // the end and the output of the first, which leaves two rows once pkg2 is added.
  ASSERT_EQ(s->SaveAutomationResult("p1", "pkg1", PortalResult("pkg1", "old", std::nullopt, "dl-old")),
            nullptr);
  ASSERT_EQ(s->SaveAutomationResult("p1", "pkg1", PortalResult("pkg1", "tok1", Effective(), "dl1")), nullptr);
  ASSERT_EQ(s->SaveAutomationResult("p1", "pkg2", PortalResult("pkg2", "tok2", std::nullopt, "dl2")),
            nullptr);
  // No automation 'a1' was ever saved, so a result does not need the row of its automation.
  ASSERT_EQ(s->SaveAutomationResult("a1", "pkg1", AllPortalsResult("pkg1", std::nullopt)), nullptr);
  ASSERT_EQ(s->DeletePortalDownloadAutomation("p1"), nullptr);  // results stay

  Restart();
  // Reopened on the new manager, since the earlier storage was given the pointer of the one just
  // replaced.
  s = MustOpen();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Text("SELECT COUNT(*) FROM PortalDownloadAutomationResults"), "2");

  auto [r1, err1] = s->LoadPortalDownloadAutomationResult("p1", "pkg1");
  ASSERT_EQ(err1, nullptr);
  EXPECT_EQ(r1->Trigger()->ID(), "pkg1");
  EXPECT_EQ(r1->Get().trigger->Get().packageToken, "tok1");
  // The "ts" from the saved trigger is lost here because it is not stored; code that needs the
  // teamspace cannot take it from a loaded result.
  EXPECT_EQ(r1->Get().trigger->Get().teamspaceID, "");
  EXPECT_TRUE(r1->Start().Equal(Created()));
  ASSERT_TRUE(r1->End().has_value());
  EXPECT_TRUE(r1->End()->Equal(Effective()));
  EXPECT_EQ(r1->Output(), "dl1");

  auto [r2, err2] = s->LoadPortalDownloadAutomationResult("p1", "pkg2");
  ASSERT_EQ(err2, nullptr);
  EXPECT_FALSE(r2->End().has_value());

  auto [a, aerr] = s->LoadAllPortalsDownloadAutomationResult("a1", "pkg1");
  ASSERT_EQ(aerr, nullptr);
  const auto& t = a->Get().trigger->Get();
  EXPECT_EQ(t.packageToken, "tok-pkg1");
  EXPECT_EQ(t.portalID, "portal1");
  EXPECT_EQ(t.portalName, "Portal One");
  EXPECT_EQ(t.teamID, "team1");
  EXPECT_EQ(t.teamspaceID, "");
  EXPECT_FALSE(a->End().has_value());
  EXPECT_EQ(a->Output(), "dl-pkg1");
  // The two kinds keep their results apart.
  EXPECT_EQ(s->LoadPortalDownloadAutomationResult("a1", "pkg1").err, errors::ErrDatabaseNotFound);

  // The download engine reads only the tokens, by the source on its download.
  auto tokens = NewPackageTokens(s);
  EXPECT_EQ(tokens->PackageToken(kSourcePortalDownload, "p1", "pkg1").value, "tok1");
  EXPECT_EQ(tokens->PackageToken(kSourceAllPortalsDownload, "a1", "pkg1").value, "tok-pkg1");
  // The source picks the table: 'p1' has a token for pkg1 only among the portal download results.
  // A team upload source finds nothing even for a pair that exists there.
  EXPECT_EQ(tokens->PackageToken(kSourceAllPortalsDownload, "p1", "pkg1").err, errors::ErrDatabaseNotFound);
  EXPECT_EQ(tokens->PackageToken(kSourceTeamUpload, "p1", "pkg1").err, errors::ErrDatabaseNotFound);
}

TEST_F(AutomationStorage, ResultsOfOtherKindsAreRefused) {
  auto s = MustOpen();
  ASSERT_NE(s, nullptr);
  // A null result and an unknown kind must end in the same error, so the null case has to be
  // handled before the object is used.
  for (const ResultPtr& r : {ResultPtr(), ResultPtr(std::make_shared<const OtherResult>())}) {
    auto err = s->SaveAutomationResult("x", "k", r);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), 0x30011);
    EXPECT_EQ(err->Message().rfind("invalid portal automation result type: ", 0), 0u);
  }
  EXPECT_EQ(Text("SELECT COUNT(*) FROM PortalDownloadAutomationResults"), "0");
  EXPECT_EQ(Text("SELECT COUNT(*) FROM AllPortalsDownloadAutomationResults"), "0");
}

}  // namespace
}  // namespace vusk::automations
