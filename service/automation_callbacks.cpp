// The automations' view of the service. It holds the service by reference: the service owns the
// automation manager and stops it before this view goes.

#include "pkg/automations/service.h"
#include "service/service.h"

namespace vusk::service {

namespace {

// What an operation answers while it is not built yet.
template <class T>
automations::StatusValue<T> notBuilt() {
  return {T{}, 501, errors::ErrTODO};
}

}  // namespace

class Service::AutomationCallbacks final : public automations::AutomationService {
 public:
  explicit AutomationCallbacks(Service& svc) : svc_(svc) {}

  // ---- Forwards to operations of the service ----------------------------------------------------
  int64_t ChunkSize() override { return svc_.ChunkSize(); }
  void UnregisterTransferInstance(const std::string& transferID) override {
    svc_.UnregisterTransferInstance(transferID);
  }
  session::SessionPtr GetSession() override { return svc_.GetSession(); }
  automations::StatusValue<clientmodels::TeamWithSubscription> GetTeamWithSubscription(
      const base::Context& ctx, const std::string& teamID) override {
    return svc_.GetTeamWithSubscription(ctx, teamID);
  }
  automations::StatusValue<clientmodels::UserTeamMembership> GetUserTeam(const base::Context& ctx,
                                                                         const std::string& teamID) override {
    return svc_.GetUserTeam(ctx, teamID);
  }
  automations::StatusValue<std::vector<clientmodels::UserTeamMembership>> GetUserTeams(
      const base::Context& ctx) override {
    return svc_.GetUserTeams(ctx);
  }
  filewatcher::WatcherPtr FileWatcher() override { return svc_.FileWatcher(); }
  errors::ErrorPtr SavePortalDownloadAutomation(automations::PortalDownloadAutomation& a) override {
    return svc_.SavePortalDownloadAutomation(a);
  }
  errors::ErrorPtr SaveAllPortalsDownloadAutomation(automations::AllPortalsDownloadAutomation& a) override {
    return svc_.SaveAllPortalsDownloadAutomation(a);
  }

  // ---- Downloads, links and portals ------------------------------------------------------------
  automations::StatusResult AddFilesToDownload(const base::Context& ctx, const transfer::DownloadPtr& download,
                                               const std::set<std::string>& fileIDs) override {
    return svc_.AddFilesToDownload(ctx, download, fileIDs);
  }
  errors::ErrorPtr CancelDownload(const base::Context& ctx, const std::string& downloadID, bool removeFiles) override {
    return svc_.CancelDownload(ctx, downloadID, removeFiles);
  }
  automations::StatusValue<transfer::DownloadPtr> CreateDownload(const base::Context& ctx,
                                                                 const automations::CreateDownloadParams& p) override {
    return svc_.CreateDownload(ctx, {.packageID = p.packageID,
                                     .packageName = p.packageName,
                                     .packageToken = p.packageToken,
                                     .linkID = p.linkID,
                                     .linkSecret = p.linkSecret,
                                     .linkPassword = p.linkPassword,
                                     .description = p.description,
                                     .dstFolder = p.dstFolder,
                                     .createPackageFolder = p.createPackageFolder,
                                     .downloadType = p.downloadType,
                                     .source = p.source,
                                     .sourceID = p.sourceID,
                                     .teamspaceID = p.teamspaceID,
                                     .priority = p.priority,
                                     .chunkSize = p.chunkSize,
                                     .properties = p.properties});
  }
  errors::ErrorPtr StartDownload(const base::Context& ctx, const std::string& downloadID) override {
    return svc_.StartDownload(ctx, downloadID);
  }
  automations::StatusValue<clientmodels::PackageLink> CreatePackageLink(const base::Context& ctx,
                                                                        const std::string& packageID,
                                                                        const std::string& packageToken,
                                                                        const clientmodels::PackageLink& link) override {
    return svc_.CreatePackageLink(ctx, packageID, packageToken, &link);
  }
  automations::StatusResult DeletePackageLink(const base::Context& ctx, const std::string& linkID,
                                              const std::string& packageID, const std::string& packageToken) override {
    return svc_.DeletePackageLink(ctx, linkID, packageID, packageToken);
  }
  automations::StatusValue<clientmodels::Link> GetLink(const base::Context& ctx, const std::string& linkID,
                                                       const std::string& secret,
                                                       const std::optional<std::string>& password) override {
    return svc_.GetLink(ctx, linkID, secret, password);
  }
  errors::Result<clientmodels::PagedInboxPackages> GetInboxPackages(const base::Context& ctx, const std::string& teamID,
                                                                    const std::vector<std::string>& status,
                                                                    int64_t page,
                                                                    const std::optional<base::Time>& createdAtStart,
                                                                    const std::optional<base::Time>& createdAtEnd,
                                                                    const session::SessionPtr& session) override {
    return svc_.GetInboxPackages(ctx, teamID, status, page, createdAtStart, createdAtEnd, session);
  }
  errors::Result<clientmodels::PagedPortalPackages> GetPortalPackages(const base::Context& ctx,
                                                                      const std::string& portalID,
                                                                      const std::vector<std::string>& status,
                                                                      int64_t page,
                                                                      const session::SessionPtr& session) override {
    return svc_.GetPortalPackages(ctx, portalID, status, page, session);
  }
  automations::StatusValue<std::string> GetPortalIDBySubdomain(const base::Context& ctx,
                                                               const std::string& subdomain) override {
    return svc_.GetPortalIDBySubdomain(ctx, subdomain);
  }
  automations::StatusValue<models::PortalInfo> GetPortalInfoByID(const base::Context& ctx, const std::string& portalID,
                                                                 const std::optional<std::string>& accessCode) override {
    return svc_.GetPortalInfoByID(ctx, portalID, accessCode);
  }
  automations::StatusValue<models::PortalInfo> GetPortalInfoBySubdomain(
      const base::Context& ctx, const std::string& subdomain, const std::optional<std::string>& accessCode) override {
    return svc_.GetPortalInfoBySubdomain(ctx, subdomain, accessCode);
  }
  errors::ErrorPtr ValidatePortalPassword(const base::Context& ctx, const std::string& portalID,
                                          const std::optional<std::string>& portalPassword) override {
    return svc_.ValidatePortalPassword(ctx, portalID, portalPassword);
  }

  // ---- Upload operations not built yet: each answers 501 ------------------------------------------
  errors::ErrorPtr AddFilesToUpload(const base::Context&, const transfer::UploadPtr&, const std::vector<std::string>&,
                                    automations::PathFilter) override {
    return errors::ErrTODO;
  }
  errors::ErrorPtr CancelUpload(const base::Context&, const std::string&) override { return errors::ErrTODO; }
  automations::StatusValue<transfer::UploadPtr> CreatePortalUploadPackage(
      const base::Context&, const automations::CreatePortalUploadPackageParams&) override {
    return notBuilt<transfer::UploadPtr>();
  }
  automations::StatusValue<transfer::UploadPtr> CreateTeamUploadPackage(
      const base::Context&, const automations::CreateTeamUploadPackageParams&) override {
    return notBuilt<transfer::UploadPtr>();
  }
  void SetUploadError(const transfer::UploadPtr&, const errors::ErrorPtr&) override {}
  errors::ErrorPtr StartUpload(const base::Context&, const std::string&) override { return errors::ErrTODO; }
  automations::StatusResult ValidateTeamUploadParams(const base::Context&,
                                                     const automations::ValidateTeamUploadParamsArgs&) override {
    return {501, errors::ErrTODO};
  }

 private:
  Service& svc_;
};

std::unique_ptr<automations::AutomationService> Service::newAutomationCallbacks(Service& svc) {
  return std::make_unique<AutomationCallbacks>(svc);
}

}  // namespace vusk::service
