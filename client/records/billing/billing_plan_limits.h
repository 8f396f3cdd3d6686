#pragma once

#include <cstdint>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The limits of a billing plan.
struct BillingPlanLimits {
  int64_t PackageFreeExpiryDays = 0;
  VUSK_JSON_RECORD(BillingPlanLimits)
};

}  // namespace vusk::client::records
