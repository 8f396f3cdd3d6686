/*
 * Holds one data credit as a value record in which only the expiry and the size can be absent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One data credit of a team.
struct TeamData {
  bool Available = false;
  base::Time AvailableFrom{};
  std::optional<base::Time> Expires{};
  std::string ID{};
  std::optional<int64_t> Size{};
  std::string Source{};
  int64_t UnusedBytes = 0;
  VUSK_JSON_RECORD(TeamData)
};

}  // namespace vusk::client::records
