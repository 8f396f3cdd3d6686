#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A reference to a tag.
struct TagPartial {
  std::string ID{};
  std::string Name{};
  VUSK_JSON_RECORD(TagPartial)
};

}  // namespace vusk::client::records
