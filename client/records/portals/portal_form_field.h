#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One field of a portal's metadata form as the portal shows it to senders.
struct PortalFormField {
  std::string DefaultValue{};
  std::string Description{};
  std::string Label{};
  std::optional<std::string> Name{};
  std::optional<std::vector<std::string>> Options{};
  int64_t Position = 0;
  std::optional<std::string> Type{};
  std::optional<std::string> Visibility{};
  VUSK_JSON_RECORD(PortalFormField)
};

}  // namespace vusk::client::records
