#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One custom webhook of a team: the request made when one of its events happens.
struct TeamCustomWebhook {
  std::optional<bool> Active{};
  std::map<std::string, std::string> BodyExtras{};
  int64_t Connections = 0;
  base::Time CreatedAt{};
  std::optional<std::vector<std::string>> Events{};
  std::map<std::string, std::string> Headers{};
  std::string ID{};
  std::optional<std::string> Method{};
  std::string Name{};
  base::Time UpdatedAt{};
  std::optional<std::string> URL{};
  VUSK_JSON_RECORD(TeamCustomWebhook)
};

}  // namespace vusk::client::records
