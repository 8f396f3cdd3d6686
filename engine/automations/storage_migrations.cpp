/*
 * Builds the numbered steps that take the automation tables from an empty database to the layout
 * the storage code reads and writes. AutomationMigrations lists the steps, and each step gets an
 * open transaction and returns the first error it meets. The steps depend on their order: many
 * alter, rename or copy what a lower-numbered step created, so the CREATE texts show a table as it
 * was born, not as it ends up. Step 3 also reaches outside the database, through the portal
 * look-up and the clock its caller hands in.
 */
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/automations/storage.h"
#include "engine/automations/storage_helpers.h"

namespace vusk::automations::detail {

namespace {

using errors::kCodeAddColumn;
using errors::kCodeCreateTable;
using errors::kCodeInsert;
using errors::kCodeQuery;
using errors::kCodeTransaction;

// First layout, made by step 1. Step 3 renames Subdomain and step 5 leaves UserToken behind, so
// this text must keep both for those steps to work on a new database.
constexpr const char* kCreateV1PortalDownloads =
    "CREATE TABLE IF NOT EXISTS PortalDownloadAutomations (AutomationID TEXT PRIMARY KEY, Name TEXT, "
    "Subdomain TEXT, UserToken TEXT, Destination TEXT, EffectiveTime DATETIME)";
// Layout after the rebuild in step 5. CreatePackageFolder and Priority are absent on purpose:
// steps 6 and 7 add them with a plain ALTER, which SQLite refuses when the column is already
// there.
constexpr const char* kCreateV2PortalDownloads =
    "CREATE TABLE IF NOT EXISTS PortalDownloadAutomations (AutomationID TEXT PRIMARY KEY, Name TEXT, "
    "PortalSubdomain TEXT, PortalID TEXT, Destination TEXT, Enabled BOOLEAN DEFAULT 1, "
    "EffectiveTime DATETIME, CreationTime DATETIME)";
constexpr const char* kCreatePortalDownloadResults =
    "CREATE TABLE IF NOT EXISTS PortalDownloadAutomationResults (Key TEXT, AutomationID TEXT, "
    "PackageID TEXT, PackageToken TEXT, Start DATETIME, End DATETIME, ErrorCode int, ErrorText TEXT, "
    "Output string, PRIMARY KEY (AutomationID, Key))";
// Born in step 3 without SendLooseFiles, Blacklist and Priority, which steps 4 and 7 add.
constexpr const char* kCreatePortalUploads =
    "CREATE TABLE IF NOT EXISTS PortalUploadAutomations (AutomationID TEXT PRIMARY KEY, Name TEXT, "
    "Message TEXT, Directory TEXT, PortalSubdomain TEXT, PortalID TEXT, PortalPassword TEXT, "
    "SenderEmail TEXT, PackageNameSuffix TEXT, DeleteFilesAfterUpload BOOLEAN, Enabled BOOLEAN, "
    "Timeout int, CreationTime DATETIME)";
constexpr const char* kCreatePortalUploadResults =
    "CREATE TABLE IF NOT EXISTS PortalUploadAutomationResults (Key TEXT, AutomationID TEXT, "
    "Directory TEXT, CreationTime DateTime, Start DATETIME, End DATETIME, ErrorCode int, ErrorText TEXT, "
    "Output string, PRIMARY KEY (AutomationID, Key))";
// Born in step 3; steps 4, 7, 8, 9 and 11 add SendLooseFiles, Blacklist, Priority,
// UnlimitedStorage, Tag and TeamspaceID.
constexpr const char* kCreateTeamUploads =
    "CREATE TABLE IF NOT EXISTS TeamUploadAutomations (AutomationID TEXT PRIMARY KEY, Name TEXT, "
    "Message TEXT, Directory TEXT, TeamID TEXT, LinkAccessLimit int, LinkPassword TEXT, "
    "PackageExpiration int, PackageNameSuffix TEXT, DeleteFilesAfterUpload BOOLEAN, Enabled BOOLEAN, "
    "Timeout int, CreationTime DATETIME)";
// The two-column key lets an address stand once per automation. Step 10 gives the table its final
// name, TeamAutomationEmailRecipients.
constexpr const char* kCreateTeamUploadRecipients =
    "CREATE TABLE IF NOT EXISTS TeamUploadAutomationEmailRecipients (AutomationID TEXT, Email TEXT, "
    "PRIMARY KEY (AutomationID, Email))";
constexpr const char* kCreateTeamUploadResults =
    "CREATE TABLE IF NOT EXISTS TeamUploadAutomationResults (Key TEXT, AutomationID TEXT, "
    "Directory TEXT, CreationTime DateTime, Start DATETIME, End DATETIME, ErrorCode int, ErrorText TEXT, "
    "Output string, PRIMARY KEY (AutomationID, Key))";
// Created in step 10, after steps 7 to 9, so it holds Priority, UnlimitedStorage and Tag from the
// start and gains only TeamspaceID, in step 11.
constexpr const char* kCreateTeamStreams =
    "CREATE TABLE IF NOT EXISTS TeamStreamAutomations (AutomationID TEXT PRIMARY KEY, Name TEXT, "
    "Message TEXT, Directory TEXT, TeamID TEXT, LinkAccessLimit int, LinkPassword TEXT, "
    "PackageExpiration int, UnlimitedStorage BOOLEAN, Enabled BOOLEAN, Priority int, Tag TEXT, "
    "Timeout int, Whitelist TEXT DEFAULT '[]', CreationTime DATETIME)";
constexpr const char* kCreatePortalStreams =
    "CREATE TABLE IF NOT EXISTS PortalStreamAutomations (AutomationID TEXT PRIMARY KEY, Name TEXT, "
    "Message TEXT, Directory TEXT, PortalSubdomain TEXT, PortalID TEXT, PortalPassword TEXT, "
    "SenderEmail TEXT, Enabled BOOLEAN, Priority int, Timeout int, Whitelist TEXT DEFAULT '[]', "
    "CreationTime DATETIME)";
// CreatePackageFolder is not here; step 13 adds it.
constexpr const char* kCreateAllPortalsDownloads =
    "CREATE TABLE IF NOT EXISTS AllPortalsDownloadAutomations (AutomationID TEXT PRIMARY KEY, Name TEXT, "
    "TeamID TEXT, Destination TEXT, EffectiveTime DATETIME, CreatePortalSubfolder BOOLEAN DEFAULT 1, "
    "Enabled BOOLEAN DEFAULT 1, Priority INTEGER DEFAULT 0, CreationTime DATETIME)";
// Unlike the other result tables this one has no ErrorCode or ErrorText column.
constexpr const char* kCreateAllPortalsDownloadResults =
    "CREATE TABLE IF NOT EXISTS AllPortalsDownloadAutomationResults (AutomationID TEXT, Key TEXT, "
    "PackageID TEXT, PackageToken TEXT, PortalID TEXT, PortalName TEXT, TeamID TEXT, Start DATETIME, "
    "End DATETIME, Output string, PRIMARY KEY (AutomationID, Key))";

// A column added by an older program run that stopped before writing its version is kept. The
// schema is asked: the engine tells a duplicate column only in its text.
errors::ErrorPtr AddColumnOnce(Tx& tx, std::string_view what, std::string_view table, std::string_view column,
                               std::string_view type) {
  auto [present, f] = storage::HasColumn(tx, table, column);
  // A failed schema query carries the same text and code as a failed ALTER, so the caller sees one
  // kind of error for the step.
  if (f) return DBError(what, f, kCodeAddColumn);
  // A column that is already there counts as success, whatever its type or default; only the name
  // is compared.
  if (present) return nullptr;
  // SQL cannot bind table or column names as parameters, so they are formatted into the text. Pass
  // only fixed names here, as the callers in steps 9, 11 and 13 do.
  return Exec(tx, what, kCodeAddColumn, fmt::format("ALTER TABLE {} ADD {} {}", table, column, type));
}

// Creates the version table before the first automation tables and puts no row in it. IF NOT
// EXISTS leaves tables that are already there, and their rows, as they are.
errors::ErrorPtr CreateBaseTables(Tx& tx) {
  if (auto err = Exec(tx, "failed to create version table", kCodeCreateTable,
                      "CREATE TABLE IF NOT EXISTS AutomationVersion (Number int)")) {
    return err;
  }
  if (auto err =
          Exec(tx, "create portal download automations table", kCodeCreateTable, kCreateV1PortalDownloads)) {
    return err;
  }
  return Exec(tx, "create portal download automation results table", kCodeCreateTable,
              kCreatePortalDownloadResults);
}

// Looks the portal of every stored subdomain up; a failed look-up leaves the id empty and the
// manager tries again at each load.
errors::ErrorPtr PopulatePortalIDsAndCreationTime(const base::Context& ctx, Tx& tx,
                                                  const PortalIDLookup& portalIDs, base::TimeSource& clock) {
  // The rows are collected before any is changed, and the inner block ends the query first. SQLite
  // does not define whether a running SELECT sees rows of the same table updated meanwhile.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    // Reads the column under its new name, so the rename must already have run in this
    // transaction.
    auto q = tx.Query("SELECT AutomationID, PortalSubdomain FROM PortalDownloadAutomations");
    if (auto f = q.Err()) return DBError("query failed for v3 migration update", f, kCodeTransaction);
    while (q.Next()) {
      std::string id, subdomain;
      if (auto f = q.Scan(id, subdomain)) return DBError("scan failed", f, kCodeQuery);
      rows.emplace_back(std::move(id), std::move(subdomain));
    }
    // The loop also ends when stepping to a row fails; without this second check a cut-off list
    // would pass for the whole table.
    if (auto f = q.Err()) return DBError("query failed for v3 migration update", f, kCodeTransaction);
  }
  for (const auto& [id, subdomain] : rows) {
    // With no look-up function set, each id is stored empty and the step still succeeds. The
    // look-up runs once per row, even for a repeated subdomain, while the transaction is open.
    const std::string portalID = portalIDs ? portalIDs(ctx, subdomain) : std::string();
    // The first layout kept no creation time, so old automations get the time of the migration.
    // The clock is read per row, so two rows may differ slightly.
    if (auto err =
            Exec(tx, "failed to update with new PortalID and CreationTime", kCodeTransaction,
                 "UPDATE PortalDownloadAutomations SET PortalID = ?, CreationTime = ? WHERE AutomationID = ?",
                 portalID, clock.WallNow(), id)) {
      return err;
    }
  }
  return nullptr;
}

// Moves the download table to portal ids and adds the upload tables. The statements run in two
// groups because filling in the ids needs the first group's columns, while the new tables depend
// on nothing before them.
errors::ErrorPtr RenamePortalsAndAddUploads(const base::Context& ctx, Tx& tx, const PortalIDLookup& portalIDs,
                                            base::TimeSource& clock) {
  // One statement with the text and code its failure is reported under.
  struct Statement {
    const char* what;
    const char* sql;
    int64_t code;
  };
  // The rename needs Subdomain to exist still, so this group works only on a table in the first
  // layout. Both added columns start as NULL until the rows are filled in below.
  const Statement before[] = {
      {"rename Subdomain to PortalSubdomain",
       "ALTER TABLE PortalDownloadAutomations RENAME COLUMN Subdomain TO PortalSubdomain", kCodeAddColumn},
      {"add PortalID field", "ALTER TABLE PortalDownloadAutomations ADD PortalID TEXT", kCodeAddColumn},
      {"add CreationTime field", "ALTER TABLE PortalDownloadAutomations ADD CreationTime DATETIME",
       kCodeAddColumn},
  };
  for (const auto& s : before) {
    if (auto err = Exec(tx, s.what, s.code, s.sql)) return err;
  }
  if (auto err = PopulatePortalIDsAndCreationTime(ctx, tx, portalIDs, clock)) return err;
  const Statement after[] = {
      {"create PortalUploadAutomations table", kCreatePortalUploads, kCodeCreateTable},
      {"create PortalUploadAutomationResults table", kCreatePortalUploadResults, kCodeCreateTable},
      {"create TeamUploadAutomations table", kCreateTeamUploads, kCodeCreateTable},
      {"create TeamUploadAutomationEmailRecipients table", kCreateTeamUploadRecipients, kCodeCreateTable},
      {"create TeamUploadAutomationResults table", kCreateTeamUploadResults, kCodeCreateTable},
  };
  for (const auto& s : after) {
    if (auto err = Exec(tx, s.what, s.code, s.sql)) return err;
  }
  return nullptr;
}

// Existing rows read the defaults: loose files off, and '[]', which ParseGlobs takes as an empty
// list. The noun is used only in the error texts, the table name only in the SQL.
errors::ErrorPtr AddUploadFilters(Tx& tx) {
  for (const auto& [table, noun] :
       {std::pair{"PortalUploadAutomations", "portal"}, std::pair{"TeamUploadAutomations", "team"}}) {
    if (auto err =
            Exec(tx, fmt::format("add SendLooseFiles field to {} upload automations", noun), kCodeAddColumn,
                 fmt::format("ALTER TABLE {} ADD SendLooseFiles BOOLEAN DEFAULT 0", table))) {
      return err;
    }
    if (auto err = Exec(tx, fmt::format("add Blacklist field to {} upload automations", noun), kCodeAddColumn,
                        fmt::format("ALTER TABLE {} ADD Blacklist String DEFAULT '[]'", table))) {
      return err;
    }
  }
  return nullptr;
}

// Copies every row into the second layout, which has no UserToken.
errors::ErrorPtr RebuildPortalDownloads(Tx& tx) {
  // The rename frees the name. Without it the CREATE below, being IF NOT EXISTS, would find the
  // old table and do nothing, and UserToken would stay.
  if (auto err = Exec(tx, "backup portal automations table", kCodeCreateTable,
                      "ALTER TABLE PortalDownloadAutomations RENAME TO PortalDownloadAutomationsBackup")) {
    return err;
  }
  if (auto err =
          Exec(tx, "create portal download automations table", kCodeCreateTable, kCreateV2PortalDownloads)) {
    return err;
  }
  // The eight columns carried over. Enabled comes from step 2, PortalSubdomain, PortalID and
  // CreationTime from step 3, so the rebuild cannot run before them.
  struct Row {
    std::string id, name, subdomain, portalID, destination;
    base::Time effective;
    bool enabled = false;
    base::Time creation;
  };
  std::vector<Row> rows;
  {
    auto q = tx.Query(
        "SELECT AutomationID, Name, PortalSubdomain, PortalID, Destination, EffectiveTime, Enabled, "
        "CreationTime FROM PortalDownloadAutomationsBackup");
    if (auto f = q.Err()) return DBError("query failed", f, kCodeQuery);
    while (q.Next()) {
      Row r;
      // The targets follow the order of the SELECT above; change both together.
      if (auto f = q.Scan(r.id, r.name, r.subdomain, r.portalID, r.destination, r.effective, r.enabled,
                          r.creation)) {
        return DBError("scan failed", f, kCodeQuery);
      }
      rows.push_back(std::move(r));
    }
    if (auto f = q.Err()) return DBError("query failed", f, kCodeQuery);
  }
  // Enabled is written explicitly: left out, a disabled automation would take the column's DEFAULT
  // 1 and come back enabled.
  for (const auto& r : rows) {
    if (auto err =
            Exec(tx, "failed to save PortalDownloadAutomation", kCodeInsert,
                 "INSERT INTO PortalDownloadAutomations (AutomationID, Name, PortalSubdomain, PortalID, "
                 "Destination, EffectiveTime, Enabled, CreationTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 r.id, r.name, r.subdomain, r.portalID, r.destination, r.effective, r.enabled, r.creation)) {
      return err;
    }
  }
  // Dropped last, once each row has been inserted, because until then it holds the only stored
  // copy. The old UserToken values go with it.
  return Exec(tx, "failed to drop backup portal download automation table", kCodeAddColumn,
              "DROP TABLE PortalDownloadAutomationsBackup");
}

// Covers the three automation tables that exist at step 7; those created later bring their own
// Priority. Existing rows read 0. The download table must already be rebuilt, since step 5 does
// not copy this column.
errors::ErrorPtr AddPriorities(Tx& tx) {
  for (const char* table :
       {"PortalDownloadAutomations", "PortalUploadAutomations", "TeamUploadAutomations"}) {
    if (auto err = Exec(tx, fmt::format("failed to add Priority column to {} table", table), kCodeAddColumn,
                        fmt::format("ALTER TABLE {} ADD Priority INTEGER DEFAULT 0", table))) {
      return err;
    }
  }
  return nullptr;
}

// Adds the stream tables, then renames the recipients table, whose rows survive the rename. It
// needs the table step 3 created.
errors::ErrorPtr AddStreamTables(Tx& tx) {
  if (auto err = Exec(tx, "create TeamStreamAutomations table", kCodeCreateTable, kCreateTeamStreams))
    return err;
  if (auto err = Exec(tx, "create PortalStreamAutomations table", kCodeCreateTable, kCreatePortalStreams)) {
    return err;
  }
  return Exec(tx, "rename TeamUploadAutomationEmailRecipients table to TeamAutomationEmailRecipients",
              kCodeCreateTable,
              "ALTER TABLE TeamUploadAutomationEmailRecipients RENAME TO TeamAutomationEmailRecipients");
}

// Each table is asked alone: one of them holding the column says nothing of the other.
errors::ErrorPtr AddTeamspaceIDs(Tx& tx) {
  // TeamStreamAutomations exists only from step 10 on. Rows already in either table read the empty
  // text.
  for (const char* table : {"TeamUploadAutomations", "TeamStreamAutomations"}) {
    if (auto err = AddColumnOnce(tx, fmt::format("failed to add TeamspaceID column to {} table", table),
                                 table, "TeamspaceID", "TEXT DEFAULT ''")) {
      return err;
    }
  }
  return nullptr;
}

errors::ErrorPtr AddAllPortalsTables(Tx& tx) {
  if (auto err = Exec(tx, "create all portals download automations table", kCodeCreateTable,
                      kCreateAllPortalsDownloads)) {
    return err;
  }
  return Exec(tx, "create all portals download automation results table", kCodeCreateTable,
              kCreateAllPortalsDownloadResults);
}

}  // namespace

// The steps keep references to ctx and portalIDs, so both must outlive the returned value until
// step 3 has run. The clock is held by a copied pointer and must not be null when that step runs.
storage::Migrations AutomationMigrations(const base::Context& ctx, const PortalIDLookup& portalIDs,
                                         const base::TimeSourcePtr& clock) {
  // A step's number fixes its place: changing or reordering one alters what the later ones find.
  // For example, step 5 expects the columns of steps 2 and 3.
  return {
      {1, CreateBaseTables},
      {2,
       [](Tx& tx) {
         // Automations saved before this column existed read as enabled.
         return Exec(tx, "add enabled field to portal download automations table", kCodeAddColumn,
                     "ALTER TABLE PortalDownloadAutomations ADD Enabled BOOLEAN DEFAULT 1");
       }},
      {3,
       [&ctx, &portalIDs, clock](Tx& tx) { return RenamePortalsAndAddUploads(ctx, tx, portalIDs, *clock); }},
      {4, AddUploadFilters},
      {5, RebuildPortalDownloads},
      {6,
       [](Tx& tx) {
         // Must come after step 5, whose new table and copy list lack this column, so an earlier
         // setting would be lost.
         return Exec(tx, "add CreatePackageFolder field to portal download automations table", kCodeAddColumn,
                     "ALTER TABLE PortalDownloadAutomations ADD CreatePackageFolder BOOLEAN DEFAULT 1");
       }},
      {7, AddPriorities},
      {8,
       [](Tx& tx) {
         return Exec(tx, "failed to add UnlimitedStorage column to TeamUploadAutomations table",
                     kCodeAddColumn,
                     "ALTER TABLE TeamUploadAutomations ADD UnlimitedStorage BOOLEAN DEFAULT 0");
       }},
      {9,
       [](Tx& tx) {
         // The default is the empty text, which ParseTag reads as no tag.
         return AddColumnOnce(tx, "failed to add Tag column to TeamUploadAutomations table",
                              "TeamUploadAutomations", "Tag", "TEXT DEFAULT ''");
       }},
      {10, AddStreamTables},
      {11, AddTeamspaceIDs},
      {12, AddAllPortalsTables},
      {13,
       [](Tx& tx) {
         // Step 12 creates the table without this column; rows already in it read 1.
         return AddColumnOnce(
             tx, "failed to add CreatePackageFolder column to AllPortalsDownloadAutomations table",
             "AllPortalsDownloadAutomations", "CreatePackageFolder", "BOOLEAN DEFAULT 1");
       }},
  };
}

}  // namespace vusk::automations::detail
