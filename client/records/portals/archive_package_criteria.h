#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The expiry range of the packages to archive or unarchive.
struct ArchivePackageCriteria {
  std::optional<base::Time> ExpiryEnd{};
  std::optional<base::Time> ExpiryStart{};
  VUSK_JSON_RECORD(ArchivePackageCriteria)
};

}  // namespace vusk::client::records
