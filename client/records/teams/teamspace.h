/*
 * Carries a teamspace as JSON, with std::optional keeping a missing member list, or a null entry
 * in it, distinct from an empty one.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/teams/teamspace_member.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A teamspace with its members.
struct Teamspace {
  std::string ID{};
  std::optional<std::vector<std::optional<TeamspaceMember>>> Members{};
  std::optional<std::string> Name{};
  VUSK_JSON_RECORD(Teamspace)
};

}  // namespace vusk::client::records
