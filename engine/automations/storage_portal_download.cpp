/*
 * Stores portal download automations and the results of their runs, in two tables. Reads and
 * writes go through the detail helpers on the shared storage manager, and a write returns only
 * once it is done. Scan serves both the list and the single load, so the SELECT texts and its
 * argument lists must stay in the same column order. Results are kept per automation id and key,
 * and an unfinished one is stored with a zero end time that the load turns back into none.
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
    "SELECT AutomationID, Name, PortalSubdomain, PortalID, Destination, EffectiveTime, CreatePackageFolder, "
    "Enabled, Priority, CreationTime FROM PortalDownloadAutomations";
// The columns of kSelectAll without the id, which LoadOne fills in from its argument.
constexpr const char* kSelectOne =
    "SELECT Name, PortalSubdomain, PortalID, Destination, EffectiveTime, CreatePackageFolder, Enabled, "
    "Priority, CreationTime FROM PortalDownloadAutomations WHERE AutomationID = ?";
// REPLACE removes the old row of the same id and inserts a new one, so a column left out here
// would fall back to its default at each save.
constexpr const char* kReplace =
    "REPLACE INTO PortalDownloadAutomations (AutomationID, Name, PortalSubdomain, PortalID, Destination, "
    "EffectiveTime, CreatePackageFolder, Enabled, Priority, CreationTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?)";
constexpr const char* kDelete = "DELETE FROM PortalDownloadAutomations WHERE AutomationID = ?";
// ErrorCode and ErrorText are not listed, so they are NULL in rows saved here.
constexpr const char* kReplaceResult =
    "REPLACE INTO PortalDownloadAutomationResults (Key, AutomationID, PackageID, PackageToken, Start, End, "
    "Output) VALUES (?, ?, ?, ?, ?, ?, ?)";
// Takes the automation id first and the key second, the reverse of kReplaceResult.
constexpr const char* kSelectResult =
    "SELECT PackageID, PackageToken, Start, End, Output FROM PortalDownloadAutomationResults "
    "WHERE AutomationID = ? AND Key = ?";

// Rows and Row read alike; id is read too when given.
template <class R>
base::FailurePtr Scan(R& row, PortalDownloadAutomationRecord& a, bool withID) {
  // Read in 64 bits so that a value too large is caught rather than cut: 3000000000 is above
  // 2147483647 and fails the scan.
  int64_t priority = 0;
  base::FailurePtr f =
      withID ? row.Scan(a.id, a.name, a.portalSubdomain, a.portalID, a.destination, a.effectiveTime,
                        a.createPackageFolder, a.enabled, priority, a.creationTime)
             : row.Scan(a.name, a.portalSubdomain, a.portalID, a.destination, a.effectiveTime,
                        a.createPackageFolder, a.enabled, priority, a.creationTime);
  if (f) return f;
  return detail::ToPriority(priority, a.priority);
}

}  // namespace

// One row that fails to scan, or has a priority out of range, fails the whole load; no partial
// list is returned.
errors::Result<std::vector<PortalDownloadAutomationRecord>> Storage::LoadAllPortalDownloadAutomations()
    const {
  return detail::LoadAll<PortalDownloadAutomationRecord>(o_.storageManager, kSelectAll, Scan<storage::Rows>);
}

errors::Result<PortalDownloadAutomationRecord> Storage::LoadPortalDownloadAutomation(
    const std::string& id) const {
  return detail::LoadOne<PortalDownloadAutomationRecord>(o_.storageManager, kSelectOne, id,
                                                         Scan<storage::Row>);
}

// The destination is checked before anything is queued, so a refused record never reaches the
// writer. Saving creates or overwrites, without telling which.
errors::ErrorPtr Storage::SavePortalDownloadAutomation(const PortalDownloadAutomationRecord& a) const {
  if (auto err = detail::CheckDestination(a.destination)) return err;
  return detail::Write(o_.storageManager, [&](Tx& tx) {
    return detail::Exec(tx, "failed to save PortalDownloadAutomation", kCodeInsert, kReplace, a.id, a.name,
                        a.portalSubdomain, a.portalID, a.destination, a.effectiveTime, a.createPackageFolder,
                        a.enabled, a.priority, a.creationTime);
  });
}

// An id that is not stored is no error, as only the statement's own failure is reported. Result
// rows are not deleted here.
errors::ErrorPtr Storage::DeletePortalDownloadAutomation(const std::string& id) const {
  return detail::Write(o_.storageManager,
                       [&](Tx& tx) { return detail::Exec(tx, "delete failed", kCodeDelete, kDelete, id); });
}

errors::ErrorPtr Storage::SavePortalDownloadAutomationResult(const std::string& automationID,
                                                             const std::string& key,
                                                             const PortalDownloadAutomationResult& r) const {
  const auto& f = r.Get();
  // A run without an end is stored as the zero time, not NULL.
  const base::Time end = f.end.value_or(base::Time());
  // A result without a trigger is stored with default trigger fields.
  const PortalDownloadTrigger::Fields t = f.trigger ? f.trigger->Get() : PortalDownloadTrigger::Fields{};
  return detail::Write(o_.storageManager, [&](Tx& tx) {
    return detail::Exec(tx, "failed to save PortalDownloadAutomationResult", kCodeInsert, kReplaceResult, key,
                        automationID, t.packageID, t.packageToken, f.start, end, f.output);
  });
}

errors::Result<PortalDownloadAutomationResultPtr> Storage::LoadPortalDownloadAutomationResult(
    const std::string& automationID, const std::string& key) const {
  PortalDownloadTrigger::Fields t;
  PortalDownloadAutomationResult::Fields r;
  auto err = detail::Read(o_.storageManager, [&](Tx& tx) -> errors::ErrorPtr {
    base::Time end;
    auto f = tx.QueryRow(kSelectResult, automationID, key)
                 .Scan(t.packageID, t.packageToken, r.start, end, r.output);
    // Asked before the general check, so that a missing result is reported as not found and not as
    // a failed scan.
    if (f == storage::ErrNoRows()) return errors::ErrDatabaseNotFound;
    if (f) return DBError("scan failed", f, kCodeQuery);
    // Undoes the zero time written for a missing end.
    if (!end.IsZero()) r.end = end;
    return nullptr;
  });
  if (err) return err;
  // A trigger is set on each loaded result, even one saved without any; it then holds the default
  // fields.
  r.trigger = std::make_shared<const PortalDownloadTrigger>(std::move(t));
  return std::make_shared<const PortalDownloadAutomationResult>(std::move(r));
}

}  // namespace vusk::automations
