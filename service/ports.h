#pragma once

// What one facade asks of another, a few operations each. A facade holds these, never another
// facade, so no facade's header includes another's; the agent hands each facade the ones it
// needs.

#include <cstdint>
#include <optional>
#include <string>

#include "client/records/teams/team_with_subscription.h"
#include "client/records/teams/user_team_membership.h"
#include "engine/session/session.h"
#include "pkg/base/context.h"
#include "pkg/errors/error.h"
#include "pkg/models/portals.h"
#include "service/components.h"
#include "service/results.h"

namespace vusk::service {

// The sign-in the transfers and shares act for, and the team checks made with it (the account
// facade's).
class SignIn {
 public:
  virtual ~SignIn() = default;
  // The current sign-in, null when signed out.
  virtual session::SessionPtr GetSession() = 0;
  virtual Answer<client::records::UserTeamMembership> GetUserTeam(const base::Context& ctx,
                                                                  const std::string& teamID,
                                                                  Waiter waiter) = 0;
  virtual Answer<client::records::TeamWithSubscription> GetTeamWithSubscription(const base::Context& ctx,
                                                                                const std::string& teamID,
                                                                                Waiter waiter) = 0;
};

// One portal's description, which names a portal upload (the shares facade's).
class PortalLookup {
 public:
  virtual ~PortalLookup() = default;
  // A portal that wants an access code not given (or wrong) is answered with the portal, its
  // AccessCodeRequired set, and no error.
  virtual Answer<models::PortalInfo> GetPortalInfoByID(const base::Context& ctx, const std::string& portalID,
                                                       const std::optional<std::string>& accessCode,
                                                       Waiter waiter) = 0;
};

// One direction's runs as the settings and the start-up drive them (each direction's facade).
class TransferRuns {
 public:
  virtual ~TransferRuns() = default;
  // Runs the engine on a task of its own and answers at once.
  virtual errors::ErrorPtr Start(const std::string& id) = 0;
  // checkState: a transfer in error or complete is refused.
  virtual errors::ErrorPtr Pause(const std::string& id, bool checkState) = 0;
  // Taken when a stored transfer is queued for its resume: a pause that comes before the run
  // still holds.
  virtual uint64_t StartTicket(const std::string& id) = 0;
  // Runs a stored transfer on the caller's task, when it is still paused; one the user started,
  // cancelled or deleted meanwhile is left as it is.
  virtual void RunPaused(const std::string& id, uint64_t ticket) = 0;
};

}  // namespace vusk::service
