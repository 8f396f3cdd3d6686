#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The public branding of a team, shown to whoever opens the team's join link.
struct BasicTeamDetails {
  std::string BackgroundURL{};
  std::string LogoURL{};
  std::string Name{};
  std::string PrimaryColor{};
  std::string Subdomain{};
  VUSK_JSON_RECORD(BasicTeamDetails)
};

}  // namespace vusk::client::records
