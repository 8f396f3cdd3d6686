// The automation manager as the entry point, the handlers and the upload engine reach it.

#include "pkg/automations/manager.h"
#include "service/service.h"

namespace vusk::service {

errors::ErrorPtr Service::LoadAutomations() { return automationManager_->Load(); }

void Service::PeriodicallyRunAutomations(const base::Context& ctx, base::Duration interval) {
  automationManager_->PeriodicallyRunAutomations(ctx, interval);
}

errors::Result<automations::AutomationPtr> Service::GetAutomation(const std::string& id) {
  return automationManager_->GetAutomation(id);
}

errors::ErrorPtr Service::SavePortalDownloadAutomation(automations::PortalDownloadAutomation& a) {
  return automationManager_->SavePortalDownloadAutomation(a);
}

errors::ErrorPtr Service::SaveAllPortalsDownloadAutomation(automations::AllPortalsDownloadAutomation& a) {
  return automationManager_->SaveAllPortalsDownloadAutomation(a);
}

}  // namespace vusk::service
