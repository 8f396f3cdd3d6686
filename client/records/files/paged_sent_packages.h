#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/files/paged_sent_package.h"
#include "client/records/portals/page_metadata.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One page of a team's sent package listing.
struct PagedSentPackages {
  std::optional<PageMetadata> Metadata{};
  std::optional<std::vector<std::optional<PagedSentPackage>>> Records{};
  VUSK_JSON_RECORD(PagedSentPackages)
};

}  // namespace vusk::client::records
