/*
 * Carries a file's entry in a batch, where the optional size lets a missing size be told apart
 * from a size of 0.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One file of a batch registration.
struct FileInBatch {
  std::optional<bool> Completed{};
  std::string ID{};
  base::Time LastModified{};
  std::optional<std::string> Name{};
  std::string Path{};
  std::optional<int64_t> Size{};
  std::optional<std::string> UploadType{};
  VUSK_JSON_RECORD(FileInBatch)
};

}  // namespace vusk::client::records
