#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A request for uploads to a portal: a message to the addressed people.
struct PortalUploadRequest {
  std::optional<std::string> Message{};
  std::optional<std::vector<std::string>> Recipients{};
  VUSK_JSON_RECORD(PortalUploadRequest)
};

}  // namespace vusk::client::records
