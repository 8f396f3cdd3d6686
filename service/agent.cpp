// The assembly of the service: its components built one start-up step at a time.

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

namespace {

// The settings as the disk manager reads them.
class diskSettings final : public disk::SettingsManager {
 public:
  explicit diskSettings(std::shared_ptr<settings::Settings> s) : s_(std::move(s)) {}
  uint32_t WorkerCount() const override { return s_->WorkerCount(); }

 private:
  std::shared_ptr<settings::Settings> s_;
};

// The settings as the work managers and the download engine read them.
class workSettings final : public work::SettingsManager {
 public:
  explicit workSettings(std::shared_ptr<settings::Settings> s) : s_(std::move(s)) {}
  uint32_t DiskWriteCalibrationMode() override { return s_->DiskWriteCalibrationMode(); }
  std::optional<disk::DiskWriteMode> DiskWriteMode(const std::string& diskID) override {
    return s_->DiskWriteMode(diskID);
  }

 private:
  std::shared_ptr<settings::Settings> s_;
};

}  // namespace

// Builds the service's components, one step of the start-up order each. The steps run in their
// numbered order, and a later one reads what the earlier ones built.
class Service::Builder {
 public:
  Builder(Service& s, ServiceParams& p)
      : s_(s),
        logger_(s.logger_),
        customHeaders_(p.customAPIHeaders),
        multiconnectOptions_(p.multiconnectOptions),
        userAgentUploader_(p.userAgentUploader),
        userAgentDownloader_(p.userAgentDownloader),
        database_(p.database) {}

  errors::ErrorPtr Build() {
    fileWatcher();
    storageQueue();
    if (auto err = stores()) return err;
    diskUsageTracker();
    serviceContext();
    diskManager();
    if (auto err = workManagers()) return err;
    transferRegistry();
    fifoWindows();
    storedDownloadDisks();
    cloudClient();
    interfacesAndFactories();
    backendClients();
    if (auto err = automations()) return err;
    uploadEngine();
    downloadEngine();
    fifoRanks();
    return nullptr;
  }

 private:
  // 1. The file watch registry.
  void fileWatcher() { s_.fileWatcher_ = filewatcher::NewWatcher(logger_); }

  // 2. The database job queue; a new queue always starts.
  void storageQueue() {
    s_.storageManager_ = std::make_shared<storage::Manager>(database_, logger_);
    (void)s_.storageManager_->Start();
  }

  // 3. The stores.
  errors::ErrorPtr stores() {
    auto [sessionStorage, sessionErr] = session::NewStorage(*s_.storageManager_, logger_);
    if (sessionErr) return sessionErr;
    s_.sessionStorage_ = std::move(sessionStorage);
    auto [settingsStorage, settingsStoreErr] = settings::Storage::NewStorage(s_.storageManager_.get(), logger_);
    if (settingsStoreErr) return settingsStoreErr;
    auto [settingsCache, settingsErr] = settings::Settings::New(settingsStorage);
    if (settingsErr) return settingsErr;
    s_.settingsManager_ = std::move(settingsCache);
    auto [transferStorage, transferErr] = transfer::NewStorage(*s_.storageManager_, logger_);
    if (transferErr) return transferErr;
    if (auto err = transferStorage->SetTransferringTransfersToPaused()) return err;
    transferStorage_ = std::move(transferStorage);
    return nullptr;
  }

  // 4. The per-disk job tracker shared by every work manager.
  void diskUsageTracker() { tracker_ = std::make_shared<work::DiskUsageTracker>(); }

  // 5. The service context.
  void serviceContext() { std::tie(s_.ctx_, s_.shutdown_) = base::WithCancel(base::Background()); }

  // 6. The disk manager.
  void diskManager() {
    s_.diskManager_ = disk::NewManager(s_.ctx_, std::make_shared<diskSettings>(s_.settingsManager_), logger_);
    disks_ = work::DiskManagerFrom(s_.diskManager_);
    jobSettings_ = std::make_shared<workSettings>(s_.settingsManager_);
  }

  // 7. Work managers and file-handle pools.
  errors::ErrorPtr workManagers() {
    const auto& settingsCacheRef = *s_.settingsManager_;
    const uint32_t workers = settingsCacheRef.WorkerCount();
    const bool fifo = settingsCacheRef.FIFOModeEnabled();
    const uint64_t fifoUploads = settingsCacheRef.FIFOModeActiveUploadCount();
    const uint64_t fifoDownloads = settingsCacheRef.FIFOModeActiveDownloadCount();
    auto newWorkManager = [&](uint64_t fifoCount) -> std::shared_ptr<work::Manager> {
      return work::NewManager(workers, fifo, fifoCount, tracker_, disks_, jobSettings_, logger_);
    };
    auto start = [&](const std::shared_ptr<work::Manager>& m) -> errors::ErrorPtr {
      if (auto err = m->Start()) {
        s_.shutdown_();
        return err;
      }
      return nullptr;
    };
    s_.uploadAPIRequestManager_ = newWorkManager(fifoUploads);
    if (auto err = start(s_.uploadAPIRequestManager_)) return err;
    s_.uploadChunkRequestManager_ = newWorkManager(fifoUploads);
    if (auto err = start(s_.uploadChunkRequestManager_)) return err;
    s_.uploadFileHandleManager_ = transfer::NewFileHandleManager(O_RDONLY, 0, workers);
    s_.downloadMD5RequestManager_ = newWorkManager(fifoDownloads);
    if (auto err = start(s_.downloadMD5RequestManager_)) return err;
    s_.downloadMD5FileHandleManager_ = downloader::NewMD5FileHandleManager(workers);
    s_.downloadAPIRequestManager_ = newWorkManager(fifoDownloads);
    if (auto err = start(s_.downloadAPIRequestManager_)) return err;
    s_.downloadChunkRequestManager_ = newWorkManager(fifoDownloads);
    if (auto err = start(s_.downloadChunkRequestManager_)) return err;
    s_.downloadFileHandleManager_ = downloader::NewDownloadFileHandleManager(workers);
    return nullptr;
  }

  // 8. The transfer registry and its FIFO task. The rank callbacks run on that task.
  void transferRegistry() {
    const auto& settingsCacheRef = *s_.settingsManager_;
    auto downloadRanks = [md5 = s_.downloadMD5RequestManager_, api = s_.downloadAPIRequestManager_,
                          chunk = s_.downloadChunkRequestManager_](const std::string& id, int32_t rank) {
      md5->UpdateJobFIFORankingsByTransferID(id, rank);
      api->UpdateJobFIFORankingsByTransferID(id, rank);
      chunk->UpdateJobFIFORankingsByTransferID(id, rank);
    };
    auto uploadRanks = [api = s_.uploadAPIRequestManager_, chunk = s_.uploadChunkRequestManager_](
                           const std::string& id, int32_t rank) {
      api->UpdateJobFIFORankingsByTransferID(id, rank);
      chunk->UpdateJobFIFORankingsByTransferID(id, rank);
    };
    s_.transferManager_ = transfer::NewManager(std::move(transferStorage_),
                                               settingsCacheRef.FIFOModeActiveDownloadCount(),
                                               settingsCacheRef.FIFOModeActiveUploadCount(), downloadRanks, uploadRanks);
    s_.transferManager_->AddRoutineCounts(1);
    s_.fifoTask_ =
        std::thread([registry = s_.transferManager_] { registry->ManageFIFORankings(std::chrono::seconds(1)); });
  }

  // 9. The chunk managers hold back jobs beyond the registry's FIFO windows.
  void fifoWindows() {
    s_.uploadChunkRequestManager_->SetGetFIFOConcurrentRanksFunc(
        [registry = s_.transferManager_.get()] { return registry->FIFOConcurrentUploadCount(); });
    s_.downloadChunkRequestManager_->SetGetFIFOConcurrentRanksFunc(
        [registry = s_.transferManager_.get()] { return registry->FIFOConcurrentDownloadCount(); });
  }

  // 10. The disks of the stored downloads.
  void storedDownloadDisks() {
    for (const auto& diskID : s_.transferManager_->FetchDownloadDiskIDs()) s_.diskManager_->CacheDisk(diskID);
  }

  // 11. The root cloud client, on the backend's scheme and host.
  void cloudClient() { s_.vuskClient_ = client::New(client::NewTransportForURL(s_.backend_)); }

  // 12-13. The multi-interface manager and the two connection factories.
  void interfacesAndFactories() {
    const auto& settingsCacheRef = *s_.settingsManager_;
    multiconnect::Options mcOptions = multiconnectOptions_ ? *multiconnectOptions_ : multiconnect::Options{};
    s_.multiconnectManager_ = std::make_shared<multiconnect::Manager>(
        s_.ctx_, settingsCacheRef.MulticonnectEnabled(), *settingsCacheRef.MulticonnectEnabledIfaces(), logger_,
        std::move(mcOptions));
    s_.uploadHTTPFactory_ = httpfactory::New(
        httpfactory::NewMulticonnectInterface(s_.multiconnectManager_->OutgoingDialContext()), logger_);
    s_.tasks_.emplace_back(
        [f = s_.uploadHTTPFactory_, ctx = s_.ctx_] { f->PeriodicallyCalculateRates(ctx, std::chrono::seconds(1)); });
    s_.downloadHTTPFactory_ = httpfactory::New(
        httpfactory::NewMulticonnectInterface(s_.multiconnectManager_->IncomingDialContext()), logger_);
    s_.tasks_.emplace_back(
        [f = s_.downloadHTTPFactory_, ctx = s_.ctx_] { f->PeriodicallyCalculateRates(ctx, std::chrono::seconds(1)); });
    s_.multiconnectManager_->SetOutgoingStatusInterface(multiconnect::StatusOf(s_.uploadHTTPFactory_));
    s_.multiconnectManager_->SetIncomingStatusInterface(multiconnect::StatusOf(s_.downloadHTTPFactory_));
    s_.tasks_.emplace_back([m = s_.multiconnectManager_, ctx = s_.ctx_] {
      m->Start(ctx, std::chrono::seconds(1), std::chrono::seconds(10));
    });
  }

  // 14. The backend clients: retrying, and trying once; neither follows redirects.
  void backendClients() {
    s_.apiClient_ = transport::NewBackendAPIClient(customHeaders_, logger_);
    s_.oneTryClient_ = transport::NewOneTryBackendAPIClient(customHeaders_);
  }

  // 16. The automation store and manager; the automations themselves are loaded later.
  errors::ErrorPtr automations() {
    s_.automationCallbacks_ = Service::newAutomationCallbacks(s_);
    auto [automationStorage, automationErr] = automations::Storage::NewStorage(
        s_.ctx_, {.storageManager = s_.storageManager_.get(),
                  .logger = logger_,
                  .service = s_.automationCallbacks_.get(),
                  .clock = s_.clock_});
    if (automationErr) return automationErr;
    s_.automationStorage_ = std::move(automationStorage);
    s_.automationManager_ = automations::NewManager({
        .ctx = s_.ctx_,
        .service = s_.automationCallbacks_.get(),
        .storage = s_.automationStorage_,
        .logger = logger_,
        .stderrLogger = std::make_shared<const errors::StderrLogger>(s_.stderrLogger_),
        .clock = s_.clock_,
    });
    return nullptr;
  }

  // 17. The upload engine.
  void uploadEngine() {
    s_.uploaderCallbacks_ = Service::newUploaderCallbacks(s_);
    s_.upl_ = uploader::NewVuskUploaderWithURL({
        .rootCtx = s_.ctx_,
        .apiBaseURL = s_.backend_,
        .customAPIHeaders = customHeaders_,
        .userAgent = userAgentUploader_,
        .storageDialContext = s_.uploadHTTPFactory_->Dialer(),
        .progressPublishInterval = s_.progressPublishInterval_,
        .fileWatcher = s_.fileWatcher_,
        .service = s_.uploaderCallbacks_,
        .progressManager = std::make_shared<uploader::RegistryProgressManager>(s_.transferManager_),
        .apiRequestManager = s_.uploadAPIRequestManager_,
        .transferRequestManager = s_.uploadChunkRequestManager_,
        .multiconnectManager = s_.multiconnectManager_,
        .fileHandleManager = s_.uploadFileHandleManager_,
        .logger = logger_,
        .clock = s_.clock_,
    });
    s_.tasks_.emplace_back([u = s_.upl_] { u->MonitorProgress(); });
  }

  // 18. The download engine.
  void downloadEngine() {
    s_.dnl_ = downloader::NewVuskDownloaderWithURL({
        .rootCtx = s_.ctx_,
        .apiBaseURL = s_.backend_,
        .vuskClient = s_.vuskClient_,
        .customAPIHeaders = customHeaders_,
        .userAgent = userAgentDownloader_,
        .storageDialContext = s_.downloadHTTPFactory_->Dialer(),
        .progressManager = std::make_shared<downloader::RegistryProgressManager>(s_.transferManager_),
        .packageTokens = automations::NewPackageTokens(s_.automationStorage_),
        .apiRequestManager = s_.downloadAPIRequestManager_,
        .md5RequestManager = s_.downloadMD5RequestManager_,
        .transferRequestManager = s_.downloadChunkRequestManager_,
        .diskManager = s_.diskManager_,
        .multiconnectManager = s_.multiconnectManager_,
        .settingsManager = jobSettings_,
        .fileHandleManager = s_.downloadFileHandleManager_,
        .md5FileHandleManager = s_.downloadMD5FileHandleManager_,
        .logger = logger_,
        .clock = s_.clock_,
    });
    s_.tasks_.emplace_back([d = s_.dnl_] { d->MonitorProgress(); });
  }

  // 19. With FIFO mode on, both windows are worked out again and the ranks renumbered.
  void fifoRanks() {
    if (!s_.settingsManager_->FIFOModeEnabled()) return;
    s_.transferManager_->SendFIFORecalculateConcurrentUploadsEvent();
    s_.transferManager_->SendFIFORecalculateConcurrentDownloadsEvent();
    s_.transferManager_->CleanupFIFORankings();
  }

  Service& s_;
  const logging::LoggerPtr& logger_;
  transport::CustomHeaders customHeaders_;
  std::shared_ptr<const multiconnect::Options> multiconnectOptions_;
  std::string userAgentUploader_;
  std::string userAgentDownloader_;
  storage::DBPtr database_;
  // What one step hands to a later one and the service does not keep.
  std::unique_ptr<transfer::Storage> transferStorage_;
  std::shared_ptr<work::DiskUsageTracker> tracker_;
  std::shared_ptr<work::DiskManager> disks_;
  std::shared_ptr<workSettings> jobSettings_;
};

errors::Result<ServicePtr> NewService(ServiceParams p) {
  ServicePtr svc(new Service(p));
  if (auto err = Service::Builder(*svc, p).Build()) return err;
  return svc;
}

}  // namespace vusk::service
