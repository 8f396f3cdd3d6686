/*
 * Serves as both request and answer for creating a team package, so one object mixes members the
 * caller fills, such as Name and Recipients, with members marked ReadOnly in the field table, such
 * as ID and State.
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
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that creates a package a team sends, and its answer.
struct TeamPackage {
  // Zero is the starting value, so the number alone can't show whether a limit was set.
  int64_t AccessLimit = 0;
  std::string AccessToken{};
  // An optional flag has three states: unset, false and true. Test has_value() before reading it,
  // since an unset flag is not a "no".
  std::optional<bool> ContainsVirus{};
  base::Time CreatedAt{};
  std::optional<bool> CustomExpiry{};
  std::optional<std::string> Description{};
  base::Time Expiry{};
  std::optional<bool> ExtraStorage{};
  int64_t ExtraStorageTotalBytes = 0;
  base::Time ExtraStorageUpdatedAt{};
  std::map<std::string, std::string> Extras{};
  std::string ID{};
  std::optional<std::string> Name{};
  std::optional<PackageContentsConfig> PackageContents{};
  std::string Password{};
  std::optional<std::vector<std::optional<ProgressChannel>>> ProgressChannels{};
  std::optional<std::vector<std::string>> Recipients{};
  std::string Sender{};
  int64_t Size = 0;
  std::string State{};
  std::optional<TagPartial> Tag{};
  std::string TeamspaceID{};
  std::optional<bool> UnlimitedStorage{};
  base::Time UpdatedAt{};
  int64_t UsageTotalBytes = 0;
  base::Time UsageUpdatedAt{};
  VUSK_JSON_RECORD(TeamPackage)
};

}  // namespace vusk::client::records
