#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// For which system a package's zip archive is built.
struct PackageZipAttributes {
  std::string Type{};
  VUSK_JSON_RECORD(PackageZipAttributes)
};

}  // namespace vusk::client::records
