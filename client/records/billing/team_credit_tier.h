/*
 * Describes one credit tier, the element type of BillingPlan::AddOns and
 * TeamSubscriptionOffering::Addons.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One tier of add-on credits on offer.
struct TeamCreditTier {
  bool Active = false;
  int64_t ExpiryPeriod = 0;
  std::string ID{};
  int64_t MaxValue = 0;
  int64_t MinValue = 0;
  std::string Name{};
  // The list itself can be absent, but its elements are plain numbers.
  std::optional<std::vector<int64_t>> RecommendedQuantities{};
  std::string TemplateID{};
  std::string Unit{};
  double UnitPrice = 0;
  VUSK_JSON_RECORD(TeamCreditTier)
};

}  // namespace vusk::client::records
