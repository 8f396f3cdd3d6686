#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A named policy of a team, identified by its key.
struct TeamPolicy {
  std::optional<bool> Active{};
  std::optional<std::string> Key{};
  std::optional<std::string> Name{};
  std::string TeamID{};
  VUSK_JSON_RECORD(TeamPolicy)
};

}  // namespace vusk::client::records
