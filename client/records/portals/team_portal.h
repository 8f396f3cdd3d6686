/*
 * Holds one team portal as plain data, with its access rules, look, contents form and links to
 * clouds, webhooks, tag and teamspace. The nested records come from the included headers, and the
 * closing macro makes the struct a JSON record.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/package_contents_config.h"
#include "client/records/portals/portal_cloud_connection.h"
#include "client/records/portals/portal_custom_webhook.h"
#include "client/records/portals/portal_user.h"
#include "client/records/portals/tag_partial.h"
#include "client/records/portals/teamspace_partial.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A portal as one of a team's portals.
struct TeamPortal {
  std::string AccessCode{};
  // Optional strings such as this one can tell an absent value from an empty one; the plain
  // strings, like AccessCode, cannot.
  std::optional<std::string> AccessLevel{};
  // Two levels of optional: the outer one separates a missing list from an empty one, the inner
  // one keeps a null entry in its place. Test both before reading a user.
  std::optional<std::vector<std::optional<PortalUser>>> AccessList{};
  std::optional<bool> Active{};
  std::string BackgroundURL{};
  std::optional<std::vector<std::optional<PortalCloudConnection>>> CloudConnections{};
  base::Time CreatedAt{};
  std::optional<int64_t> CustomExpiryDays{};
  std::optional<std::vector<std::optional<PortalCustomWebhook>>> CustomWebhooks{};
  std::optional<bool> DisableUploadReceipt{};
  std::string DownloadPassword{};
  std::string FormID{};
  std::optional<bool> HasAccessCode{};
  std::optional<bool> HasDownloadPassword{};
  std::string ID{};
  std::string Language{};
  std::string LogoURL{};
  std::string Message{};
  std::optional<std::string> Name{};
  std::optional<PackageContentsConfig> PackageContents{};
  std::string PrimaryColor{};
  std::optional<std::vector<std::string>> Recipients{};
  std::optional<std::string> Subdomain{};
  std::optional<TagPartial> Tag{};
  std::optional<TeamspacePartial> Teamspace{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(TeamPortal)
};

}  // namespace vusk::client::records
