#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::clientmodels {

// The validation rules by subject.
struct ValidationRules {
  std::map<std::string, int64_t> UserPassword{};
  VUSK_JSON_RECORD(ValidationRules)
};

}  // namespace vusk::clientmodels
