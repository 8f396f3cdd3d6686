#include "service/service.h"

#include <fcntl.h>

#include <functional>

#include "client/vusk/vusk_client.h"
#include "pkg/automations/automation.h"
#include "pkg/automations/manager.h"
#include "pkg/automations/service.h"
#include "pkg/automations/storage.h"
#include "pkg/disk/manager.h"
#include "pkg/downloader/downloader.h"
#include "pkg/downloader/registry_progress_manager.h"
#include "pkg/filewatcher/watcher.h"
#include "pkg/httpfactory/factory.h"
#include "pkg/multiconnect/manager.h"
#include "pkg/session/storage.h"
#include "pkg/settings/settings.h"
#include "pkg/settings/storage.h"
#include "pkg/storage/storage.h"
#include "pkg/transfer/file_handle_manager.h"
#include "pkg/transfer/registry.h"
#include "pkg/transfer/storage.h"
#include "pkg/uploader/registry_progress_manager.h"
#include "pkg/uploader/uploader.h"
#include "pkg/work/disk_usage_tracker.h"
#include "pkg/work/manager.h"

namespace vusk::service {

// The upload engine's view of the service. It holds the service by reference: the service owns
// the engine, so it outlives every call.
class Service::UploaderCallbacks final : public uploader::Service {
 public:
  explicit UploaderCallbacks(service::Service& svc) : svc_(svc) {}
  errors::StatusResult FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload) override {
    return svc_.FinalizeUpload(ctx, upload);
  }
  errors::Result<automations::WatchFolderLookup> GetWatchFolder(const std::string& automationID) override {
    auto [automation, err] = svc_.GetAutomation(automationID);
    if (err) return err;
    if (!automation) return automations::WatchFolderLookup{};
    auto* folder = dynamic_cast<automations::WatchFolderAutomation*>(automation.get());
    return automations::WatchFolderLookup{
        .typeName = automation->TypeName(),
        .folder = folder ? std::shared_ptr<automations::WatchFolderAutomation>(automation, folder) : nullptr};
  }

 private:
  service::Service& svc_;
};

Service::Service(ServiceParams& p)
    : logger_(std::move(p.logger)),
      stderrLogger_(p.stderrLogger),
      automationPollInterval_(p.automationPollInterval),
      progressPublishInterval_(p.progressPublishInterval),
      clock_(p.clock ? std::move(p.clock) : base::SystemTimeSource()),
      backend_(std::move(p.backend)),
      chunkSize_(p.chunkSize),
      taskGroup_(0, [this](std::string_view what) { logger_->Errorf("service task failed: {}", what); }) {}

Service::~Service() {
  // A service that was never shut down still must not leave threads behind.
  Shutdown();
}

std::shared_ptr<uploader::Service> Service::newUploaderCallbacks(Service& svc) {
  return std::make_shared<UploaderCallbacks>(svc);
}

Service& Service::WithVersionInfo(VersionInfo versionInfo, std::string versionCheckURL) {
  versionInfo_ = std::move(versionInfo);
  versionCheckURL_ = std::move(versionCheckURL);
  return *this;
}

Service& Service::WithClientType(std::string clientType) {
  clientType_ = std::move(clientType);
  return *this;
}

void Service::BeginShutdown() {
  // Ends the disk scan, the factories' rate tasks, the interface manager's task, the engines'
  // root contexts and every call made in the service context.
  if (shutdown_) shutdown_();
  taskGroup_.Close();
}

void Service::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    // Runs each stop on a task of its own and waits for the whole group.
    auto inParallel = [](std::vector<std::function<void()>> stops) {
      std::vector<std::thread> group;
      group.reserve(stops.size());
      for (auto& stop : stops) {
        if (stop) group.emplace_back(std::move(stop));
      }
      for (auto& t : group) t.join();
    };

    BeginShutdown();
    if (settingsManager_) settingsManager_->Stop();

    // The work managers stop first: running jobs see their contexts end and leave their items
    // paused, and every run waiting on a job is let go. The service's tasks (the transfer runs
    // among them) end next, then the engines, and only then the file-handle pools, so no job
    // fails on a handle closed under it and records that as the item's failure.
    auto stopWork = [](const std::shared_ptr<work::Manager>& m) -> std::function<void()> {
      if (!m) return nullptr;
      return [m] { (void)m->Stop(); };
    };
    inParallel({stopWork(uploadAPIRequestManager_), stopWork(uploadChunkRequestManager_),
                stopWork(downloadMD5RequestManager_), stopWork(downloadAPIRequestManager_),
                stopWork(downloadChunkRequestManager_)});
    taskGroup_.Stop();
    std::function<void()> stopAutomations, stopUploader, stopDownloader;
    if (automationManager_) stopAutomations = [m = automationManager_] { m->Stop(); };
    if (upl_) stopUploader = [u = upl_] { u->Stop(); };
    if (dnl_) stopDownloader = [d = dnl_] { d->Stop(); };
    inParallel({std::move(stopAutomations), std::move(stopUploader), std::move(stopDownloader)});
    for (const auto& pool : {uploadFileHandleManager_, downloadFileHandleManager_, downloadMD5FileHandleManager_}) {
      if (pool) pool->Stop();
    }

    if (transferManager_) {
      transferManager_->Drain();
      if (fifoTask_.joinable()) fifoTask_.join();
    }

    std::function<void()> stopQueue, stopWatcher;
    if (storageManager_) stopQueue = [q = storageManager_] { (void)q->Stop(); };
    if (fileWatcher_) stopWatcher = [w = fileWatcher_] { w->Shutdown(); };
    inParallel({std::move(stopQueue), std::move(stopWatcher)});

    // The tasks that end with the service context.
    for (auto& t : tasks_) {
      if (t.joinable()) t.join();
    }
    tasks_.clear();
    if (diskManager_) diskManager_->WaitForStartupScan();
  });
}

void Service::UnregisterTransferInstance(const std::string& transferID) {
  (void)transferManager_->UnregisterTransferInstance(transferID);
}

}  // namespace vusk::service
