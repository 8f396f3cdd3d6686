#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/records/files/file_in_batch_finalize.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One entry of the answer to a batch finalisation.
struct FileInBatchFinalizeError {
  std::string ErrorMessage{};
  std::optional<FileInBatchFinalize> File{};
  int64_t StatusCode = 0;
  VUSK_JSON_RECORD(FileInBatchFinalizeError)
};

}  // namespace vusk::client::records
