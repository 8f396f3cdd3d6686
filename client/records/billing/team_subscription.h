/*
 * Gathers a team's plan, usage, payment state and credits into one value record. The add-ons,
 * card, products, rewards and trial are optional parts that need a check before use. The plain
 * numbers start at 0 and cannot show that they were never set.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/billing/card.h"
#include "client/records/billing/team_product.h"
#include "client/records/billing/team_subscription_add_ons.h"
#include "client/records/billing/team_subscription_reward_summary.h"
#include "client/records/billing/team_subscription_trial.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The subscription of one team.
struct TeamSubscription {
  std::optional<TeamSubscriptionAddOns> AddOns{};
  std::string CollectionMethod{};
  int64_t CurrentUnbilledExtraStorage = 0;
  int64_t CurrentUnbilledUsage = 0;
  int64_t DaysUntilDue = 0;
  std::optional<Card> DefaultCard{};
  double ExtraStorageRateGbMonth = 0;
  int64_t ExtraStorageTotalBytes = 0;
  base::Time ExtraStorageUpdatedAt{};
  std::string Level{};
  base::Time NextPaymentAttemptAt{};
  // Has three states. Testing the optional itself asks only whether a value is present, so a held
  // false still tests as true; read the value as well.
  std::optional<bool> PaymentOutstanding{};
  std::string PlanDescription{};
  std::string PlanID{};
  std::string PlanName{};
  std::optional<std::vector<std::optional<TeamProduct>>> Products{};
  std::optional<TeamSubscriptionRewardSummary> Rewards{};
  std::string State{};
  int64_t TotalDataCredits = 0;
  std::optional<TeamSubscriptionTrial> Trial{};
  std::string Type{};
  double UsageRateGb = 0;
  int64_t UsageTotalBytes = 0;
  base::Time UsageUpdatedAt{};
  VUSK_JSON_RECORD(TeamSubscription)
};

}  // namespace vusk::client::records
