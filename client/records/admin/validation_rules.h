#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The validation rules by subject.
struct ValidationRules {
  std::map<std::string, int64_t> UserPassword{};
  VUSK_JSON_RECORD(ValidationRules)
};

}  // namespace vusk::client::records
