#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One product priced in a billing history entry.
struct BillingHistoryPlanProduct {
  double Rate = 0;
  std::string Type{};
  VUSK_JSON_RECORD(BillingHistoryPlanProduct)
};

}  // namespace vusk::client::records
