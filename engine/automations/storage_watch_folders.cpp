// The rows of the four watched-folder kinds: portal and team upload automations (watch folders)
// and portal and team stream automations, with the recipients of the team kinds.

#include <string>

#include "engine/automations/storage.h"
#include "engine/automations/storage_helpers.h"

namespace vusk::automations {

namespace {

using detail::Tx;
using errors::kCodeDelete;
using errors::kCodeInsert;

// The columns that are not stored as the record holds them.
struct Converted {
  // Read at full width and range-checked in FinishCommon, so an oversized value becomes an error
  // and is not cut down.
  int64_t priority = 0;
  int64_t timeout = 0;      // whole minutes (upload kinds) or seconds (stream kinds)
  int64_t expiration = -1;  // whole hours, -1 for none
  // Optional, so an absent value stays distinct from an empty text until ParseTag decides what it
  // means.
  std::optional<std::string> tag{};
  std::string globs{};  // JSON array
};

// The halfway form of a row: a scan fills both parts, then a Finish function moves rec out and
// adds the converted values. Until then, rec's priority, time-out and glob list are not valid.
template <class Rec>
struct Stored {
  Rec rec{};
  Converted c{};
};

// ---- Statements ---------------------------------------------------------------------------------

constexpr const char* kPortalUploadColumns =
    "Name, Message, Directory, PortalSubdomain, PortalID, PortalPassword, SenderEmail, PackageNameSuffix, "
    "DeleteFilesAfterUpload, SendLooseFiles, Enabled, Priority, Blacklist, Timeout, CreationTime";
// This order is repeated in ScanTeamUpload and in the values bound by the save; nothing checks it,
// so the three must change together. The upload kinds put the glob list before the time-out.
constexpr const char* kTeamUploadColumns =
    "Name, Message, Directory, TeamID, TeamspaceID, LinkAccessLimit, LinkPassword, PackageExpiration, "
    "UnlimitedStorage, PackageNameSuffix, DeleteFilesAfterUpload, SendLooseFiles, Enabled, Priority, Tag, "
    "Blacklist, Timeout, CreationTime";
// The stream kinds put the time-out before the glob list, the reverse of the upload kinds, so
// scans and saves cannot be copied from one to the other.
constexpr const char* kPortalStreamColumns =
    "Name, Message, Directory, PortalSubdomain, PortalID, PortalPassword, SenderEmail, Enabled, Priority, "
    "Timeout, Whitelist, CreationTime";
constexpr const char* kTeamStreamColumns =
    "Name, Message, Directory, TeamID, TeamspaceID, LinkAccessLimit, LinkPassword, PackageExpiration, "
    "UnlimitedStorage, Enabled, Priority, Tag, Timeout, Whitelist, CreationTime";

// The four statements of one table.
struct Statements {
  std::string selectAll, selectOne, replace, remove;
  // count is the number of names in columns, without the id. The first mark stands for the id, so
  // a count of 15 makes 16 marks. A count that does not match the list gives a REPLACE whose
  // values do not fit its columns.
  Statements(const std::string& table, const std::string& columns, int count) {
    std::string marks = "?";
    for (int i = 0; i < count; ++i) marks += ", ?";
    // The id comes first here and is absent from selectOne, which is the difference that withID
    // tells the scans about.
    selectAll = "SELECT AutomationID, " + columns + " FROM " + table;
    selectOne = "SELECT " + columns + " FROM " + table + " WHERE AutomationID = ?";
    replace = "REPLACE INTO " + table + " (AutomationID, " + columns + ") VALUES (" + marks + ")";
    remove = "DELETE FROM " + table + " WHERE AutomationID = ?";
  }
};

// Built on first use and kept until the program ends, so the returned reference and the statement
// texts stay valid for callers. C++ makes this first construction happen once even with several
// threads.
const Statements& PortalUploadSQL() {
  static const Statements s("PortalUploadAutomations", kPortalUploadColumns, 15);
  return s;
}
const Statements& TeamUploadSQL() {
  // The number must follow kTeamUploadColumns: adding a column there means raising it here.
  static const Statements s("TeamUploadAutomations", kTeamUploadColumns, 18);
  return s;
}
const Statements& PortalStreamSQL() {
  static const Statements s("PortalStreamAutomations", kPortalStreamColumns, 12);
  return s;
}
const Statements& TeamStreamSQL() {
  static const Statements s("TeamStreamAutomations", kTeamStreamColumns, 15);
  return s;
}

// ---- Scans: Rows and Row read alike; the id is read too when asked -----------------------------

template <class R, class... D>
base::FailurePtr ScanRow(R& row, std::string& id, bool withID, D&... dests) {
  // The targets are taken by reference and filled in the order given. The id, when present, must
  // be the first selected column.
  return withID ? row.Scan(id, dests...) : row.Scan(dests...);
}

// The priority, globs and time-out go to the converted part because their stored form differs from
// the record's; the other columns go straight into the record.
template <class R>
base::FailurePtr ScanPortalUpload(R& row, Stored<PortalUploadAutomationRecord>& s, bool withID) {
  auto& a = s.rec;
  return ScanRow(row, a.id, withID, a.name, a.message, a.directory, a.portalSubdomain, a.portalID,
                 a.portalPassword, a.senderEmail, a.packageNameSuffix, a.deleteFilesAfterUpload,
                 a.sendLooseFiles, a.enabled, s.c.priority, s.c.globs, s.c.timeout, a.creationTime);
}

// Besides the values shared with the portal kinds, the expiration and the tag are set aside for
// FinishTeam. Recipients are not in this row at all.
template <class R>
base::FailurePtr ScanTeamUpload(R& row, Stored<TeamUploadAutomationRecord>& s, bool withID) {
  auto& a = s.rec;
  return ScanRow(row, a.id, withID, a.name, a.message, a.directory, a.teamID, a.teamspaceID,
                 a.linkAccessLimit, a.linkPassword, s.c.expiration, a.unlimitedStorage, a.packageNameSuffix,
                 a.deleteFilesAfterUpload, a.sendLooseFiles, a.enabled, s.c.priority, s.c.tag, s.c.globs,
                 s.c.timeout, a.creationTime);
}

template <class R>
base::FailurePtr ScanPortalStream(R& row, Stored<PortalStreamAutomationRecord>& s, bool withID) {
  auto& a = s.rec;
  return ScanRow(row, a.id, withID, a.name, a.message, a.directory, a.portalSubdomain, a.portalID,
                 a.portalPassword, a.senderEmail, a.enabled, s.c.priority, s.c.timeout, s.c.globs,
                 a.creationTime);
}

// Has no suffix, delete or loose-file columns, and reads the time-out before the globs, as
// kTeamStreamColumns lists them.
template <class R>
base::FailurePtr ScanTeamStream(R& row, Stored<TeamStreamAutomationRecord>& s, bool withID) {
  auto& a = s.rec;
  return ScanRow(row, a.id, withID, a.name, a.message, a.directory, a.teamID, a.teamspaceID,
                 a.linkAccessLimit, a.linkPassword, s.c.expiration, a.unlimitedStorage, a.enabled,
                 s.c.priority, s.c.tag, s.c.timeout, s.c.globs, a.creationTime);
}

// ---- From the stored columns to the record ------------------------------------------------------

// What every kind converts: the priority, the time-out and the glob list.
template <class Rec>
errors::ErrorPtr FinishCommon(Stored<Rec>& s, Rec& out, base::Duration unit,
                              std::vector<std::string> Rec::*globs, std::string_view globsWhat) {
  // Moves the record out first, because the assignment overwrites out; the converted values must
  // be set after it. From here on s.rec holds moved-from strings, so callers copy what they need
  // beforehand.
  out = std::move(s.rec);
  if (auto f = detail::ToPriority(s.c.priority, out.priority)) {
    // Reported like a failed scan, so a priority out of range looks to callers like any other
    // unreadable column.
    return detail::DBError("scan failed", f, errors::kCodeQuery);
  }
  // The column is a bare number and the unit comes from the kind: 5 means five minutes for an
  // upload automation and five seconds for a stream one.
  out.timeout = s.c.timeout * unit;
  return detail::ParseGlobs(s.c.globs, out.*globs, globsWhat);
}

// The team kinds also read their recipients, their expiration and their tag.
template <class Rec>
errors::ErrorPtr FinishTeam(Tx& tx, Stored<Rec>& s, Rec& out, base::Duration unit,
                            std::vector<std::string> Rec::*globs, std::string_view globsWhat) {
  // Copied before FinishCommon moves the record away; the recipients are looked up by this id.
  const std::string id = s.rec.id;
  std::vector<std::string> recipients;
  // Read in the same transaction as the row, so both come from one state of the database.
  if (auto err = detail::loadRecipientEmails(tx, id, recipients)) return err;
  const Converted c = s.c;
  if (auto err = FinishCommon(s, out, unit, globs, globsWhat)) return err;
  // Assigned only after FinishCommon, which replaces the whole of out and would wipe recipients
  // set earlier.
  out.recipientEmails = std::move(recipients);
  // The stored -1 means no expiration; other values are hours.
  out.packageExpiration = detail::ExpirationFromHours(c.expiration);
  return detail::ParseTag(c.tag, out.tag);
}

// The row read by its id has no id column: the record, and the team kinds' recipients, take the
// id asked for.
template <class Rec, class Scan, class Finish>
errors::Result<Rec> LoadOneOf(storage::Manager* m, const std::string& sql, const std::string& id, Scan scan,
                              Finish finish) {
  return detail::LoadOne<Rec, Stored<Rec>>(m, sql, id, scan, [&](Tx& tx, Stored<Rec>& s, Rec& out) {
    // Must come before finish. Without it, FinishTeam would look up the recipients of an empty id
    // and the returned record would have no id.
    s.rec.id = id;
    return finish(tx, s, out);
  });
}

// The transaction parameter is unused, since portal kinds have no recipients; it keeps the same
// signature as the team versions so LoadAll and LoadOneOf can call either.
errors::ErrorPtr FinishPortalUpload(Tx&, Stored<PortalUploadAutomationRecord>& s,
                                    PortalUploadAutomationRecord& out) {
  return FinishCommon(s, out, detail::kMinute, &PortalUploadAutomationRecord::blacklist,
                      "failed to unmarshal portal upload automation blacklist");
}
// Upload kinds count the time-out in minutes and exclude files by a blacklist. The unit has to
// match the one used by SaveTeamUploadAutomation.
errors::ErrorPtr FinishTeamUpload(Tx& tx, Stored<TeamUploadAutomationRecord>& s,
                                  TeamUploadAutomationRecord& out) {
  return FinishTeam(tx, s, out, detail::kMinute, &TeamUploadAutomationRecord::blacklist,
                    "failed to unmarshal send automation blacklist");
}
// Stream kinds count in seconds and hold a whitelist. Using kMinute here would make loaded
// time-outs sixty times too long.
errors::ErrorPtr FinishPortalStream(Tx&, Stored<PortalStreamAutomationRecord>& s,
                                    PortalStreamAutomationRecord& out) {
  return FinishCommon(s, out, detail::kSecond, &PortalStreamAutomationRecord::whitelist,
                      "failed to unmarshal portal stream automation whitelist");
}
errors::ErrorPtr FinishTeamStream(Tx& tx, Stored<TeamStreamAutomationRecord>& s,
                                  TeamStreamAutomationRecord& out) {
  return FinishTeam(tx, s, out, detail::kSecond, &TeamStreamAutomationRecord::whitelist,
                    "failed to unmarshal team stream automation whitelist");
}

// A delete of the row and, for the team kinds, of its recipients, in one transaction.
errors::ErrorPtr DeleteRow(storage::Manager* m, const Statements& sql, const std::string& id,
                           bool recipients) {
  // The recipients helper gets only an id, not the kind, so a team upload and a team stream
  // automation with the same id could not be told apart there. An error from the first delete
  // returns before the second is tried.
  return detail::Write(m, [&](Tx& tx) -> errors::ErrorPtr {
    if (auto err = detail::Exec(tx, "delete failed", kCodeDelete, sql.remove, id)) return err;
    return recipients ? detail::deleteRecipientEmails(tx, id) : nullptr;
  });
}

}  // namespace

// ---- Portal upload ------------------------------------------------------------------------------

errors::Result<std::vector<PortalUploadAutomationRecord>> Storage::LoadAllPortalUploadAutomations() const {
  using Rec = PortalUploadAutomationRecord;
  // The list query selects the id, so the scan sets it and the finish function can be passed
  // directly, without the wrapper in LoadOneOf.
  return detail::LoadAll<Rec, Stored<Rec>>(o_.storageManager, PortalUploadSQL().selectAll,
                                           ScanPortalUpload<storage::Rows>, FinishPortalUpload);
}

errors::Result<PortalUploadAutomationRecord> Storage::LoadPortalUploadAutomation(
    const std::string& id) const {
  return LoadOneOf<PortalUploadAutomationRecord>(o_.storageManager, PortalUploadSQL().selectOne, id,
                                                 ScanPortalUpload<storage::Row>, FinishPortalUpload);
}

errors::ErrorPtr Storage::SavePortalUploadAutomation(const PortalUploadAutomationRecord& a) const {
  // A bad folder is turned away before the transaction opens, so the stored row keeps its old
  // content.
  if (auto err = detail::CheckFolder(a.directory)) return err;
  const auto globs = detail::GlobsJSON(a.blacklist);
  return detail::Write(o_.storageManager, [&](Tx& tx) {
    // The id is bound first and the rest follow kPortalUploadColumns. The time-out is stored in
    // whole minutes, so one of 90 seconds would not come back exactly.
    return detail::Exec(tx, "failed to save PortalUploadAutomation", kCodeInsert, PortalUploadSQL().replace,
                        a.id, a.name, a.message, a.directory, a.portalSubdomain, a.portalID, a.portalPassword,
                        a.senderEmail, a.packageNameSuffix, a.deleteFilesAfterUpload, a.sendLooseFiles,
                        a.enabled, a.priority, globs, detail::ToUnits(a.timeout, detail::kMinute),
                        a.creationTime);
  });
}

errors::ErrorPtr Storage::DeletePortalUploadAutomation(const std::string& id) const {
  // false because portal automations have no recipient rows to remove.
  return DeleteRow(o_.storageManager, PortalUploadSQL(), id, false);
}

// ---- Team upload --------------------------------------------------------------------------------

errors::Result<std::vector<TeamUploadAutomationRecord>> Storage::LoadAllTeamUploadAutomations() const {
  using Rec = TeamUploadAutomationRecord;
  // FinishTeamUpload runs for each row and queries the recipients each time, so loading the list
  // costs one more query per automation.
  return detail::LoadAll<Rec, Stored<Rec>>(o_.storageManager, TeamUploadSQL().selectAll,
                                           ScanTeamUpload<storage::Rows>, FinishTeamUpload);
}

errors::Result<TeamUploadAutomationRecord> Storage::LoadTeamUploadAutomation(const std::string& id) const {
  return LoadOneOf<TeamUploadAutomationRecord>(o_.storageManager, TeamUploadSQL().selectOne, id,
                                               ScanTeamUpload<storage::Row>, FinishTeamUpload);
}

errors::ErrorPtr Storage::SaveTeamUploadAutomation(const TeamUploadAutomationRecord& a) const {
  if (auto err = detail::CheckFolder(a.directory)) return err;
  const auto globs = detail::GlobsJSON(a.blacklist);
  // Both JSON texts are built before the write and captured by reference; they stay alive because
  // this function returns only after Write does.
  const auto tag = detail::TagJSON(a.tag);
  return detail::Write(o_.storageManager, [&](Tx& tx) -> errors::ErrorPtr {
    // The row is written first and a failure returns at once, so recipients are not touched for an
    // automation that could not be saved.
    if (auto err = detail::Exec(
            tx, "failed to save TeamUploadAutomation", kCodeInsert, TeamUploadSQL().replace, a.id, a.name,
            a.message, a.directory, a.teamID, a.teamspaceID, a.linkAccessLimit, a.linkPassword,
            detail::ExpirationToHours(a.packageExpiration), a.unlimitedStorage, a.packageNameSuffix,
            a.deleteFilesAfterUpload, a.sendLooseFiles, a.enabled, a.priority, tag, globs,
            detail::ToUnits(a.timeout, detail::kMinute), a.creationTime)) {
      return err;
    }
    // Recipients live in their own table and are saved in the same transaction, so the row and its
    // list change together.
    return detail::saveRecipientEmails(tx, a.id, a.recipientEmails);
  });
}

errors::ErrorPtr Storage::DeleteTeamUploadAutomation(const std::string& id) const {
  // true also removes the recipients, which would otherwise stay behind under an id that no longer
  // has an automation.
  return DeleteRow(o_.storageManager, TeamUploadSQL(), id, true);
}

// ---- Portal stream ------------------------------------------------------------------------------

errors::Result<std::vector<PortalStreamAutomationRecord>> Storage::LoadAllPortalStreamAutomations() const {
  using Rec = PortalStreamAutomationRecord;
  return detail::LoadAll<Rec, Stored<Rec>>(o_.storageManager, PortalStreamSQL().selectAll,
                                           ScanPortalStream<storage::Rows>, FinishPortalStream);
}

errors::Result<PortalStreamAutomationRecord> Storage::LoadPortalStreamAutomation(
    const std::string& id) const {
  // Uses the Row version of the scan with selectOne, and the Rows version with selectAll. Both go
  // through the same template, so a column is added in one place.
  return LoadOneOf<PortalStreamAutomationRecord>(o_.storageManager, PortalStreamSQL().selectOne, id,
                                                 ScanPortalStream<storage::Row>, FinishPortalStream);
}

errors::ErrorPtr Storage::SavePortalStreamAutomation(const PortalStreamAutomationRecord& a) const {
  if (auto err = detail::CheckFolder(a.directory)) return err;
  const auto globs = detail::GlobsJSON(a.whitelist);
  return detail::Write(o_.storageManager, [&](Tx& tx) {
    // Here the time-out, in seconds, is bound before the globs, as kPortalStreamColumns requires.
    // Swapped values would put text in the number column.
    return detail::Exec(tx, "failed to save PortalStreamAutomation", kCodeInsert, PortalStreamSQL().replace,
                        a.id, a.name, a.message, a.directory, a.portalSubdomain, a.portalID, a.portalPassword,
                        a.senderEmail, a.enabled, a.priority, detail::ToUnits(a.timeout, detail::kSecond),
                        globs, a.creationTime);
  });
}

errors::ErrorPtr Storage::DeletePortalStreamAutomation(const std::string& id) const {
  return DeleteRow(o_.storageManager, PortalStreamSQL(), id, false);
}

// ---- Team stream --------------------------------------------------------------------------------

errors::Result<std::vector<TeamStreamAutomationRecord>> Storage::LoadAllTeamStreamAutomations() const {
  using Rec = TeamStreamAutomationRecord;
  // As with team uploads, the finish step reads the recipients for each row, here with the
  // time-out in seconds and the globs as a whitelist.
  return detail::LoadAll<Rec, Stored<Rec>>(o_.storageManager, TeamStreamSQL().selectAll,
                                           ScanTeamStream<storage::Rows>, FinishTeamStream);
}

errors::Result<TeamStreamAutomationRecord> Storage::LoadTeamStreamAutomation(const std::string& id) const {
  // The id passed in ends up in the record and also selects the recipients, since the row itself
  // does not return it.
  return LoadOneOf<TeamStreamAutomationRecord>(o_.storageManager, TeamStreamSQL().selectOne, id,
                                               ScanTeamStream<storage::Row>, FinishTeamStream);
}

errors::ErrorPtr Storage::SaveTeamStreamAutomation(const TeamStreamAutomationRecord& a) const {
  // Only the folder is checked here; the other fields are written as the caller gave them.
  if (auto err = detail::CheckFolder(a.directory)) return err;
  const auto globs = detail::GlobsJSON(a.whitelist);
  const auto tag = detail::TagJSON(a.tag);
  return detail::Write(o_.storageManager, [&](Tx& tx) -> errors::ErrorPtr {
    // The expiration goes in as hours, with -1 for none, and must sit between the link password
    // and the storage flag to match kTeamStreamColumns.
    if (auto err = detail::Exec(
            tx, "failed to save TeamStreamAutomation", kCodeInsert, TeamStreamSQL().replace, a.id, a.name,
            a.message, a.directory, a.teamID, a.teamspaceID, a.linkAccessLimit, a.linkPassword,
            detail::ExpirationToHours(a.packageExpiration), a.unlimitedStorage, a.enabled, a.priority, tag,
            detail::ToUnits(a.timeout, detail::kSecond), globs, a.creationTime)) {
      return err;
    }
    // The last step decides the outcome: its error, if any, is what the write returns for the
    // whole save.
    return detail::saveRecipientEmails(tx, a.id, a.recipientEmails);
  });
}

errors::ErrorPtr Storage::DeleteTeamStreamAutomation(const std::string& id) const {
  return DeleteRow(o_.storageManager, TeamStreamSQL(), id, true);
}

}  // namespace vusk::automations
