// The automations' views of the service and of the backend. They hold the operations by reference:
// the agent owns them and the automation manager, and stops the manager before these views go.

#include <fmt/format.h>

#include "engine/automations/backend.h"
#include "engine/automations/errors.h"
#include "engine/automations/kinds.h"
#include "engine/automations/manager.h"
#include "engine/automations/service.h"
#include "service/account.h"
#include "service/automations.h"
#include "service/callbacks.h"
#include "service/downloads.h"
#include "service/shares.h"
#include "service/uploads.h"

namespace vusk::service {

// Automations run in the background: every backend call they share with callers keeps the
// retrying client (Waiter::kBackground).
namespace {

// Carries an automation's uploads, downloads and saves to the three facades. It keeps no state of
// its own, so everything but SaveAutomation is a plain forward, and the waiting mode is chosen
// here because the interface has no parameter for it.
class ServiceCalls final : public automations::AutomationService {
 public:
  // Only the facade references are kept, not parts itself, so parts need not outlive the
  // constructor.
  explicit ServiceCalls(const AutomationCallbackParts& parts)
      : automations_(parts.automations), uploads_(parts.uploads), downloads_(parts.downloads) {}

  int64_t ChunkSize() override { return uploads_.ChunkSize(); }
  automations::NewDownload StartNewDownload(const base::Context& ctx,
                                            const automations::CreateDownloadParams& p,
                                            const automations::NewDownloadSteps& steps) override {
    return downloads_.StartNewDownload(ctx, p, steps);
  }
  // The context is left unnamed and goes no further: ending it does not reach the start through
  // this call. The held upload is moved on, so this view keeps no hold on it once the call
  // returns.
  automations::NewUpload StartNewUpload(const base::Context&, transfer::Held<transfer::Upload> upload,
                                        const automations::NewUploadSteps& steps) override {
    return uploads_.StartNewUpload(std::move(upload), steps);
  }
  automations::Answer<transfer::Held<transfer::Upload>> CreatePortalUploadPackage(
      const base::Context& ctx, const automations::CreatePortalUploadPackageParams& p) override {
    return uploads_.CreatePortalUploadPackage(ctx, p, Waiter::kBackground);
  }
  automations::Answer<transfer::Held<transfer::Upload>> CreateTeamUploadPackage(
      const base::Context& ctx, const automations::CreateTeamUploadPackageParams& p) override {
    return uploads_.CreateTeamUploadPackage(ctx, p, Waiter::kBackground);
  }
  // The watched-folder kinds save themselves when they disable themselves; every kind's save is
  // the one of its row, which refuses an automation whose delete has begun.
  errors::ErrorPtr SaveAutomation(automations::Automation& a) override {
    // This stays the answer if VisitKind never runs the visitor; when it does run, the result of
    // Save replaces it, null on success.
    errors::ErrorPtr err = automations::ErrAutomationNotFound;
    // The kind is taken by value so that decltype(kind) is the plain row type Save needs; with
    // auto& it would be a reference type, which has no members to name. Save checks the id and
    // writes the row under the facade's leaf lock: once a delete of "s1" has begun, "s1" is in the
    // deleted set, and the save returns ErrAutomationNotFound without touching the store. The
    // caller may already hold the manager's lock, so nothing here may take it.
    automations::VisitKind(a,
                           [&](auto kind, auto& typed) { err = automations_.Save<decltype(kind)>(typed); });
    return err;
  }

 private:
  AutomationsFacade& automations_;
  UploadsFacade& uploads_;
  DownloadsFacade& downloads_;
};

// Inside this namespace the bare name means this class, so the interface has to be named with its
// automations:: qualifier.
class LinkCalls final : public automations::LinkCalls {
 public:
  explicit LinkCalls(SharesFacade& shares) : shares_(shares) {}

  automations::Answer<client::records::PackageLink> CreatePackageLink(
      const base::Context& ctx, const std::string& packageID, const std::string& packageToken,
      const client::records::PackageLink& link) override {
    // The facade takes the link by pointer. From here it is never null, and it points at the
    // caller's object, which is sure to live only until the call returns.
    return shares_.CreatePackageLink(ctx, packageID, packageToken, &link, Waiter::kBackground);
  }
  automations::Answer<errors::WithStatus<client::records::Link>> GetLink(
      const base::Context& ctx, const std::string& linkID, const std::string& secret,
      const std::optional<std::string>& password) override {
    // The password goes on as an optional, which keeps "none given" apart from an empty one.
    return shares_.GetLink(ctx, linkID, secret, password, Waiter::kBackground);
  }

 private:
  SharesFacade& shares_;
};

// Serves both the inbox and the portal lookups from the one shares facade. The two package
// listings take the caller's session and no Waiter; the other calls take a Waiter and no session.
class PortalCalls final : public automations::PortalCalls {
 public:
  explicit PortalCalls(SharesFacade& shares) : shares_(shares) {}

  // Fetches the single page asked for; going through further pages is left to the caller. An unset
  // creation bound is passed on unset.
  errors::Result<client::records::PagedInboxPackages> GetInboxPackages(
      const base::Context& ctx, const std::string& teamID, const std::vector<std::string>& status,
      int64_t page, const std::optional<base::Time>& createdAtStart,
      const std::optional<base::Time>& createdAtEnd, const session::SessionPtr& session) override {
    return shares_.GetInboxPackages(ctx, teamID, status, page, createdAtStart, createdAtEnd, session);
  }
  errors::Result<client::records::PagedPortalPackages> GetPortalPackages(
      const base::Context& ctx, const std::string& portalID, const std::vector<std::string>& status,
      int64_t page, const session::SessionPtr& session) override {
    return shares_.GetPortalPackages(ctx, portalID, status, page, session);
  }
  automations::Answer<std::string> GetPortalIDBySubdomain(const base::Context& ctx,
                                                          const std::string& subdomain) override {
    return shares_.GetPortalIDBySubdomain(ctx, subdomain, Waiter::kBackground);
  }
  automations::Answer<models::PortalInfo> GetPortalInfoByID(
      const base::Context& ctx, const std::string& portalID,
      const std::optional<std::string>& accessCode) override {
    return shares_.GetPortalInfoByID(ctx, portalID, accessCode, Waiter::kBackground);
  }
  automations::Answer<models::PortalInfo> GetPortalInfoBySubdomain(
      const base::Context& ctx, const std::string& subdomain,
      const std::optional<std::string>& accessCode) override {
    return shares_.GetPortalInfoBySubdomain(ctx, subdomain, accessCode, Waiter::kBackground);
  }
  // Answers with a bare error rather than a value: null means the password was accepted.
  errors::ErrorPtr ValidatePortalPassword(const base::Context& ctx, const std::string& portalID,
                                          const std::optional<std::string>& portalPassword) override {
    return shares_.ValidatePortalPassword(ctx, portalID, portalPassword, Waiter::kBackground);
  }

 private:
  SharesFacade& shares_;
};

// Joins two facades: the session, team and memberships come from the account, while the check of
// upload parameters belongs to the uploads.
class TeamCalls final : public automations::TeamCalls {
 public:
  TeamCalls(AccountFacade& account, UploadsFacade& uploads) : account_(account), uploads_(uploads) {}

  // Asked of the account on each call and not stored here, so a run that follows a new sign-in
  // does not work with a session remembered from construction.
  session::SessionPtr GetSession() override { return account_.GetSession(); }
  automations::Answer<client::records::TeamWithSubscription> GetTeamWithSubscription(
      const base::Context& ctx, const std::string& teamID) override {
    return account_.GetTeamWithSubscription(ctx, teamID, Waiter::kBackground);
  }
  automations::Answer<client::records::UserTeamMembership> GetUserTeam(const base::Context& ctx,
                                                                       const std::string& teamID) override {
    return account_.GetUserTeam(ctx, teamID, Waiter::kBackground);
  }
  automations::Answer<std::vector<client::records::UserTeamMembership>> GetUserTeams(
      const base::Context& ctx) override {
    return account_.GetUserTeams(ctx, Waiter::kBackground);
  }
  automations::Refusal ValidateTeamUploadParams(const base::Context& ctx,
                                                const automations::ValidateTeamUploadParamsArgs& a) override {
    // The argument struct is unpacked by position. Keep this order in step with the facade's
    // parameters, since two neighbours of convertible types could be swapped without a compile
    // error.
    return uploads_.ValidateTeamUploadParams(ctx, a.teamID, a.packageExpiration, a.unlimitedStorage,
                                             a.downloadPassword, a.tag, a.membership, Waiter::kBackground);
  }

 private:
  AccountFacade& account_;
  UploadsFacade& uploads_;
};

}  // namespace

// The caller owns the returned views, but the facades behind them must already exist and must
// outlive them. The agent gets this from its member order: the facades are declared first and so
// destroyed last, and the views are declared before the automation manager and so go after it.
std::unique_ptr<AutomationCallbacks> NewAutomationCallbacks(const AutomationCallbackParts& parts) {
  // The aggregate is built with named fields and then moved to the heap, as make_unique cannot
  // forward designated initializers. The fields must stay in the order the struct declares them.
  return std::make_unique<AutomationCallbacks>(
      AutomationCallbacks{.service = std::make_unique<ServiceCalls>(parts),
                          .links = std::make_unique<LinkCalls>(parts.shares),
                          .portals = std::make_unique<PortalCalls>(parts.shares),
                          .teams = std::make_unique<TeamCalls>(parts.account, parts.uploads)});
}

}  // namespace vusk::service
