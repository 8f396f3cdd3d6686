/*
 * Describes an offering with the same product and credit tier records that a billing plan uses,
 * plus a list of TeamConfig entries.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/billing/billing_plan_product.h"
#include "client/records/billing/team_credit_tier.h"
#include "client/records/teams/team_config.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One subscription offering open to a team.
struct TeamSubscriptionOffering {
  // Spelled Addons, with the key "addons", unlike AddOns and "add_ons" in BillingPlan and
  // TeamSubscription.
  std::optional<std::vector<std::optional<TeamCreditTier>>> Addons{};
  std::optional<std::vector<std::optional<TeamConfig>>> ConfiguredLimits{};
  std::string Direction{};
  double ExtraStorageRateGbMonth = 0;
  std::optional<std::vector<std::optional<BillingPlanProduct>>> Products{};
  std::string PublicDescription{};
  std::string PublicID{};
  std::string PublicName{};
  double UsageRateGb = 0;
  VUSK_JSON_RECORD(TeamSubscriptionOffering)
};

}  // namespace vusk::client::records
