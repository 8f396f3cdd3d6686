#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One rule of a team policy: a key with a text value.
struct TeamPolicyRule {
  std::string Key{};
  std::string PolicyKey{};
  std::optional<std::string> Value{};
  VUSK_JSON_RECORD(TeamPolicyRule)
};

}  // namespace vusk::client::records
