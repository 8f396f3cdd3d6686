/*
 * Holds the settings a new team starts with, plus an optional card. It repeats most members of
 * Team but is a separate type, so a setting wanted in both must be added to each; the link access
 * limit, MFA, SSO and automatic private portal settings exist only in Team.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/records/portals/package_contents_config.h"
#include "client/records/teams/customer_support.h"
#include "client/records/teams/team_card.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that creates a team.
struct TeamCreate {
  std::string BackgroundURL{};
  std::optional<TeamCard> CardSource{};
  std::optional<int64_t> CustomExpiryDefault{};
  std::optional<bool> CustomExpiryEnabled{};
  std::optional<client::records::CustomerSupport> CustomerSupport{};
  std::optional<bool> DisableDownloadToCloud{};
  std::optional<bool> EnforceDownloadPassword{};
  std::string FromEmail{};
  std::optional<bool> FromEnabled{};
  std::string ID{};
  std::string LogoURL{};
  std::optional<std::string> Name{};
  std::optional<PackageContentsConfig> PackageContents{};
  std::string PrimaryColor{};
  std::string Subdomain{};
  std::optional<bool> TagManagementRestricted{};
  VUSK_JSON_RECORD(TeamCreate)
};

}  // namespace vusk::client::records
