/*
 * Records one usage entry in mostly flat form: package, portal, sender and recipient are plain
 * members, while the tag and teamspace are nested partial records that can be absent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/records/portals/tag_partial.h"
#include "client/records/portals/teamspace_partial.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One usage entry of a team.
struct TeamUsage {
  base::Time ActivityAt{};
  int64_t Bytes = 0;
  double Duration = 0;
  double EstimatedCost = 0;
  // Kept apart from Bytes; both counts start at 0.
  int64_t PackageBytes = 0;
  std::string PackageID{};
  std::string PackageName{};
  std::string PortalID{};
  std::string PortalName{};
  std::string RecipientEmail{};
  std::string RecipientIP{};
  std::string SenderEmail{};
  std::string Source{};
  std::optional<TagPartial> Tag{};
  std::optional<TeamspacePartial> Teamspace{};
  VUSK_JSON_RECORD(TeamUsage)
};

}  // namespace vusk::client::records
