/*
 * Wraps a team's notification settings, held by value, in a record where they can be absent.
 */
#pragma once

#include <optional>

#include "client/records/admin/team_notifications.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's settings.
struct TeamSettings {
  std::optional<TeamNotifications> Notifications{};
  VUSK_JSON_RECORD(TeamSettings)
};

}  // namespace vusk::client::records
