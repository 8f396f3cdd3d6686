/*
 * Carries what closes one file of a batch: a chunk size, extras for the file as a whole and, if
 * present, a list of extras for chunks.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/files/metadata.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One file of a batch finalisation.
struct FileInBatchFinalize {
  std::optional<std::vector<Metadata>> ChunkExtras{};
  int64_t ChunkSize = 0;
  Metadata FileExtras{};
  std::optional<std::string> ID{};
  std::optional<int64_t> Size{};
  std::optional<std::string> UploadType{};
  VUSK_JSON_RECORD(FileInBatchFinalize)
};

}  // namespace vusk::client::records
