#pragma once

// The views the upload engine and the automations have of the facades, which the agent's builder
// makes once each. They hold the facades by reference: the agent owns both sides and stops the
// engine and the automation manager before the facades go.

#include <memory>

#include "engine/automations/backend.h"
#include "engine/automations/service.h"

namespace vusk::uploader {
class Service;
}

namespace vusk::service {

class AccountFacade;
class AutomationsFacade;
class DownloadsFacade;
class SharesFacade;
class UploadsFacade;

// The upload engine's view: the finalisation and a watch folder's automation (uploader_callbacks.cpp).
std::shared_ptr<uploader::Service> NewUploaderCallbacks(UploadsFacade& uploads,
                                                        AutomationsFacade& automations);

// The automations' views (automation_callbacks.cpp): the service's port (starting transfers, the
// saves of their own definitions, the chunk size) and the backend's ports (links, portals, the
// sign-in's teams).
struct AutomationCallbackParts {
  AccountFacade& account;
  AutomationsFacade& automations;
  UploadsFacade& uploads;
  DownloadsFacade& downloads;
  SharesFacade& shares;
};
struct AutomationCallbacks {
  std::unique_ptr<automations::AutomationService> service;
  std::unique_ptr<automations::LinkCalls> links;
  std::unique_ptr<automations::PortalCalls> portals;
  std::unique_ptr<automations::TeamCalls> teams;

  automations::Backend Backend() const { return {links.get(), portals.get(), teams.get()}; }
};
std::unique_ptr<AutomationCallbacks> NewAutomationCallbacks(const AutomationCallbackParts& parts);

}  // namespace vusk::service
