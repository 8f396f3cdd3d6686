#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/automations/automation.h"
#include "engine/automations/backend.h"
#include "engine/automations/contract/package_tokens.h"
#include "engine/automations/download_triggers.h"
#include "engine/filewatcher/watcher.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/models/uploads.h"

namespace vusk::storage {
class Manager;
}
namespace vusk::logging {
class Logger;
}

namespace vusk::automations {

class AutomationService;

inline constexpr int kAutomationVersion = 13;

// A destination must be an absolute folder other than the root; anything else is refused
// before it reaches the table.
inline const errors::ErrorPtr& ErrInvalidDestination() {
  static const errors::ErrorPtr kErr =
      errors::New("automation destination must be an absolute folder other than /", kCodeInvalidInput);
  return kErr;
}

// A watch or stream folder must be an absolute folder other than the root: "" would be the
// working directory and "/" every file of the machine.
inline const errors::ErrorPtr& ErrInvalidFolder() {
  static const errors::ErrorPtr kErr =
      errors::New("automation folder must be an absolute folder other than /", kCodeInvalidInput);
  return kErr;
}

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

// The stored fields of a portal upload automation (a watch folder sent to a portal).
struct PortalUploadAutomationRecord {
  std::string id{};
  std::string name{};
  std::string message{};
  std::string directory{};  // the watch folder
  std::string portalSubdomain{};
  std::string portalID{};  // set together with the subdomain
  std::string portalPassword{};
  std::string senderEmail{};
  std::string packageNameSuffix{};
  bool deleteFilesAfterUpload = false;
  bool sendLooseFiles = false;
  bool enabled = false;
  int32_t priority = 0;
  std::vector<std::string> blacklist{};  // ignore globs
  base::Duration timeout{};              // quiet period; stored in whole minutes
  base::Time creationTime{};
};

// The stored fields of a team upload automation (a watch folder sent from a team).
struct TeamUploadAutomationRecord {
  std::string id{};
  std::string name{};
  std::string message{};
  std::string directory{};
  std::string teamID{};
  std::string teamspaceID{};
  std::vector<std::string> recipientEmails{};
  int64_t linkAccessLimit = 0;
  std::string linkPassword{};
  std::optional<base::Duration> packageExpiration{};  // stored in whole hours
  bool unlimitedStorage = false;
  std::string packageNameSuffix{};
  bool deleteFilesAfterUpload = false;
  bool sendLooseFiles = false;
  bool enabled = false;
  int32_t priority = 0;
  std::optional<models::TagPartial> tag{};
  std::vector<std::string> blacklist{};
  base::Duration timeout{};
  base::Time creationTime{};
};

// The stored fields of a portal stream automation (each new file of a folder sent to a portal).
struct PortalStreamAutomationRecord {
  std::string id{};
  std::string name{};
  std::string message{};
  std::string directory{};  // the stream folder
  std::string portalSubdomain{};
  std::string portalID{};
  std::string portalPassword{};
  std::string senderEmail{};
  bool enabled = false;
  int32_t priority = 0;
  base::Duration timeout{};              // time without growth; stored in whole seconds
  std::vector<std::string> whitelist{};  // empty: every name
  base::Time creationTime{};
};

// The stored fields of a team stream automation.
struct TeamStreamAutomationRecord {
  std::string id{};
  std::string name{};
  std::string message{};
  std::string directory{};
  std::string teamID{};
  std::string teamspaceID{};
  std::vector<std::string> recipientEmails{};
  int64_t linkAccessLimit = 0;
  std::string linkPassword{};
  std::optional<base::Duration> packageExpiration{};
  bool unlimitedStorage = false;
  bool enabled = false;
  int32_t priority = 0;
  std::optional<models::TagPartial> tag{};
  base::Duration timeout{};
  std::vector<std::string> whitelist{};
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
    // Handed to every automation a load builds (not owned); with no portalIDs given, the
    // backend's portal look-up serves the migration that back-fills portal ids.
    AutomationService* service = nullptr;
    Backend backend{};
    filewatcher::WatcherPtr watcher{};
    PortalIDLookup portalIDs{};
    base::TimeSourcePtr clock = base::SystemTimeSource();  // for the automations a load builds
    // Where the watch folders a load builds report their coded failures.
    std::shared_ptr<const errors::StderrLogger> stderrLogger = std::make_shared<const errors::StderrLogger>();
  };

  // Creates or migrates the tables to the current version in one transaction; a newer stored
  // version is refused (0x30023) and leaves the database as it was.
  static errors::Result<std::shared_ptr<Storage>> NewStorage(const base::Context& ctx, Options options);

  explicit Storage(Options options) : o_(std::move(options)) {}

  // Every stored automation, kind by kind: portal download, all-portals download, portal upload,
  // team upload, portal stream, team stream. The first failing kind fails the whole load.
  errors::Result<std::vector<AutomationPtr>> LoadAllAutomations() const;

  // A result of either download kind, keyed by (automation id, key); other kinds are refused.
  errors::ErrorPtr SaveAutomationResult(const std::string& automationID, const std::string& key,
                                        const ResultPtr& result) const;

  errors::Result<std::vector<PortalDownloadAutomationRecord>> LoadAllPortalDownloadAutomations() const;
  // errors::ErrDatabaseNotFound itself when there is no such row.
  errors::Result<PortalDownloadAutomationRecord> LoadPortalDownloadAutomation(const std::string& id) const;
  errors::ErrorPtr SavePortalDownloadAutomation(const PortalDownloadAutomationRecord& a) const;
  errors::ErrorPtr DeletePortalDownloadAutomation(const std::string& id) const;
  errors::ErrorPtr SavePortalDownloadAutomationResult(const std::string& automationID, const std::string& key,
                                                      const PortalDownloadAutomationResult& r) const;
  errors::Result<PortalDownloadAutomationResultPtr> LoadPortalDownloadAutomationResult(
      const std::string& automationID, const std::string& key) const;

  errors::Result<std::vector<AllPortalsDownloadAutomationRecord>> LoadAllAllPortalsDownloadAutomations()
      const;
  errors::Result<AllPortalsDownloadAutomationRecord> LoadAllPortalsDownloadAutomation(
      const std::string& id) const;
  errors::ErrorPtr SaveAllPortalsDownloadAutomation(const AllPortalsDownloadAutomationRecord& a) const;
  errors::ErrorPtr DeleteAllPortalsDownloadAutomation(const std::string& id) const;
  errors::ErrorPtr SaveAllPortalsDownloadAutomationResult(const std::string& automationID,
                                                          const std::string& key,
                                                          const AllPortalsDownloadAutomationResult& r) const;
  errors::Result<AllPortalsDownloadAutomationResultPtr> LoadAllPortalsDownloadAutomationResult(
      const std::string& automationID, const std::string& key) const;

  // The four watched-folder kinds. A save replaces the row of the id (and, for the team kinds,
  // makes the stored recipients exactly the record's, each address once) in one transaction;
  // a folder that is empty, relative or "/" is refused before anything is written. A delete of
  // an id without a row changes nothing.
  errors::Result<std::vector<PortalUploadAutomationRecord>> LoadAllPortalUploadAutomations() const;
  errors::Result<PortalUploadAutomationRecord> LoadPortalUploadAutomation(const std::string& id) const;
  errors::ErrorPtr SavePortalUploadAutomation(const PortalUploadAutomationRecord& a) const;
  errors::ErrorPtr DeletePortalUploadAutomation(const std::string& id) const;

  errors::Result<std::vector<TeamUploadAutomationRecord>> LoadAllTeamUploadAutomations() const;
  errors::Result<TeamUploadAutomationRecord> LoadTeamUploadAutomation(const std::string& id) const;
  errors::ErrorPtr SaveTeamUploadAutomation(const TeamUploadAutomationRecord& a) const;
  errors::ErrorPtr DeleteTeamUploadAutomation(const std::string& id) const;

  errors::Result<std::vector<PortalStreamAutomationRecord>> LoadAllPortalStreamAutomations() const;
  errors::Result<PortalStreamAutomationRecord> LoadPortalStreamAutomation(const std::string& id) const;
  errors::ErrorPtr SavePortalStreamAutomation(const PortalStreamAutomationRecord& a) const;
  errors::ErrorPtr DeletePortalStreamAutomation(const std::string& id) const;

  errors::Result<std::vector<TeamStreamAutomationRecord>> LoadAllTeamStreamAutomations() const;
  errors::Result<TeamStreamAutomationRecord> LoadTeamStreamAutomation(const std::string& id) const;
  errors::ErrorPtr SaveTeamStreamAutomation(const TeamStreamAutomationRecord& a) const;
  errors::ErrorPtr DeleteTeamStreamAutomation(const std::string& id) const;

 private:
  Options o_;
};

// The package tokens of the stored download runs, as the download engine reads them.
std::shared_ptr<PackageTokens> NewPackageTokens(std::shared_ptr<const Storage> store);

}  // namespace vusk::automations
