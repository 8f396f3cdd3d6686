/*
 * Carries changes to a download link as plain data, where an empty optional differs from an
 * explicit false.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The changes to a download link.
struct UpdatePackageLink {
  // Not optional, so an unset limit and a limit of zero look the same here.
  int64_t AccessLimit = 0;
  std::optional<bool> AccessLimitEnabled{};
  std::optional<bool> Active{};
  std::optional<base::Time> Expiry{};
  std::optional<bool> HasPassword{};
  std::optional<std::string> Password{};
  std::optional<bool> UnlimitedStorage{};
  VUSK_JSON_RECORD(UpdatePackageLink)
};

}  // namespace vusk::client::records
