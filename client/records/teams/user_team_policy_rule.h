#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One permission of a policy: its name and its value as text.
struct UserTeamPolicyRule {
  std::string Key{};
  std::string Value{};
  VUSK_JSON_RECORD(UserTeamPolicyRule)
};

}  // namespace vusk::client::records
