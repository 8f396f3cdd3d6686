/*
 * Holds a cloud connection, mixing plain members with optional ones where unset must differ from a
 * value, as with SyncMetadata unset and SyncMetadata false.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One connection of a team to an outside cloud storage provider.
struct TeamCloudConnection {
  std::map<std::string, std::string> Authorization{};
  std::string AuthorizationCode{};
  int64_t Connections = 0;
  base::Time CreatedAt{};
  std::string Destination{};
  std::string Direction{};
  std::string ID{};
  std::string Name{};
  std::optional<std::string> Provider{};
  std::string Region{};
  // Unset and an empty list are different states, so check for a value before walking it.
  std::optional<std::vector<std::string>> SourceDirectoryIds{};
  std::string State{};
  std::optional<bool> SyncMetadata{};
  std::string TargetDirectoryID{};
  std::optional<bool> TransferToTargetRoot{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(TeamCloudConnection)
};

}  // namespace vusk::client::records
