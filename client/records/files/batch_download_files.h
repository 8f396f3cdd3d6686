#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/files/request_blueprint_with_manifest.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The blueprints of a batch of files to download.
struct BatchDownloadFiles {
  std::optional<std::vector<std::optional<RequestBlueprintWithManifest>>> Records{};
  VUSK_JSON_RECORD(BatchDownloadFiles)
};

}  // namespace vusk::client::records
