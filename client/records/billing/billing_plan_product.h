#pragma once

#include <cstdint>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One priced product of a billing plan.
struct BillingPlanProduct {
  int64_t MaxQuantity = 0;
  int64_t MinQuantity = 0;
  double ProratedRate = 0;
  double Rate = 0;
  std::string Type{};
  VUSK_JSON_RECORD(BillingPlanProduct)
};

}  // namespace vusk::client::records
