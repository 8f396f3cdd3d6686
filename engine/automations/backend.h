#pragma once

// The backend as the automation kinds read it, one port per concern: share links, portals and
// their listings, the sign-in and its teams. The service layer implements them over the
// backend client, each call with the retrying client of background work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/link.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/portals/paged_portal_packages.h"
#include "client/records/teams/team_with_subscription.h"
#include "client/records/teams/user_team_membership.h"
#include "engine/session/session.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"
#include "pkg/models/portals.h"
#include "pkg/models/uploads.h"

namespace vusk::automations {

// A failure with the HTTP status of the backend's answer, and a value or that failure.
using errors::Answer;
using errors::Refusal;

// A download kind's share link of a package it found, and the link read back.
class LinkCalls {
 public:
  virtual ~LinkCalls() = default;
  virtual Answer<client::records::PackageLink> CreatePackageLink(
      const base::Context& ctx, const std::string& packageID, const std::string& packageToken,
      const client::records::PackageLink& link) = 0;
  // Status 203: the password was not accepted.
  virtual Answer<errors::WithStatus<client::records::Link>> GetLink(
      const base::Context& ctx, const std::string& linkID, const std::string& secret,
      const std::optional<std::string>& password) = 0;
};

// Portals, their packages and a team's inbox.
class PortalCalls {
 public:
  virtual ~PortalCalls() = default;
  virtual errors::Result<client::records::PagedInboxPackages> GetInboxPackages(
      const base::Context& ctx, const std::string& teamID, const std::vector<std::string>& status,
      int64_t page, const std::optional<base::Time>& createdAtStart,
      const std::optional<base::Time>& createdAtEnd, const session::SessionPtr& session) = 0;
  virtual errors::Result<client::records::PagedPortalPackages> GetPortalPackages(
      const base::Context& ctx, const std::string& portalID, const std::vector<std::string>& status,
      int64_t page, const session::SessionPtr& session) = 0;
  virtual Answer<std::string> GetPortalIDBySubdomain(const base::Context& ctx,
                                                     const std::string& subdomain) = 0;
  virtual Answer<models::PortalInfo> GetPortalInfoByID(const base::Context& ctx, const std::string& portalID,
                                                       const std::optional<std::string>& accessCode) = 0;
  virtual Answer<models::PortalInfo> GetPortalInfoBySubdomain(
      const base::Context& ctx, const std::string& subdomain,
      const std::optional<std::string>& accessCode) = 0;
  virtual errors::ErrorPtr ValidatePortalPassword(const base::Context& ctx, const std::string& portalID,
                                                  const std::optional<std::string>& portalPassword) = 0;
};

struct ValidateTeamUploadParamsArgs {
  std::string teamID{};
  std::optional<base::Duration> packageExpiration{};
  std::optional<bool> unlimitedStorage{};
  std::optional<std::string> downloadPassword{};
  std::optional<models::TagPartial> tag{};
  std::optional<client::records::UserTeamMembership> membership{};
};

// The sign-in, and the teams a team kind sends through.
class TeamCalls {
 public:
  virtual ~TeamCalls() = default;
  // Null when nobody is signed in.
  virtual session::SessionPtr GetSession() = 0;
  virtual Answer<client::records::TeamWithSubscription> GetTeamWithSubscription(
      const base::Context& ctx, const std::string& teamID) = 0;
  virtual Answer<client::records::UserTeamMembership> GetUserTeam(const base::Context& ctx,
                                                                  const std::string& teamID) = 0;
  virtual Answer<std::vector<client::records::UserTeamMembership>> GetUserTeams(const base::Context& ctx) = 0;
  virtual Refusal ValidateTeamUploadParams(const base::Context& ctx,
                                           const ValidateTeamUploadParamsArgs& args) = 0;
};

// The three ports, none owned; they outlive the manager and every automation.
struct Backend {
  LinkCalls* links = nullptr;
  PortalCalls* portals = nullptr;
  TeamCalls* teams = nullptr;
};

}  // namespace vusk::automations
