#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A limit with the amount used so far.
struct UsageLimit {
  std::optional<std::string> Type{};
  int64_t Used = 0;
  int64_t Value = 0;
  VUSK_JSON_RECORD(UsageLimit)
};

}  // namespace vusk::client::records
