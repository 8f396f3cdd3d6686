/*
 * Carries the empty directories and upload figures sent on closing a package, where a missing
 * list, an empty list and null entries stay distinct.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/files/package_directory.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that closes a package.
struct FinalizePackage {
  std::optional<std::vector<std::optional<PackageDirectory>>> EmptyDirectories{};
  int64_t UploadAverageBitsPerSecond = 0;
  int64_t UploadDurationMilliseconds = 0;
  VUSK_JSON_RECORD(FinalizePackage)
};

}  // namespace vusk::client::records
