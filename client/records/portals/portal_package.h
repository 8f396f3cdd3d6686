/*
 * Mixes two kinds of members: optionals keep unset apart from false or an empty value, while plain
 * numbers, strings and times start at their zero or empty value and cannot show whether anyone set
 * them.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/records/files/progress_channel.h"
#include "client/records/portals/package_contents_config.h"
#include "client/records/portals/tag_partial.h"
#include "client/records/portals/teamspace_partial.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that drops a package into a portal, and its answer.
struct PortalPackage {
  int64_t AccessLimit = 0;
  std::string AccessToken{};
  std::optional<bool> ContainsVirus{};
  base::Time CreatedAt{};
  std::optional<bool> CustomExpiry{};
  std::string Description{};
  std::optional<bool> ExtraStorage{};
  double ExtraStorageEstimatedCost = 0;
  int64_t ExtraStorageTotalBytes = 0;
  base::Time ExtraStorageUpdatedAt{};
  std::map<std::string, std::string> Extras{};
  std::string FormDataID{};
  std::string ID{};
  std::string Name{};
  std::optional<PackageContentsConfig> PackageContents{};
  std::string Password{};
  // Three states differ here: no list, an empty list, and a list with a null entry. Test the list
  // and then the entry before reading a channel.
  std::optional<std::vector<std::optional<ProgressChannel>>> ProgressChannels{};
  std::string Sender{};
  int64_t Size = 0;
  std::string State{};
  std::optional<TagPartial> Tag{};
  std::optional<TeamspacePartial> Teamspace{};
  std::optional<bool> UnlimitedStorage{};
  base::Time UpdatedAt{};
  double UsageEstimatedCost = 0;
  int64_t UsageTotalBytes = 0;
  base::Time UsageUpdatedAt{};
  VUSK_JSON_RECORD(PortalPackage)
};

}  // namespace vusk::client::records
