#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One product quantity of a plan change.
struct BillingPlanChangeRequestQuantitiesItems0 {
  std::optional<int64_t> Quantity{};
  std::optional<std::string> Type{};
  VUSK_JSON_RECORD(BillingPlanChangeRequestQuantitiesItems0)
};

// The body that moves a team to another plan.
struct BillingPlanChangeRequest {
  std::optional<std::string> PlanID{};
  std::optional<std::vector<std::optional<BillingPlanChangeRequestQuantitiesItems0>>> Quantities{};
  VUSK_JSON_RECORD(BillingPlanChangeRequest)
};

}  // namespace vusk::client::records
