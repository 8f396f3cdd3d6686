#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/page_metadata.h"
#include "client/records/portals/paged_inbox_package.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One page of an inbox or teamspace package listing.
struct PagedInboxPackages {
  std::optional<PageMetadata> Metadata{};
  std::optional<std::vector<std::optional<PagedInboxPackage>>> Records{};
  VUSK_JSON_RECORD(PagedInboxPackages)
};

}  // namespace vusk::client::records
