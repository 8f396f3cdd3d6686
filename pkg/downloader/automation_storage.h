#pragma once

#include <memory>
#include <string>

#include "pkg/automations/storage.h"
#include "pkg/errors/error.h"

namespace vusk::downloader {

// The automation store as the engine reads it: the stored run that fetched a package, for the
// token the automation received with it. The result key is the package id.
class AutomationStorage {
 public:
  virtual ~AutomationStorage() = default;
  virtual errors::Result<automations::AllPortalsDownloadAutomationResultPtr> LoadAllPortalsDownloadAutomationResult(
      const std::string& automationID, const std::string& resultKey) = 0;
  virtual errors::Result<automations::PortalDownloadAutomationResultPtr> LoadPortalDownloadAutomationResult(
      const std::string& automationID, const std::string& resultKey) = 0;
};

// The automation store behind the engine's interface.
std::shared_ptr<AutomationStorage> NewAutomationStorage(std::shared_ptr<automations::Storage> store);

}  // namespace vusk::downloader
