#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The environment the backend runs in.
struct SystemConfig {
  std::string Environment{};
  VUSK_JSON_RECORD(SystemConfig)
};

}  // namespace vusk::client::records
