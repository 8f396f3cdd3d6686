/*
 * Wraps the notification switches in an optional object, so settings can exist without them.
 */
#pragma once

#include <optional>

#include "client/records/teams/user_notifications.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A user's settings.
struct UserSettings {
  std::optional<UserNotifications> Notifications{};
  VUSK_JSON_RECORD(UserSettings)
};

}  // namespace vusk::client::records
