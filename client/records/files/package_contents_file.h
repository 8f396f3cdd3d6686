/*
 * Holds one listing entry as plain values; Completed alone is std::optional, so a flag never set
 * stays distinct from false.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A file of the package-contents listing.
struct PackageContentsFile {
  std::optional<bool> Completed{};
  std::string DownloadURL{};
  std::string ID{};
  std::string Kind{};
  base::Time LastModified{};
  std::string Name{};
  int64_t Size = 0;
  VUSK_JSON_RECORD(PackageContentsFile)
};

}  // namespace vusk::client::records
