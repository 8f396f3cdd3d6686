/*
 * Holds the sign-on setting with optional members for the choices, so Enabled set to false differs
 * from Enabled left unset.
 */
#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's single sign-on setting.
struct SSOConfig {
  std::optional<std::string> ConfigID{};
  std::optional<bool> Enabled{};
  std::string ID{};
  std::optional<std::string> Method{};
  std::optional<std::string> Name{};
  std::optional<bool> Required{};
  std::optional<bool> RestrictUserManagement{};
  std::string TeamID{};
  VUSK_JSON_RECORD(SSOConfig)
};

}  // namespace vusk::client::records
