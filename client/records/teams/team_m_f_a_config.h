#pragma once

#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's multi-factor configuration.
struct TeamMFAConfig {
  std::optional<base::Time> MfaRequiredAfter{};
  VUSK_JSON_RECORD(TeamMFAConfig)
};

}  // namespace vusk::client::records
