/*
 * Holds an API key record, where State alone is optional, so an unset state can be told from an
 * empty string.
 */
#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One API key of a team.
struct TeamAPIKey {
  base::Time CreatedAt{};
  std::string Description{};
  base::Time Expiry{};
  std::string ID{};
  std::string Key{};
  base::Time LastRequestAt{};
  std::string Name{};
  std::optional<std::string> State{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(TeamAPIKey)
};

}  // namespace vusk::client::records
