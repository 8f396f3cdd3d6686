#pragma once

// What is shared through the backend: share links, a package's files, portals and the paged
// package listings of a portal and of a team's inbox. Backend calls alone; none of them logs a
// link secret, a link password, a package token or an access code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/records/files/file.h"
#include "client/records/portals/link.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/portals/paged_portal_packages.h"
#include "engine/session/session.h"
#include "pkg/base/time.h"
#include "pkg/models/portals.h"
#include "service/components.h"
#include "service/ports.h"
#include "service/results.h"

namespace vusk::service {

class SharesFacade : private SharesComponents, public PortalLookup {
 public:
  // account: the sign-in a team's portals are read with.
  SharesFacade(const SharesComponents& components, SignIn& account);
  SharesFacade(const SharesFacade&) = delete;
  SharesFacade& operator=(const SharesFacade&) = delete;

  // The agent's context, in which calls made without a request run.
  const base::Context& Context() const { return ctx_; }

  // ---- Links, packages and the inbox (links.cpp) -------------------------------------------------
  // The operations the automations share with callers take a Waiter: the automations say
  // Waiter::kBackground, and their calls keep the retrying client.
  // One page of the packages sent to the team through its portals, and of one portal's packages.
  errors::Result<client::records::PagedInboxPackages> GetInboxPackages(
      const base::Context& ctx, const std::string& teamID,
      const std::optional<std::vector<std::string>>& statuses, std::optional<int64_t> page,
      std::optional<base::Time> createdAtStart, std::optional<base::Time> createdAtEnd,
      const session::SessionPtr& session);
  errors::Result<client::records::PagedPortalPackages> GetPortalPackages(
      const base::Context& ctx, const std::string& portalID,
      const std::optional<std::vector<std::string>>& statuses, std::optional<int64_t> page,
      const session::SessionPtr& session);
  // A share link with its status, 200 or 203 (request processed); a refused read names the link's own reason.
  Answer<errors::WithStatus<client::records::Link>> GetLink(const base::Context& ctx,
                                                            const std::string& linkID,
                                                            const std::string& secret,
                                                            const std::optional<std::string>& linkPassword,
                                                            Waiter waiter = Waiter::kCaller);
  Answer<client::records::Link> GetPackageLink(const base::Context& ctx, const std::string& linkID,
                                               const std::string& secret,
                                               const std::optional<std::string>& linkPassword);
  // link null: the backend's defaults.
  Answer<client::records::PackageLink> CreatePackageLink(const base::Context& ctx,
                                                         const std::string& packageID,
                                                         const std::string& packageToken,
                                                         const client::records::PackageLink* link,
                                                         Waiter waiter = Waiter::kCaller);
  Refusal DeletePackageLink(const base::Context& ctx, const std::string& linkID, const std::string& packageID,
                            const std::string& packageToken, Waiter waiter = Waiter::kCaller);
  Answer<std::vector<client::records::File>> GetPackageFiles(const base::Context& ctx,
                                                             const std::string& packageID,
                                                             const std::string& packageToken);

  // ---- Portals (portals.cpp) ----------------------------------------------------------------------
  // A portal that wants an access code not given (or wrong) is answered with the portal, its
  // AccessCodeRequired set, and no error.
  Answer<models::PortalInfo> GetPortalInfoByID(const base::Context& ctx, const std::string& portalID,
                                               const std::optional<std::string>& accessCode,
                                               Waiter waiter = Waiter::kCaller) override;
  Answer<models::PortalInfo> GetPortalInfoBySubdomain(const base::Context& ctx, const std::string& subdomain,
                                                      const std::optional<std::string>& accessCode,
                                                      Waiter waiter = Waiter::kCaller);
  Answer<std::string> GetPortalIDBySubdomain(const base::Context& ctx, const std::string& subdomain,
                                             Waiter waiter = Waiter::kCaller);
  errors::ErrorPtr ValidatePortalPassword(const base::Context& ctx, const std::string& portalID,
                                          const std::optional<std::string>& portalPassword,
                                          Waiter waiter = Waiter::kCaller);
  Answer<std::vector<models::PortalInfo>> GetPortalsByTeamID(const base::Context& ctx,
                                                             const std::string& teamID);

 private:
  SignIn& account_;
};

}  // namespace vusk::service
