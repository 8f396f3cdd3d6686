#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A reference to a teamspace.
struct TeamspacePartial {
  std::string ID{};
  std::string Name{};
  VUSK_JSON_RECORD(TeamspacePartial)
};

}  // namespace vusk::client::records
