#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/teams/user_team_policy_rule.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The user's policy (role) in a team.
struct UserTeamPolicy {
  std::string Key{};
  std::string Name{};
  std::optional<std::vector<std::optional<UserTeamPolicyRule>>> Rules{};
  VUSK_JSON_RECORD(UserTeamPolicy)
};

}  // namespace vusk::client::records
