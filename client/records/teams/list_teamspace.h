#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One teamspace in a page of teamspaces.
struct ListTeamspace {
  std::string ID{};
  std::string Name{};
  VUSK_JSON_RECORD(ListTeamspace)
};

}  // namespace vusk::client::records
