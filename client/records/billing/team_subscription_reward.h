#pragma once

#include <cstdint>
#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One reward of a subscription.
struct TeamSubscriptionReward {
  base::Time AppliedAt{};
  std::optional<bool> Available{};
  int64_t Bytes = 0;
  VUSK_JSON_RECORD(TeamSubscriptionReward)
};

}  // namespace vusk::client::records
