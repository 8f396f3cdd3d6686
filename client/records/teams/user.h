#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// Which kinds of client the user has used.
struct UserClients {
  bool API = false;
  bool Desktop = false;
  bool Web = false;
  VUSK_JSON_RECORD(UserClients)
};

// A user account: the user of the sign-in, sign-up and current-user answers.
struct User {
  std::string AuthID{};
  std::string ClientType{};
  std::optional<UserClients> Clients{};
  base::Time CreatedAt{};
  std::optional<std::string> Email{};
  std::optional<bool> EmailConfirmed{};
  std::string ID{};
  std::string Level{};
  int64_t MfaFactors = 0;
  std::string Name{};
  std::string Password{};
  std::string PreferredTeamID{};
  std::string PrimaryTeamID{};
  std::optional<bool> ProfileManagementRestricted{};
  std::optional<std::string> ProviderType{};
  std::string TimeZone{};
  std::string Token{};
  VUSK_JSON_RECORD(User)
};

}  // namespace vusk::client::records
