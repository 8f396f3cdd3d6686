#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A limit counted over a period.
struct TimedLimit {
  int64_t TimeFrame = 0;
  std::optional<std::string> Type{};
  int64_t Used = 0;
  int64_t Value = 0;
  VUSK_JSON_RECORD(TimedLimit)
};

}  // namespace vusk::client::records
