#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/automations/automation.h"
#include "pkg/automations/download_triggers.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"

namespace vusk::storage {
class Manager;
}
namespace vusk::logging {
class Logger;
}

namespace vusk::automations {

class AutomationService;
class PortalDownloadAutomation;
class AllPortalsDownloadAutomation;

inline constexpr int kAutomationVersion = 13;

// A destination must be an absolute folder other than the root; anything else is refused
// before it reaches the table.
inline const errors::ErrorPtr ErrInvalidDestination =
    errors::New("automation destination must be an absolute folder other than /", kCodeInvalidInput);

// The portal id of a subdomain, empty when the backend does not know it or cannot be reached.
using PortalIDLookup = std::function<std::string(const base::Context& ctx, const std::string& subdomain)>;

// The stored fields of a portal download automation.
struct PortalDownloadAutomationRecord {
  std::string id{};
  std::string name{};
  std::string portalSubdomain{};
  std::string portalID{};  // empty until found
  std::string destination{};
  base::Time effectiveTime{};
  bool createPackageFolder = true;
  bool enabled = true;
  int32_t priority = 0;
  base::Time creationTime{};
};

// The stored fields of an all-portals download automation (a team's inbox).
struct AllPortalsDownloadAutomationRecord {
  std::string id{};
  std::string name{};
  std::string teamID{};
  std::string destination{};
  base::Time effectiveTime{};
  bool createPackageFolder = true;
  bool createPortalSubfolder = true;
  bool enabled = true;
  int32_t priority = 0;
  base::Time creationTime{};
};

// The automation tables of the state database, with a schema version of their own. Loads run in
// the caller's thread; saves and deletes are queued to the database's single writer. No lock and
// no cache: every call reads or writes the database.
class Storage {
 public:
  struct Options {
    storage::Manager* storageManager = nullptr;
    std::shared_ptr<logging::Logger> logger{};
    // Handed to every automation a load builds (not owned); with no portalIDs given, its portal
    // look-up serves the migration that back-fills portal ids.
    AutomationService* service = nullptr;
    PortalIDLookup portalIDs{};
    base::TimeSourcePtr clock = base::SystemTimeSource();  // for the automations a load builds
  };

  // Creates or migrates the tables to the current version in one transaction; a newer stored
  // version is refused (0x30023) and leaves the database as it was.
  static errors::Result<std::shared_ptr<Storage>> NewStorage(const base::Context& ctx, Options options);

  explicit Storage(Options options) : o_(std::move(options)) {}

  // Every stored automation, kind by kind: portal download, then all-portals download.
  errors::Result<std::vector<AutomationPtr>> LoadAllAutomations() const;

  // A result of either download kind, keyed by (automation id, key); other kinds are refused.
  errors::ErrorPtr SaveAutomationResult(const std::string& automationID, const std::string& key,
                                        const ResultPtr& result) const;

  errors::Result<std::vector<PortalDownloadAutomationRecord>> LoadAllPortalDownloadAutomations() const;
  // errors::ErrDatabaseNotFound itself when there is no such row.
  errors::Result<PortalDownloadAutomationRecord> LoadPortalDownloadAutomation(const std::string& id) const;
  errors::ErrorPtr SavePortalDownloadAutomation(const PortalDownloadAutomationRecord& a) const;
  errors::ErrorPtr SavePortalDownloadAutomation(PortalDownloadAutomation& a) const;
  errors::ErrorPtr DeletePortalDownloadAutomation(const std::string& id) const;
  errors::ErrorPtr SavePortalDownloadAutomationResult(const std::string& automationID, const std::string& key,
                                                      const PortalDownloadAutomationResult& r) const;
  errors::Result<PortalDownloadAutomationResultPtr> LoadPortalDownloadAutomationResult(
      const std::string& automationID, const std::string& key) const;

  errors::Result<std::vector<AllPortalsDownloadAutomationRecord>> LoadAllAllPortalsDownloadAutomations() const;
  errors::Result<AllPortalsDownloadAutomationRecord> LoadAllPortalsDownloadAutomation(
      const std::string& id) const;
  errors::ErrorPtr SaveAllPortalsDownloadAutomation(const AllPortalsDownloadAutomationRecord& a) const;
  errors::ErrorPtr SaveAllPortalsDownloadAutomation(AllPortalsDownloadAutomation& a) const;
  errors::ErrorPtr DeleteAllPortalsDownloadAutomation(const std::string& id) const;
  errors::ErrorPtr SaveAllPortalsDownloadAutomationResult(const std::string& automationID,
                                                          const std::string& key,
                                                          const AllPortalsDownloadAutomationResult& r) const;
  errors::Result<AllPortalsDownloadAutomationResultPtr> LoadAllPortalsDownloadAutomationResult(
      const std::string& automationID, const std::string& key) const;

 private:
  Options o_;
};

}  // namespace vusk::automations
