// The automation manager and its store as the entry point, the handlers, provisioning and the
// upload engine reach them.

#include "service/automations.h"

#include "engine/automations/all_portals_download.h"
#include "engine/automations/errors.h"
#include "engine/automations/kinds.h"
#include "engine/automations/manager.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/portal_upload.h"
#include "engine/automations/storage.h"
#include "engine/automations/stream.h"
#include "engine/automations/team_upload.h"

namespace vusk::service {

AutomationsFacade::AutomationsFacade(const AutomationsComponents& components, AccountFacade& account,
                                     SettingsFacade& settings)
    : AutomationsComponents(components), account_(account), settings_(settings) {}

errors::ErrorPtr AutomationsFacade::LoadAutomations() { return automationManager_->Load(); }

void AutomationsFacade::PeriodicallyRunAutomations(const base::Context& ctx, base::Duration interval) {
  automationManager_->PeriodicallyRunAutomations(ctx, interval);
}

errors::Result<automations::AutomationPtr> AutomationsFacade::GetAutomation(const std::string& id) {
  return automationManager_->GetAutomation(id);
}

std::vector<automations::AutomationPtr> AutomationsFacade::GetAutomations() {
  return automationManager_->GetAutomations();
}

errors::ErrorPtr AutomationsFacade::StartAutomation(const std::string& id) {
  return automationManager_->StartAutomation(id);
}

errors::ErrorPtr AutomationsFacade::deleteAutomation(const std::string& id,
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

errors::ErrorPtr AutomationsFacade::saveUnlessDeleted(const std::string& id,
                                                      const std::function<errors::ErrorPtr()>& save) {
  // Held across the write, so a delete that begins meanwhile removes the row after it.
  std::lock_guard lk(deletedAutomationsLock_);
  if (deletedAutomations_.count(id)) return automations::ErrAutomationNotFound;
  return save();
}

}  // namespace vusk::service
