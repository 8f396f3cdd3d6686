/*
 * Holds settings in std::optional members, so a flag set to false or an empty list stays distinct
 * from one not given.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The package-contents setting.
struct PackageContentsConfig {
  std::optional<bool> CombineFileNameSequences{};
  std::optional<bool> Enabled{};
  std::optional<std::vector<std::string>> FileFormats{};
  VUSK_JSON_RECORD(PackageContentsConfig)
};

}  // namespace vusk::client::records
