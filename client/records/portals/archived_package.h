#pragma once

#include <cstdint>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The answer of an archive or unarchive operation.
struct ArchivedPackage {
  int64_t TotalUpdated = 0;
  VUSK_JSON_RECORD(ArchivedPackage)
};

}  // namespace vusk::client::records
