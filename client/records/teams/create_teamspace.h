#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that creates a teamspace.
struct CreateTeamspace {
  std::optional<std::vector<std::string>> MembershipIds{};
  std::optional<std::string> Name{};
  VUSK_JSON_RECORD(CreateTeamspace)
};

}  // namespace vusk::client::records
