#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/admin/validation_rules.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The rules that the backend applies to user input, with their version.
struct ValidationConfig {
  std::optional<std::vector<std::string>> BannedPasswords{};
  std::optional<ValidationRules> Rules{};
  std::string Version{};
  VUSK_JSON_RECORD(ValidationConfig)
};

}  // namespace vusk::client::records
