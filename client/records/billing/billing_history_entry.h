/*
 * Holds one billing history entry as a value record whose JSON keys are bound in billing.cpp.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/billing/billing_history_plan_product.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One entry of a team's billing history.
struct BillingHistoryEntry {
  std::string Description{};
  std::string Direction{};
  base::Time EndDate{};
  double ExtraStorageCost = 0;
  std::string ID{};
  std::string Name{};
  // The list and each of its elements can be absent, so check both before reading a product.
  std::optional<std::vector<std::optional<BillingHistoryPlanProduct>>> Products{};
  int64_t Quantity = 0;
  base::Time StartDate{};
  std::string Type{};
  double UsageCost = 0;
  VUSK_JSON_RECORD(BillingHistoryEntry)
};

}  // namespace vusk::client::records
