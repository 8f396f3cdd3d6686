#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that renames a teamspace.
struct UpdateTeamspace {
  std::optional<std::string> Name{};
  VUSK_JSON_RECORD(UpdateTeamspace)
};

}  // namespace vusk::client::records
