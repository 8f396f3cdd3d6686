#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team in the short form of the sign-in and sign-up answers.
struct UserTeam {
  std::string BackgroundURL{};
  std::string ID{};
  std::string LogoURL{};
  std::optional<bool> MfaRequired{};
  std::string Name{};
  std::string PrimaryColor{};
  std::string Subdomain{};
  VUSK_JSON_RECORD(UserTeam)
};

}  // namespace vusk::client::records
