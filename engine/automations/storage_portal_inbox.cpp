/*
 * Reads and writes two tables: one holds automations that download across portals, the other holds
 * what their runs produced, keyed by automation and package key. Rows pass through one Scan
 * template for both the list and the by-id query, while saves use REPLACE, so saving again under
 * the same key overwrites. Results are split into plain columns on save and rebuilt as immutable
 * trigger and result objects on load. Statement text, bound values and scan targets are matched by
 * position alone, so a column change has to touch them together.
 */
#include <string>

#include "engine/automations/storage.h"
#include "engine/automations/storage_helpers.h"

namespace vusk::automations {

namespace {

using detail::DBError;
using detail::Tx;
using errors::kCodeDelete;
using errors::kCodeInsert;
using errors::kCodeQuery;

constexpr const char* kSelectAll =
    "SELECT AutomationID, Name, TeamID, Destination, EffectiveTime, CreatePackageFolder, "
    "CreatePortalSubfolder, "
    "Enabled, Priority, CreationTime FROM AllPortalsDownloadAutomations";
constexpr const char* kSelectOne =
    "SELECT Name, TeamID, Destination, EffectiveTime, CreatePackageFolder, CreatePortalSubfolder, Enabled, "
    "Priority, CreationTime FROM AllPortalsDownloadAutomations WHERE AutomationID = ?";
constexpr const char* kReplace =
    "REPLACE INTO AllPortalsDownloadAutomations (AutomationID, Name, TeamID, Destination, EffectiveTime, "
    "CreatePackageFolder, CreatePortalSubfolder, Enabled, Priority, CreationTime) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kDelete = "DELETE FROM AllPortalsDownloadAutomations WHERE AutomationID = ?";
constexpr const char* kReplaceResult =
    "REPLACE INTO AllPortalsDownloadAutomationResults (AutomationID, Key, PackageID, PackageToken, PortalID, "
    "PortalName, TeamID, Start, End, Output) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kSelectResult =
    "SELECT PackageID, PackageToken, PortalID, PortalName, TeamID, Start, End, Output "
    "FROM AllPortalsDownloadAutomationResults WHERE AutomationID = ? AND Key = ?";

// Fits both storage::Rows and storage::Row. withID must be true only for a query that selects
// AutomationID first, as kSelectAll does; with kSelectOne the targets start at the name.
template <class R>
base::FailurePtr Scan(R& row, AllPortalsDownloadAutomationRecord& a, bool withID) {
  int64_t priority = 0;
  base::FailurePtr f =
      withID ? row.Scan(a.id, a.name, a.teamID, a.destination, a.effectiveTime, a.createPackageFolder,
                        a.createPortalSubfolder, a.enabled, priority, a.creationTime)
             : row.Scan(a.name, a.teamID, a.destination, a.effectiveTime, a.createPackageFolder,
                        a.createPortalSubfolder, a.enabled, priority, a.creationTime);
  if (f) return f;
  // Read wide and then narrowed with a check, so a stored 4294967296 is reported as a failure and
  // does not wrap to 0 in a 32-bit priority.
  return detail::ToPriority(priority, a.priority);
}

}  // namespace

errors::Result<std::vector<AllPortalsDownloadAutomationRecord>>
Storage::LoadAllAllPortalsDownloadAutomations() const {
  return detail::LoadAll<AllPortalsDownloadAutomationRecord>(o_.storageManager, kSelectAll,
                                                             Scan<storage::Rows>);
}

errors::Result<AllPortalsDownloadAutomationRecord> Storage::LoadAllPortalsDownloadAutomation(
    const std::string& id) const {
  return detail::LoadOne<AllPortalsDownloadAutomationRecord>(o_.storageManager, kSelectOne, id,
                                                             Scan<storage::Row>);
}

errors::ErrorPtr Storage::SaveAllPortalsDownloadAutomation(
    const AllPortalsDownloadAutomationRecord& a) const {
  // Checked before the write starts, so a refused destination leaves an earlier row with this id
  // as it was.
  if (auto err = detail::CheckDestination(a.destination)) return err;
  return detail::Write(o_.storageManager, [&](Tx& tx) {
    return detail::Exec(tx, "failed to save AllPortalsDownloadAutomation", kCodeInsert, kReplace, a.id,
                        a.name, a.teamID, a.destination, a.effectiveTime, a.createPackageFolder,
                        a.createPortalSubfolder, a.enabled, a.priority, a.creationTime);
  });
}

errors::ErrorPtr Storage::DeleteAllPortalsDownloadAutomation(const std::string& id) const {
  return detail::Write(o_.storageManager,
                       [&](Tx& tx) { return detail::Exec(tx, "delete failed", kCodeDelete, kDelete, id); });
}

errors::ErrorPtr Storage::SaveAllPortalsDownloadAutomationResult(
    const std::string& automationID, const std::string& key,
    const AllPortalsDownloadAutomationResult& r) const {
  const auto& f = r.Get();
  // No end is stored as the zero time; the load turns a zero time back into no end.
  const base::Time end = f.end.value_or(base::Time());
  // A result without a trigger is stored with default trigger fields instead of dereferencing
  // null.
  const AllPortalsDownloadTrigger::Fields t =
      f.trigger ? f.trigger->Get() : AllPortalsDownloadTrigger::Fields{};
  return detail::Write(o_.storageManager, [&](Tx& tx) {
    return detail::Exec(tx, "failed to save AllPortalsDownloadAutomationResult", kCodeInsert, kReplaceResult,
                        automationID, key, t.packageID, t.packageToken, t.portalID, t.portalName, t.teamID,
                        f.start, end, f.output);
  });
}

errors::Result<AllPortalsDownloadAutomationResultPtr> Storage::LoadAllPortalsDownloadAutomationResult(
    const std::string& automationID, const std::string& key) const {
  AllPortalsDownloadTrigger::Fields t;
  AllPortalsDownloadAutomationResult::Fields r;
  auto err = detail::Read(o_.storageManager, [&](Tx& tx) -> errors::ErrorPtr {
    base::Time end;
    auto f =
        tx.QueryRow(kSelectResult, automationID, key)
            .Scan(t.packageID, t.packageToken, t.portalID, t.portalName, t.teamID, r.start, end, r.output);
    // No row gets its own error, so callers can tell a package not yet handled from a read that
    // failed.
    if (f == storage::ErrNoRows()) return errors::ErrDatabaseNotFound;
    if (f) return DBError("scan failed", f, kCodeQuery);
    if (!end.IsZero()) r.end = end;
    return nullptr;
  });
  if (err) return err;
  // The load makes a trigger even where the result was saved without one. Its teamspaceID has no
  // column and keeps its default.
  r.trigger = std::make_shared<const AllPortalsDownloadTrigger>(std::move(t));
  return std::make_shared<const AllPortalsDownloadAutomationResult>(std::move(r));
}

}  // namespace vusk::automations
