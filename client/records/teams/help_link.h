#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One help link that a team offers its users.
struct HelpLink {
  std::string Name{};
  std::string URL{};
  VUSK_JSON_RECORD(HelpLink)
};

}  // namespace vusk::client::records
