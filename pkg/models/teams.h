#pragma once

// Team records: the user's teams with their settings, and a team's tags, limits, members and
// teamspaces, passed on as the backend reports them.

#include "pkg/models/common.h"

namespace vusk::models {

struct UserTeam {
  jsonmodel::Any Config;  // free-form, written back unchanged
  int64_t CustomExpiryDefault = 0;
  bool CustomExpiryEnabled = false;
  int64_t DownloadLimitDefault = 0;
  bool DownloadLimitEnabled = false;
  bool EnforceDownloadPassword = false;
  std::string ID;
  int32_t MaxEmailRecipients = 0;
  bool MfaRequired = false;
  std::string Name;
  jsonmodel::Any PolicyRules;  // free-form, written back unchanged
  std::string Subdomain;
  std::string SubscriptionState;
  bool TagManagementRestricted = false;
  VUSK_JSON_RECORD(UserTeam)
};

struct Tag {
  bool Active = false;
  std::string ID;
  std::string Name;
  VUSK_JSON_RECORD(Tag)
};

struct GeneralLimit {
  std::optional<std::string> Type;  // the documented default "general" is not filled in
  int64_t Value = 0;
  VUSK_JSON_RECORD(GeneralLimit)
};

struct TeamLimit {
  std::optional<GeneralLimit> LinkMaxAccessLimit;
  std::optional<GeneralLimit> PackageMaxFileSizeSent;
  std::optional<GeneralLimit> PackageMaxRecipients;
  VUSK_JSON_RECORD(TeamLimit)
};

struct TeamMember {
  std::string ID;
  std::string Name;
  std::string PolicyKey;
  std::string PolicyName;
  std::string UserID;
  VUSK_JSON_RECORD(TeamMember)
};

struct Teamspace {
  std::string ID;
  std::string Name;
  VUSK_JSON_RECORD(Teamspace)
};

}  // namespace vusk::models
