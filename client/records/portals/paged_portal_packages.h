/*
 * Holds one page for JSON reading and writing, where the metadata, the whole record list and each
 * single entry can be absent on their own.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/page_metadata.h"
#include "client/records/portals/paged_portal_package.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One page of a portal's package listing.
struct PagedPortalPackages {
  std::optional<PageMetadata> Metadata{};
  std::optional<std::vector<std::optional<PagedPortalPackage>>> Records{};
  VUSK_JSON_RECORD(PagedPortalPackages)
};

}  // namespace vusk::client::records
