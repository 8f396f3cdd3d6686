#pragma once

// The records the service's transfer, link and portal operations take, and the registry
// reference their files share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clientmodels/file.h"
#include "clientmodels/link.h"
#include "clientmodels/package_link.h"
#include "clientmodels/paged_inbox_packages.h"
#include "clientmodels/paged_portal_packages.h"
#include "clientmodels/progress_channel.h"
#include "clientmodels/sent_package.h"
#include "clientmodels/user_team_membership.h"
#include "models/portals.h"
#include "models/settings.h"
#include "models/uploads.h"
#include "pkg/automations/service.h"
#include "pkg/base/context.h"
#include "pkg/progress/publisher.h"
#include "pkg/transfer/download.h"
#include "pkg/transfer/upload.h"

namespace vusk::transfer {
class Manager;
}

namespace vusk::service {

// One registry reference taken by an operation, released when the operation returns unless it
// is handed on (to a task) or the registry dropped it already.
class TransferRef {
 public:
  TransferRef(transfer::Manager& registry, std::string transferID)
      : registry_(registry), transferID_(std::move(transferID)) {}
  ~TransferRef();
  TransferRef(const TransferRef&) = delete;
  TransferRef& operator=(const TransferRef&) = delete;
  void Handoff() { held_ = false; }

 private:
  transfer::Manager& registry_;
  std::string transferID_;
  bool held_ = true;
};

// One PubNub upload publisher per channel of provider "pubnub" and topic "upload" that holds all
// four keys; other channels are passed over.
std::vector<std::shared_ptr<progress::Publisher>> parseProgressPublishers(
    const std::optional<std::vector<std::optional<clientmodels::ProgressChannel>>>& progChans);

using automations::CreateDownloadParams;
using automations::CreatePortalUploadPackageParams;
using automations::CreateTeamUploadPackageParams;
using automations::NewDownload;
using automations::NewDownloadSteps;
using automations::NewUpload;
using automations::NewUploadSteps;

}  // namespace vusk::service
