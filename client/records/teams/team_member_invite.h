#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// An invitation of one or more people into a team under one policy.
struct TeamMemberInvite {
  std::optional<std::vector<std::string>> Emails{};
  std::string ID{};
  std::string InvitationToken{};
  base::Time Invited{};
  std::optional<std::string> PolicyKey{};
  VUSK_JSON_RECORD(TeamMemberInvite)
};

}  // namespace vusk::client::records
