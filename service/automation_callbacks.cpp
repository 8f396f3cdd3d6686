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

  // ---- Transfer, link and portal operations not built yet: each answers 501 -----------------------
  automations::StatusResult AddFilesToDownload(const base::Context&, const transfer::DownloadPtr&,
                                               const std::set<std::string>&) override {
    return {501, errors::ErrTODO};
  }
  errors::ErrorPtr AddFilesToUpload(const base::Context&, const transfer::UploadPtr&, const std::vector<std::string>&,
                                    automations::PathFilter) override {
    return errors::ErrTODO;
  }
  errors::ErrorPtr CancelDownload(const base::Context&, const std::string&, bool) override { return errors::ErrTODO; }
  errors::ErrorPtr CancelUpload(const base::Context&, const std::string&) override { return errors::ErrTODO; }
  automations::StatusValue<transfer::DownloadPtr> CreateDownload(const base::Context&,
                                                                 const automations::CreateDownloadParams&) override {
    return notBuilt<transfer::DownloadPtr>();
  }
  automations::StatusValue<transfer::UploadPtr> CreatePortalUploadPackage(
      const base::Context&, const automations::CreatePortalUploadPackageParams&) override {
    return notBuilt<transfer::UploadPtr>();
  }
  automations::StatusValue<transfer::UploadPtr> CreateTeamUploadPackage(
      const base::Context&, const automations::CreateTeamUploadPackageParams&) override {
    return notBuilt<transfer::UploadPtr>();
  }
  void SetUploadError(const transfer::UploadPtr&, const errors::ErrorPtr&) override {}
  errors::ErrorPtr StartDownload(const base::Context&, const std::string&) override { return errors::ErrTODO; }
  errors::ErrorPtr StartUpload(const base::Context&, const std::string&) override { return errors::ErrTODO; }
  automations::StatusValue<clientmodels::PackageLink> CreatePackageLink(const base::Context&, const std::string&,
                                                                        const std::string&,
                                                                        const clientmodels::PackageLink&) override {
    return notBuilt<clientmodels::PackageLink>();
  }
  automations::StatusResult DeletePackageLink(const base::Context&, const std::string&, const std::string&,
                                              const std::string&) override {
    return {501, errors::ErrTODO};
  }
  automations::StatusValue<clientmodels::Link> GetLink(const base::Context&, const std::string&, const std::string&,
                                                       const std::optional<std::string>&) override {
    return notBuilt<clientmodels::Link>();
  }
  errors::Result<clientmodels::PagedInboxPackages> GetInboxPackages(const base::Context&, const std::string&,
                                                                    const std::vector<std::string>&, int64_t,
                                                                    const std::optional<base::Time>&,
                                                                    const std::optional<base::Time>&,
                                                                    const session::SessionPtr&) override {
    return errors::ErrTODO;
  }
  errors::Result<clientmodels::PagedPortalPackages> GetPortalPackages(const base::Context&, const std::string&,
                                                                      const std::vector<std::string>&, int64_t,
                                                                      const session::SessionPtr&) override {
    return errors::ErrTODO;
  }
  automations::StatusValue<std::string> GetPortalIDBySubdomain(const base::Context&, const std::string&) override {
    return notBuilt<std::string>();
  }
  automations::StatusValue<models::PortalInfo> GetPortalInfoByID(const base::Context&, const std::string&,
                                                                 const std::optional<std::string>&) override {
    return notBuilt<models::PortalInfo>();
  }
  automations::StatusValue<models::PortalInfo> GetPortalInfoBySubdomain(const base::Context&, const std::string&,
                                                                        const std::optional<std::string>&) override {
    return notBuilt<models::PortalInfo>();
  }
  errors::ErrorPtr ValidatePortalPassword(const base::Context&, const std::string&,
                                          const std::optional<std::string>&) override {
    return errors::ErrTODO;
  }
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
