#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One configuration entry of a team: a key and its value as text.
struct TeamConfig {
  std::string Key{};
  std::string Value{};
  VUSK_JSON_RECORD(TeamConfig)
};

}  // namespace vusk::client::records
