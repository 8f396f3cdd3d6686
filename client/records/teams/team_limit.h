/*
 * Groups a team's limits in three shapes: a bare value, a value with the amount used, and a value
 * with both the amount used and a time frame. Every limit is optional, so an empty member differs
 * from a limit whose value is 0. A new limit needs a member here and a row in kTeamLimitFields.
 */
#pragma once

#include <optional>

#include "client/records/teams/general_limit.h"
#include "client/records/teams/timed_limit.h"
#include "client/records/teams/usage_limit.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// All limits of one team.
struct TeamLimit {
  std::optional<TimedLimit> CardFailureMaxPerPeriod{};
  std::optional<GeneralLimit> LinkMaxAccessLimit{};
  std::optional<UsageLimit> MaxCloudConnections{};
  std::optional<UsageLimit> MaxCustomMetadataFormFields{};
  std::optional<UsageLimit> MaxCustomMetadataFormTemplates{};
  std::optional<UsageLimit> MaxCustomMetadataForms{};
  std::optional<UsageLimit> MaxCustomWebhooks{};
  std::optional<GeneralLimit> PackageExpiryPeriod{};
  std::optional<GeneralLimit> PackageMaxFileSizeSent{};
  std::optional<TimedLimit> PackageMaxPerPeriod{};
  std::optional<GeneralLimit> PackageMaxRecipients{};
  std::optional<UsageLimit> PortalMax{};
  std::optional<UsageLimit> TeamMaxMembershipSize{};
  VUSK_JSON_RECORD(TeamLimit)
};

}  // namespace vusk::client::records
