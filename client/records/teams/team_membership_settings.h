#pragma once

#include <optional>

#include "client/records/teams/team_membership_notifications.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One member's settings within a team.
struct TeamMembershipSettings {
  std::optional<TeamMembershipNotifications> Notifications{};
  VUSK_JSON_RECORD(TeamMembershipSettings)
};

}  // namespace vusk::client::records
