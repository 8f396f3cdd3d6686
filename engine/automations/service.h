#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/transfer/download.h"
#include "engine/transfer/held.h"
#include "engine/transfer/upload.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"
#include "pkg/models/portals.h"
#include "pkg/models/uploads.h"

namespace vusk::automations {

class Automation;

// A failure with the HTTP status of the backend's answer, and a value or that failure.
using errors::Answer;
using errors::Refusal;

// The rule that leaves a path out of an upload, and whether one matched.
using PathFilter = std::function<std::pair<std::string, bool>(const std::string& path)>;

// A new download, as the local API's create and an automation's run ask the service for one.
struct CreateDownloadParams {
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::string linkID{};
  std::string linkSecret{};
  std::optional<std::string> linkPassword{};
  std::string description{};
  std::string dstFolder{};
  bool createPackageFolder = false;
  transfer::DownloadType downloadType = transfer::DownloadType::kUserDownload;
  std::string source{};
  std::string sourceID{};
  std::string teamspaceID{};
  int32_t priority = 0;
  int64_t chunkSize = 0;
  transfer::PropertyMap properties{};
};

// How a new download goes through its steps: it is created, the package's files become its
// items, it starts, then the caller's own step runs.
struct NewDownloadSteps {
  // The files that become items; empty: the whole package.
  std::set<std::string> fileIDs{};
  // A download that could not start, or whose caller's step failed, is cancelled with its files.
  // Without it such a download stays stored for a later resume. A download whose files could not
  // be added is always cancelled with its files.
  bool cancelUnstarted = false;
  // The caller's step once the download started.
  std::function<errors::ErrorPtr(const std::string& downloadID)> then{};
};

// Where a new download's steps ended. The creation's registry reference ended with the steps;
// any cancel happened before this answer, while the download was still registered.
struct NewDownload {
  enum class Step { kCreate, kAddFiles, kStart, kThen, kNone };
  std::string downloadID{};      // empty when the creation failed
  Step failed = Step::kNone;     // kNone: every step passed
  int status = 0;                // the failed step's status
  errors::ErrorPtr err{};        // the failed step's failure
  errors::ErrorPtr cancelErr{};  // the cancel's own failure, when one was made
};

// How a new upload, created with the one registry reference, goes through its steps: the
// caller's first step, the paths become its items, the caller's step before the start, the start.
// The reference is released when the steps end; a started upload holds its own.
struct NewUploadSteps {
  std::vector<std::string> paths{};
  PathFilter isBlacklisted{};  // null: nothing left out
  std::function<errors::ErrorPtr()> first{};
  std::function<errors::ErrorPtr()> beforeStart{};
  // An upload whose step failed or that could not start is cancelled. Without it such an upload
  // stays stored. One whose paths could not be added or that has no items is always cancelled.
  bool cancelUnstarted = false;
};

// Where a new upload's steps ended; any cancel happened in the agent's context before this answer,
// so the package just made goes also when the caller has left.
struct NewUpload {
  enum class Step { kFirst, kAddFiles, kNoItems, kBeforeStart, kStart, kNone };
  Step failed = Step::kNone;     // kNone: every step passed
  errors::ErrorPtr err{};        // the failed step's failure
  errors::ErrorPtr cancelErr{};  // the cancel's own failure, when one was made
};

// A new portal package and its upload, as the local API's create and an automation's run ask the
// service for one; the team variant below likewise.
struct CreatePortalUploadPackageParams {
  std::string portalID{};
  std::string accessCode{};
  std::string name{};
  std::string description{};
  std::string sender{};
  std::string source{};
  std::string sourceID{};
  std::optional<models::MetadataFormSubmission> metadata{};  // form answers; automations pass none
  int32_t priority = 0;
  int64_t chunkSize = 0;
  transfer::PropertyMap properties{};
};

struct CreateTeamUploadPackageParams {
  std::string teamID{};
  std::string teamspaceID{};
  std::string name{};
  std::string description{};
  std::vector<std::string> recipients{};
  std::optional<base::Duration> packageExpiration{};
  std::optional<bool> unlimitedStorage{};
  int64_t linkAccessLimit = 0;
  std::string linkPassword{};
  std::string source{};
  std::string sourceID{};
  int32_t priority = 0;
  std::optional<models::TagPartial> tag{};
  int64_t chunkSize = 0;
  transfer::PropertyMap properties{};
};

// What the automations ask of the rest of the agent: start transfers, save their own definitions
// and read the upload chunk size. The service layer implements it; the backend reads they make go
// through their own ports (backend.h). No operation is called while the automation manager's lock
// is held, so each may use the manager.
class AutomationService {
 public:
  virtual ~AutomationService() = default;

  // The setting every new transfer is made with.
  virtual int64_t ChunkSize() = 0;
  // Creates, fills and starts a download as NewDownloadSteps say.
  virtual NewDownload StartNewDownload(const base::Context& ctx, const CreateDownloadParams& params,
                                       const NewDownloadSteps& steps) = 0;
  // The new upload comes with the registry's one reference.
  virtual Answer<transfer::Held<transfer::Upload>> CreatePortalUploadPackage(
      const base::Context& ctx, const CreatePortalUploadPackageParams& params) = 0;
  virtual Answer<transfer::Held<transfer::Upload>> CreateTeamUploadPackage(
      const base::Context& ctx, const CreateTeamUploadPackageParams& params) = 0;
  // Fills and starts a created upload as NewUploadSteps say; the upload's own task has started
  // when it returns, and the creation's reference ended with the steps.
  virtual NewUpload StartNewUpload(const base::Context& ctx, transfer::Held<transfer::Upload> upload,
                                   const NewUploadSteps& steps) = 0;

  // A kind that changes its own stored definition writes it through this: the store's save of
  // the automation's row of the kinds table (kinds.h).
  virtual errors::ErrorPtr SaveAutomation(Automation& a) = 0;
};

}  // namespace vusk::automations
