/*
 * Holds six notification switches as std::optional<bool>, so that a switch left unset stays
 * distinct from one that is set to false.
 */
#pragma once

#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A member's notification switches.
struct TeamMembershipNotifications {
  std::optional<bool> LinkAccessLimitExceeded{};
  std::optional<bool> LinkPasswordLock{};
  std::optional<bool> PackageDeleted{};
  std::optional<bool> PackageSent{};
  std::optional<bool> StartDownloading{};
  std::optional<bool> UndownloadedReminder{};
  VUSK_JSON_RECORD(TeamMembershipNotifications)
};

}  // namespace vusk::client::records
