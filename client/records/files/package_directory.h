#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A directory of a package that holds no file.
struct PackageDirectory {
  base::Time LastModified{};
  std::optional<std::string> Name{};
  std::optional<std::string> Path{};
  VUSK_JSON_RECORD(PackageDirectory)
};

}  // namespace vusk::client::records
