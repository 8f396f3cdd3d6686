#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One file to move to or from outside storage.
struct TransferFile {
  std::optional<std::string> ID{};
  std::string Kind{};
  base::Time LastModified{};
  std::string Name{};
  std::string Path{};
  int64_t Size = 0;
  VUSK_JSON_RECORD(TransferFile)
};

}  // namespace vusk::client::records
