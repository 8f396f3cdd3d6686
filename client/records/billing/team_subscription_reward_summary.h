/*
 * Pairs two separate rewards of the same record type, either of which can be absent while the
 * other is set.
 */
#pragma once

#include <optional>

#include "client/records/billing/team_subscription_reward.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The two rewards of a subscription.
struct TeamSubscriptionRewardSummary {
  std::optional<TeamSubscriptionReward> ActivateSubscription{};
  std::optional<TeamSubscriptionReward> ConfirmOwnerEmail{};
  VUSK_JSON_RECORD(TeamSubscriptionRewardSummary)
};

}  // namespace vusk::client::records
