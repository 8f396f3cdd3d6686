#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One add-on credit purchase of a team.
struct TeamCredit {
  std::optional<bool> AutoRenewal{};
  base::Time CreatedAt{};
  int64_t DataCredit = 0;
  base::Time ExpiresAt{};
  std::string ID{};
  std::string TeamID{};
  int64_t TotalCreditsPurchased = 0;
  VUSK_JSON_RECORD(TeamCredit)
};

}  // namespace vusk::client::records
