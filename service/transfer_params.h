#pragma once

// The records the service's transfer, link and portal operations take, and the registry
// reference their files share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/files/file.h"
#include "client/records/files/progress_channel.h"
#include "client/records/files/sent_package.h"
#include "client/records/portals/link.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/portals/paged_portal_packages.h"
#include "client/records/teams/user_team_membership.h"
#include "engine/automations/service.h"
#include "engine/transfer/download.h"
#include "engine/transfer/upload.h"
#include "net/progress/publisher.h"
#include "pkg/base/context.h"
#include "pkg/models/portals.h"
#include "pkg/models/settings.h"
#include "pkg/models/uploads.h"

namespace vusk::transfer {
class Manager;
}

namespace vusk::service {

// One PubNub upload publisher per channel of provider "pubnub" and topic "upload" that holds all
// four keys; other channels are passed over.
std::vector<std::shared_ptr<progress::Publisher>> parseProgressPublishers(
    const std::optional<std::vector<std::optional<client::records::ProgressChannel>>>& progChans);

using automations::CreateDownloadParams;
using automations::CreatePortalUploadPackageParams;
using automations::CreateTeamUploadPackageParams;
using automations::NewDownload;
using automations::NewDownloadSteps;
using automations::NewUpload;
using automations::NewUploadSteps;

}  // namespace vusk::service
