#include "service/transfers.h"

#include "engine/automations/automation.h"
#include "engine/automations/service.h"
#include "engine/transfer/registry.h"
#include "engine/uploader/uploader.h"

namespace vusk::service {

// The upload engine's view of the transfers. It holds the facade by reference: the agent owns
// both and stops the engine first, so the facade outlives every call.
class TransfersFacade::UploaderCallbacks final : public uploader::Service {
 public:
  UploaderCallbacks(TransfersFacade& svc, AutomationsFacade& automations)
      : svc_(svc), automations_(automations) {}
  errors::StatusResult FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload) override {
    return svc_.FinalizeUpload(ctx, upload, Waiter::kBackground);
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
  TransfersFacade& svc_;
  AutomationsFacade& automations_;
};

TransfersFacade::TransfersFacade(const TransfersComponents& components, AccountFacade& account)
    : TransfersComponents(components), account_(account) {}

TransfersFacade::~TransfersFacade() = default;

std::shared_ptr<uploader::Service> TransfersFacade::newUploaderCallbacks(TransfersFacade& svc,
                                                                         AutomationsFacade& automations) {
  return std::make_shared<UploaderCallbacks>(svc, automations);
}

}  // namespace vusk::service
