// The upload engine's view of the uploads. It holds the facades by reference: the agent owns them
// and stops the engine first, so they outlive every call.

#include "engine/automations/automation.h"
#include "engine/uploader/uploader.h"
#include "service/automations.h"
#include "service/callbacks.h"
#include "service/uploads.h"

namespace vusk::service {
namespace {

class UploaderCallbacks final : public uploader::Service {
 public:
  UploaderCallbacks(UploadsFacade& uploads, AutomationsFacade& automations)
      : uploads_(uploads), automations_(automations) {}
  errors::Refusal FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload) override {
    return uploads_.FinalizeUpload(ctx, upload, Waiter::kBackground);
  }
  errors::Result<automations::WatchFolderLookup> GetWatchFolder(const std::string& automationID) override {
    auto [automation, err] = automations_.GetAutomation(automationID);
    if (err) return err;
    if (!automation) return automations::WatchFolderLookup{};
    auto* folder = dynamic_cast<automations::WatchFolderAutomation*>(automation.get());
    return automations::WatchFolderLookup{
        .typeName = automation->TypeName(),
        .folder = folder ? std::shared_ptr<automations::WatchFolderAutomation>(automation, folder) : nullptr};
  }

 private:
  UploadsFacade& uploads_;
  AutomationsFacade& automations_;
};

}  // namespace

std::shared_ptr<uploader::Service> NewUploaderCallbacks(UploadsFacade& uploads,
                                                        AutomationsFacade& automations) {
  return std::make_shared<UploaderCallbacks>(uploads, automations);
}

}  // namespace vusk::service
