#pragma once

#include <cstdint>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The paging information of a listing.
struct PageMetadata {
  int64_t Total = 0;
  VUSK_JSON_RECORD(PageMetadata)
};

}  // namespace vusk::client::records
