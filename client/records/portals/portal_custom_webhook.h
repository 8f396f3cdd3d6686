#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's custom webhook as attached to a portal, named by its id.
struct PortalCustomWebhook {
  std::optional<bool> Active{};
  std::optional<std::vector<std::string>> Events{};
  std::optional<std::string> ID{};
  std::string Name{};
  VUSK_JSON_RECORD(PortalCustomWebhook)
};

}  // namespace vusk::client::records
