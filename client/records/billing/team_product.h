#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One product on a team's subscription.
struct TeamProduct {
  double Quantity = 0;
  double Rate = 0;
  std::string Type{};
  VUSK_JSON_RECORD(TeamProduct)
};

}  // namespace vusk::client::records
