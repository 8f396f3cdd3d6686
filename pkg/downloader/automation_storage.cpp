/*
 * Lets the engine read stored automation runs through its own narrow interface. The adaptor passes
 * both lookups on to the automation store and returns the results and errors as they come.
 */
#include "pkg/downloader/automation_storage.h"

namespace vusk::downloader {

namespace {

class storeAdaptor final : public AutomationStorage {
 public:
  // The adaptor shares ownership of the store, so the store lives at least as long as the adaptor
  // does.
  explicit storeAdaptor(std::shared_ptr<automations::Storage> store) : store_(std::move(store)) {}
  errors::Result<automations::AllPortalsDownloadAutomationResultPtr> LoadAllPortalsDownloadAutomationResult(
      const std::string& automationID, const std::string& resultKey) override {
    return store_->LoadAllPortalsDownloadAutomationResult(automationID, resultKey);
  }
  errors::Result<automations::PortalDownloadAutomationResultPtr> LoadPortalDownloadAutomationResult(
      const std::string& automationID, const std::string& resultKey) override {
    return store_->LoadPortalDownloadAutomationResult(automationID, resultKey);
  }

 private:
  std::shared_ptr<automations::Storage> store_;
};

}  // namespace

std::shared_ptr<AutomationStorage> NewAutomationStorage(std::shared_ptr<automations::Storage> store) {
  return std::make_shared<storeAdaptor>(std::move(store));
}

}  // namespace vusk::downloader
