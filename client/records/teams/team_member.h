/*
 * Describes a member's identity, policy, invitation and teamspaces in one flat record. The
 * teamspace list and each entry in it can be empty separately, so check both before use.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/teamspace_partial.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One member of a team.
struct TeamMember {
  std::optional<bool> Approved{};
  std::string Email{};
  std::string ID{};
  // A plain time with no empty state of its own, unlike the std::optional members.
  base::Time InvitationAccepted{};
  std::string InvitationKind{};
  base::Time InvitationSent{};
  base::Time Invited{};
  std::string InvitedBy{};
  int64_t MfaFactors = 0;
  std::string Name{};
  std::optional<std::string> PolicyKey{};
  std::string PolicyName{};
  std::string TeamID{};
  std::optional<std::vector<std::optional<TeamspacePartial>>> Teamspaces{};
  std::string UserID{};
  VUSK_JSON_RECORD(TeamMember)
};

}  // namespace vusk::client::records
