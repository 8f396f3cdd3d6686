/*
 * Carries one page for JSON, with its field table in portal_bodies.cpp: unset metadata is left
 * out, an unset record list goes out as null.
 */
#pragma once

#include <optional>
#include <vector>

#include "client/records/portals/page_metadata.h"
#include "client/records/portals/paged_team_portal.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One page of a team's portals.
struct PagedTeamPortals {
  std::optional<PageMetadata> Metadata{};
  std::optional<std::vector<std::optional<PagedTeamPortal>>> Records{};
  VUSK_JSON_RECORD(PagedTeamPortals)
};

}  // namespace vusk::client::records
