/*
 * Builds the service out of the components an Agent already holds, and adapts it to the interface
 * the upload engine calls. The engine's calls pass through UploaderCallbacks: finalizing goes on
 * to the service, while watch folder lookups go to the automations facade. Apart from the two
 * references in that adapter, the code here keeps no state of its own.
 */
#include "service/service.h"

#include "pkg/automations/automation.h"
#include "pkg/automations/service.h"
#include "pkg/transfer/registry.h"
#include "pkg/uploader/uploader.h"

namespace vusk::service {

// The upload engine's view of the service. It holds the service by reference: the agent owns
// both and stops the engine first, so the service outlives every call.
class Service::UploaderCallbacks final : public uploader::Service {
 public:
  UploaderCallbacks(service::Service& svc, AutomationsFacade& automations) : svc_(svc), automations_(automations) {}
  errors::StatusResult FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload) override {
    return svc_.FinalizeUpload(ctx, upload);
  }
  // Tells three outcomes apart: a failed lookup returns its error, no automation gives an empty
  // answer, and an automation of another kind gives its type name with a null folder. Callers must
  // therefore check folder even when there is no error.
  errors::Result<automations::WatchFolderLookup> GetWatchFolder(const std::string& automationID) override {
    auto [automation, err] = automations_.GetAutomation(automationID);
    if (err) return err;
    if (!automation) return automations::WatchFolderLookup{};
    auto* folder = dynamic_cast<automations::WatchFolderAutomation*>(automation.get());
    // The folder pointer shares ownership with automation, so the object stays alive for as long
    // as the caller keeps the folder.
    return automations::WatchFolderLookup{
        .typeName = automation->TypeName(),
        .folder = folder ? std::shared_ptr<automations::WatchFolderAutomation>(automation, folder) : nullptr};
  }

 private:
  service::Service& svc_;
  AutomationsFacade& automations_;
};

// The agent must have its components ready before this runs; account_ in particular is
// dereferenced and may not be null.
Service::Service(Agent& a)
    : ctx_(a.ctx_),
      logger_(a.logger_),
      stderrLogger_(a.stderrLogger_),
      transferManager_(a.transferManager_),
      diskManager_(a.diskManager_),
      multiconnectManager_(a.multiconnectManager_),
      uploadHTTPFactory_(a.uploadHTTPFactory_),
      downloadHTTPFactory_(a.downloadHTTPFactory_),
      upl_(a.upl_),
      dnl_(a.dnl_),
      automationStorage_(a.automationStorage_),
      automationManager_(a.automationManager_),
      automationPollInterval_(a.automationPollInterval_),
      progressPublishInterval_(a.progressPublishInterval_),
      clock_(a.clock_),
      sessionStorage_(a.sessionStorage_),
      settingsManager_(a.settingsManager_),
      uploadAPIRequestManager_(a.uploadAPIRequestManager_),
      uploadChunkRequestManager_(a.uploadChunkRequestManager_),
      uploadFileHandleManager_(a.uploadFileHandleManager_),
      downloadMD5RequestManager_(a.downloadMD5RequestManager_),
      downloadMD5FileHandleManager_(a.downloadMD5FileHandleManager_),
      downloadAPIRequestManager_(a.downloadAPIRequestManager_),
      downloadChunkRequestManager_(a.downloadChunkRequestManager_),
      downloadFileHandleManager_(a.downloadFileHandleManager_),
      fileWatcher_(a.fileWatcher_),
      backend_(a.backend_),
      versionInfo_(a.versionInfo_),
      versionCheckURL_(a.versionCheckURL_),
      vuskClient_(a.vuskClient_),
      apiClient_(a.apiClient_),
      oneTryClient_(a.oneTryClient_),
      clientType_(a.clientType_),
      chunkSize_(a.chunkSize_),
      taskGroup_(a.taskGroup_),
      account_(*a.account_) {}

Service::~Service() = default;

// Returns the adapter as its interface, so callers need not know the nested class. The shared
// pointer owns the adapter alone, not svc or automations, which both have to outlive it.
std::shared_ptr<uploader::Service> Service::newUploaderCallbacks(Service& svc, AutomationsFacade& automations) {
  return std::make_shared<UploaderCallbacks>(svc, automations);
}

// The error is dropped, so a caller cannot tell a release from a call for an id without a
// reference.
void Service::UnregisterTransferInstance(const std::string& transferID) {
  errors::Ignore(transferManager_->UnregisterTransferInstance(transferID),
                 "fails only when no reference is held");
}

}  // namespace vusk::service
