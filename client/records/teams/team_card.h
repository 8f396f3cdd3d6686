#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The payment card that a new team is created with.
struct TeamCard {
  std::string Address{};
  std::string Address2{};
  std::string City{};
  std::string Country{};
  std::string Name{};
  std::string State{};
  std::optional<std::string> Token{};
  std::string Zip{};
  VUSK_JSON_RECORD(TeamCard)
};

}  // namespace vusk::client::records
