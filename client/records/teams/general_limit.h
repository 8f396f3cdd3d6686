#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A limit that is a single value.
struct GeneralLimit {
  std::optional<std::string> Type{};
  int64_t Value = 0;
  VUSK_JSON_RECORD(GeneralLimit)
};

}  // namespace vusk::client::records
