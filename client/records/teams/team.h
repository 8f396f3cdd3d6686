/*
 * Holds a team's settings as plain data, mixing std::optional members, which can be empty, with
 * plain ones, which cannot. Testing an optional switch tells whether it is present, not whether it
 * is on.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/records/portals/package_contents_config.h"
#include "client/records/teams/customer_support.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team with its branding and settings: the body that changes a team.
struct Team {
  std::string BackgroundURL{};
  std::optional<int64_t> CustomExpiryDefault{};
  std::optional<bool> CustomExpiryEnabled{};
  // The type is qualified because the member has the same name, which would otherwise change its
  // meaning inside the struct.
  std::optional<client::records::CustomerSupport> CustomerSupport{};
  std::optional<bool> DisableDownloadToCloud{};
  std::optional<bool> EnforceDownloadPassword{};
  std::string FromEmail{};
  std::optional<bool> FromEnabled{};
  std::string ID{};
  // Starts at 0, so an unfilled limit and a limit of 0 look the same.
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
  std::optional<bool> TagManagementRestricted{};
  VUSK_JSON_RECORD(Team)
};

}  // namespace vusk::client::records
