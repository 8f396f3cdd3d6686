#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One named statistic value.
struct Statistic {
  std::string Key{};
  std::string Type{};
  std::string Value{};
  VUSK_JSON_RECORD(Statistic)
};

}  // namespace vusk::client::records
