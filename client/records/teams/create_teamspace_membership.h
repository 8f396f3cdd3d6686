#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that adds team members to a teamspace.
struct CreateTeamspaceMembership {
  std::optional<std::vector<std::string>> MembershipIds{};
  VUSK_JSON_RECORD(CreateTeamspaceMembership)
};

}  // namespace vusk::client::records
