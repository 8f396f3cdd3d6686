/*
 * Carries a team's settings and branding as JSON together with its configuration entries and
 * subscription state. Switches are std::optional, which keeps unset apart from false, while plain
 * strings and numbers start out empty or 0.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/package_contents_config.h"
#include "client/records/teams/customer_support.h"
#include "client/records/teams/team_config.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's branding and settings with the state of its subscription.
struct TeamWithSubscription {
  std::string BackgroundURL{};
  std::optional<std::vector<std::optional<TeamConfig>>> Config{};
  std::optional<int64_t> CustomExpiryDefault{};
  std::optional<bool> CustomExpiryEnabled{};
  // The type is qualified because the member has the same name and would otherwise hide it inside
  // the struct.
  std::optional<client::records::CustomerSupport> CustomerSupport{};
  std::optional<bool> DisableDownloadToCloud{};
  std::optional<bool> EnforceDownloadPassword{};
  std::string FromEmail{};
  std::optional<bool> FromEnabled{};
  std::string ID{};
  // Being a plain integer, 0 cannot be told from a limit that was never set.
  int64_t LinkAccessLimit = 0;
  std::optional<bool> LinkAccessLimitEnabled{};
  std::string LogoURL{};
  std::optional<bool> MfaRequired{};
  std::optional<std::string> Name{};
  std::optional<bool> NewMemberAutomaticPrivatePortal{};
  std::optional<PackageContentsConfig> PackageContents{};
  std::string PrimaryColor{};
  std::optional<bool> SsoEnabled{};
  std::string Subdomain{};
  std::string SubscriptionState{};
  std::optional<bool> TagManagementRestricted{};
  VUSK_JSON_RECORD(TeamWithSubscription)
};

}  // namespace vusk::client::records
