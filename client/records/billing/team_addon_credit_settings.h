#pragma once

#include <optional>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The renewal setting of one add-on credit of a team.
struct TeamAddonCreditSettings {
  std::optional<bool> AutoRenewal{};
  VUSK_JSON_RECORD(TeamAddonCreditSettings)
};

}  // namespace vusk::client::records
