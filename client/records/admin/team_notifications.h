/*
 * Holds notification switches as optional flags, so each has three states: on, off and unset, and
 * reading one needs a check first.
 */
#pragma once

#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's notification switches.
struct TeamNotifications {
  std::optional<bool> AlertDailyPackageCreation100{};
  std::optional<bool> AlertDailyPackageCreation80{};
  std::optional<bool> PortalRecipientsDownloadedExpiryReminder{};
  std::optional<bool> PortalRecipientsReminder{};
  std::optional<bool> RecipientsReminder{};
  VUSK_JSON_RECORD(TeamNotifications)
};

}  // namespace vusk::client::records
