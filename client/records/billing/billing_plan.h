/*
 * Describes a plan as nested value records: BillingPlan holds optional settings and trial
 * settings, and each of those has its own optional BillingPlanLimits. Reading a trial limit
 * therefore takes two checks, first TrialSettings and then its Limits.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/billing/billing_plan_limits.h"
#include "client/records/billing/billing_plan_product.h"
#include "client/records/billing/team_credit_tier.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The settings of a billing plan.
struct BillingPlanSettings {
  std::optional<BillingPlanLimits> Limits{};
  VUSK_JSON_RECORD(BillingPlanSettings)
};

// The trial settings of a billing plan.
struct BillingPlanTrialSettings {
  std::optional<BillingPlanLimits> Limits{};
  int64_t TotalTrialData = 0;
  int64_t TrialDays = 0;
  VUSK_JSON_RECORD(BillingPlanTrialSettings)
};

// One billing plan.
struct BillingPlan {
  std::optional<std::vector<std::optional<TeamCreditTier>>> AddOns{};
  double ExtraStorageRateGbMonth = 0;
  std::string ID{};
  // An empty optional differs from a held false: the first says nothing about the plan being the
  // default.
  std::optional<bool> IsDefault{};
  std::optional<std::vector<std::optional<BillingPlanProduct>>> Products{};
  std::optional<BillingPlanSettings> Settings{};
  std::optional<BillingPlanTrialSettings> TrialSettings{};
  std::string Type{};
  double UsageRateGb = 0;
  VUSK_JSON_RECORD(BillingPlan)
};

}  // namespace vusk::client::records
