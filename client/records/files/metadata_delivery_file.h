/*
 * Describes a downloadable file as JSON data, using optionals for the name and the two flags so
 * that unset differs from empty or false.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One file that delivers a package's metadata.
struct MetadataDeliveryFile {
  std::optional<bool> Completed{};
  std::string DownloadURL{};
  std::string ID{};
  std::string Kind{};
  base::Time LastModified{};
  std::optional<std::string> Name{};
  int64_t Size = 0;
  std::optional<bool> VirusDetected{};
  VUSK_JSON_RECORD(MetadataDeliveryFile)
};

}  // namespace vusk::client::records
