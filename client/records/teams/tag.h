#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A tag of a team.
struct Tag {
  std::optional<bool> Active{};
  base::Time CreatedAt{};
  std::string ID{};
  std::optional<std::string> Name{};
  std::string TeamID{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(Tag)
};

}  // namespace vusk::client::records
