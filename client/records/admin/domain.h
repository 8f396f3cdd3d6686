#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// An internet domain that a team claims.
struct Domain {
  std::optional<std::string> Domain{};
  std::string ID{};
  std::string TeamID{};
  std::string Token{};
  std::optional<bool> Verified{};
  base::Time VerifiedAt{};
  VUSK_JSON_RECORD(Domain)
};

}  // namespace vusk::client::records
