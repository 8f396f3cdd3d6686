#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/records/files/file_in_batch.h"
#include "client/records/files/request_blueprint.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One entry of the answer to a batch registration.
struct FileInBatchResponse {
  std::optional<RequestBlueprint> CreateBlueprint{};
  std::optional<FileInBatch> File{};
  int64_t MaxChunkSize = 0;
  int64_t MaxChunksCount = 0;
  int64_t MinChunkSize = 0;
  std::string StorageType{};
  VUSK_JSON_RECORD(FileInBatchResponse)
};

}  // namespace vusk::client::records
