#pragma once

#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A user's notification switches.
struct UserNotifications {
  std::optional<bool> Announcements{};
  VUSK_JSON_RECORD(UserNotifications)
};

}  // namespace vusk::client::records
