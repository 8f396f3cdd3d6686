#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One team member on a portal's access list.
struct PortalUser {
  std::string Email{};
  std::string MembershipID{};
  std::string Name{};
  VUSK_JSON_RECORD(PortalUser)
};

}  // namespace vusk::client::records
