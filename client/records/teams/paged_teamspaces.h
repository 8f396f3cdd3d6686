/*
 * Carries a page's metadata beside its entries; each is optional on its own, and an entry can
 * itself be empty, so check every level before reading.
 */
#pragma once

#include <optional>
#include <vector>

#include "client/records/portals/page_metadata.h"
#include "client/records/teams/list_teamspace.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One page of a team's teamspaces.
struct PagedTeamspaces {
  std::optional<PageMetadata> Metadata{};
  std::optional<std::vector<std::optional<ListTeamspace>>> Records{};
  VUSK_JSON_RECORD(PagedTeamspaces)
};

}  // namespace vusk::client::records
