/*
 * Holds the state of a trial; the remaining bytes and days are stored values, not computed from
 * TotalBytes here.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The trial of a subscription.
struct TeamSubscriptionTrial {
  std::optional<bool> Active{};
  base::Time Expiry{};
  int64_t RemainingBytes = 0;
  int64_t RemainingDays = 0;
  int64_t TotalBytes = 0;
  VUSK_JSON_RECORD(TeamSubscriptionTrial)
};

}  // namespace vusk::client::records
