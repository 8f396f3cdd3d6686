#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The details of a person who joins a team through its join link.
struct TeamMemberOpenJoin {
  std::optional<std::string> Email{};
  std::string Name{};
  std::string Password{};
  std::optional<std::string> ProviderType{};
  std::string Token{};
  VUSK_JSON_RECORD(TeamMemberOpenJoin)
};

}  // namespace vusk::client::records
