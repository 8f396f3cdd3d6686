#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The build of the backend that answers.
struct SystemVersion {
  std::string BuildTime{};
  std::string Hash{};
  std::string Number{};
  VUSK_JSON_RECORD(SystemVersion)
};

}  // namespace vusk::client::records
