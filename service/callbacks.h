#pragma once

// The views the upload engine and the automations have of the facades, which the agent's builder
// makes once each. They hold the facades by reference: the agent owns both sides and stops the
// engine and the automation manager before the facades go.

#include <memory>

#include "engine/filewatcher/watcher.h"

namespace vusk::uploader {
class Service;
}
namespace vusk::automations {
class AutomationService;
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

// The automations' view: starting transfers, links and portals, the sign-in's teams and the saves
// of their own definitions (automation_callbacks.cpp).
struct AutomationCallbackParts {
  AccountFacade& account;
  AutomationsFacade& automations;
  UploadsFacade& uploads;
  DownloadsFacade& downloads;
  SharesFacade& shares;
  const filewatcher::WatcherPtr& fileWatcher;
};
std::unique_ptr<automations::AutomationService> NewAutomationCallbacks(const AutomationCallbackParts& parts);

}  // namespace vusk::service
