/*
 * Carries one team as JSON from a member's point of view, joining team settings and branding with
 * the approval state and policy of that member. Optional members keep unset apart from false, 0 or
 * an empty object.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/teams/customer_support.h"
#include "client/records/teams/team_config.h"
#include "client/records/teams/user_team_policy.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team as one of its members sees it: the team's settings, branding and limits and the member's policy.
struct UserTeamMembership {
  std::optional<bool> Approved{};
  std::string BackgroundURL{};
  std::optional<std::vector<std::optional<TeamConfig>>> Config{};
  std::optional<int64_t> CustomExpiryDefault{};
  std::optional<bool> CustomExpiryEnabled{};
  // The qualified type name is needed because the member of the same name hides CustomerSupport
  // inside the struct.
  std::optional<client::records::CustomerSupport> CustomerSupport{};
  std::optional<bool> EnforceDownloadPassword{};
  std::string FromEmail{};
  std::optional<bool> FromEnabled{};
  std::string ID{};
  int64_t LinkAccessLimit = 0;
  std::optional<bool> LinkAccessLimitEnabled{};
  std::string LogoURL{};
  std::optional<bool> MfaRequired{};
  std::string Name{};
  std::optional<UserTeamPolicy> Policy{};
  std::string PrimaryColor{};
  std::string Subdomain{};
  std::string SubscriptionState{};
  std::optional<bool> TagManagementRestricted{};
  // A plain integer, so 0 means that no count was given.
  int64_t TotalTeamMembers = 0;
  VUSK_JSON_RECORD(UserTeamMembership)
};

}  // namespace vusk::client::records
