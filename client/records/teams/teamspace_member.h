#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One member of a teamspace.
struct TeamspaceMember {
  std::string MembershipID{};
  std::string Name{};
  std::string UserID{};
  VUSK_JSON_RECORD(TeamspaceMember)
};

}  // namespace vusk::client::records
