// The automation manager and its store as the entry point, the handlers, provisioning and the
// upload engine reach them.

#include "pkg/automations/all_portals_download.h"
#include "pkg/automations/errors.h"
#include "pkg/automations/manager.h"
#include "pkg/automations/portal_download.h"
#include "pkg/automations/storage.h"
#include "service/service.h"

namespace vusk::service {

errors::ErrorPtr Service::LoadAutomations() { return automationManager_->Load(); }

void Service::PeriodicallyRunAutomations(const base::Context& ctx, base::Duration interval) {
  automationManager_->PeriodicallyRunAutomations(ctx, interval);
}

errors::Result<automations::AutomationPtr> Service::GetAutomation(const std::string& id) {
  return automationManager_->GetAutomation(id);
}

std::vector<automations::AutomationPtr> Service::GetAutomations() {
  return automationManager_->GetAutomations();
}

errors::ErrorPtr Service::StartAutomation(const std::string& id) {
  return automationManager_->StartAutomation(id);
}

errors::Result<automations::AutomationPtr> Service::CreatePortalDownloadAutomation(
    const std::string& id, const std::string& name, const std::string& subdomain,
    const std::string& destination, base::Time effectiveTime, bool createPackageFolder, bool enabled,
    int32_t downloadPriority) {
  return automationManager_->CreatePortalDownloadAutomation({.id = id,
                                                             .name = name,
                                                             .subdomain = subdomain,
                                                             .destination = destination,
                                                             .effectiveTime = effectiveTime,
                                                             .createPackageFolder = createPackageFolder,
                                                             .enabled = enabled,
                                                             .downloadPriority = downloadPriority});
}

errors::Result<automations::AutomationPtr> Service::CreateAllPortalsDownloadAutomation(
    const std::string& id, const std::string& name, const std::string& teamID, const std::string& destination,
    base::Time effectiveTime, bool createPackageFolder, bool createPortalSubfolder, bool enabled,
    int32_t downloadPriority) {
  return automationManager_->CreateAllPortalsDownloadAutomation(
      {.id = id,
       .name = name,
       .teamID = teamID,
       .destination = destination,
       .effectiveTime = effectiveTime,
       .createPackageFolder = createPackageFolder,
       .createPortalSubfolder = createPortalSubfolder,
       .enabled = enabled,
       .downloadPriority = downloadPriority});
}

errors::ErrorPtr Service::deleteAutomation(const std::string& id,
                                           const std::function<errors::ErrorPtr()>& remove) {
  bool marked = false;
  {
    std::lock_guard lk(deletedAutomationsLock_);
    marked = deletedAutomations_.insert(id).second;
  }
  // The manager's lock is taken outside the leaf lock: the automations' own saves take the leaf
  // lock under the manager's.
  auto err = remove();
  if (err && marked) {
    std::lock_guard lk(deletedAutomationsLock_);
    deletedAutomations_.erase(id);
  }
  return err;
}

errors::ErrorPtr Service::saveUnlessDeleted(const std::string& id,
                                            const std::function<errors::ErrorPtr()>& save) {
  // Held across the write, so a delete that begins meanwhile removes the row after it.
  std::lock_guard lk(deletedAutomationsLock_);
  if (deletedAutomations_.count(id)) return automations::ErrAutomationNotFound;
  return save();
}

errors::ErrorPtr Service::DeletePortalDownloadAutomation(const std::string& id) {
  return deleteAutomation(id, [&] { return automationManager_->DeletePortalDownloadAutomation(id); });
}

errors::ErrorPtr Service::DeleteAllPortalsDownloadAutomation(const std::string& id) {
  return deleteAutomation(id, [&] { return automationManager_->DeleteAllPortalsDownloadAutomation(id); });
}

errors::ErrorPtr Service::SavePortalDownloadAutomation(automations::PortalDownloadAutomation& a) {
  return saveUnlessDeleted(a.ID(), [&] { return automationStorage_->SavePortalDownloadAutomation(a); });
}

errors::ErrorPtr Service::SaveAllPortalsDownloadAutomation(automations::AllPortalsDownloadAutomation& a) {
  return saveUnlessDeleted(a.ID(), [&] { return automationStorage_->SaveAllPortalsDownloadAutomation(a); });
}

}  // namespace vusk::service
