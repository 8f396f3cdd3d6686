#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's cloud storage connection as attached to a portal: the client names it and its action.
struct PortalCloudConnection {
  int64_t Connections = 0;
  base::Time CreatedAt{};
  std::string Destination{};
  std::optional<std::string> ID{};
  std::string Name{};
  std::string Provider{};
  std::string Region{};
  std::string State{};
  bool SyncMetadata = false;
  std::optional<std::string> TargetAction{};
  std::string TargetDirectoryID{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(PortalCloudConnection)
};

}  // namespace vusk::client::records
