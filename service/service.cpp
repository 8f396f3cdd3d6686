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

// The upload engine's view of the service. It holds the service by reference: the service owns
// the engine, so it outlives every call.
class Service::UploaderCallbacks final : public uploader::Service {
 public:
  explicit UploaderCallbacks(service::Service& svc) : svc_(svc) {}
  std::pair<int, errors::ErrorPtr> FinalizeUpload(const base::Context& ctx,
                                                  const transfer::UploadPtr& upload) override {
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

errors::Result<ServicePtr> NewService(ServiceParams p) {
  auto customHeaders = p.customAPIHeaders;
  auto multiconnectOptions = p.multiconnectOptions;
  const std::string userAgentUploader = p.userAgentUploader;
  const std::string userAgentDownloader = p.userAgentDownloader;
  auto database = p.database;
  ServicePtr svc(new Service(p));
  Service& s = *svc;
  const auto& logger = s.logger_;

  // 1. The file watch registry.
  s.fileWatcher_ = filewatcher::NewWatcher(logger);

  // 2. The database job queue; a new queue always starts.
  s.storageManager_ = std::make_shared<storage::Manager>(database, logger);
  (void)s.storageManager_->Start();

  // 3. The stores.
  auto [sessionStorage, sessionErr] = session::NewStorage(*s.storageManager_, logger);
  if (sessionErr) return sessionErr;
  s.sessionStorage_ = std::move(sessionStorage);
  auto [settingsStorage, settingsStoreErr] = settings::Storage::NewStorage(s.storageManager_.get(), logger);
  if (settingsStoreErr) return settingsStoreErr;
  auto [settingsCache, settingsErr] = settings::Settings::New(settingsStorage);
  if (settingsErr) return settingsErr;
  s.settingsManager_ = std::move(settingsCache);
  auto [transferStorage, transferErr] = transfer::NewStorage(*s.storageManager_, logger);
  if (transferErr) return transferErr;
  if (auto err = transferStorage->SetTransferringTransfersToPaused()) return err;
  const auto& settingsCacheRef = *s.settingsManager_;

  // 4. The per-disk job tracker shared by every work manager.
  auto tracker = std::make_shared<work::DiskUsageTracker>();

  // 5. The service context.
  std::tie(s.ctx_, s.shutdown_) = base::WithCancel(base::Background());

  // 6. The disk manager.
  s.diskManager_ = disk::NewManager(s.ctx_, std::make_shared<diskSettings>(s.settingsManager_), logger);
  auto disks = work::DiskManagerFrom(s.diskManager_);
  auto jobSettings = std::make_shared<workSettings>(s.settingsManager_);

  // 7. Work managers and file-handle pools.
  const uint32_t workers = settingsCacheRef.WorkerCount();
  const bool fifo = settingsCacheRef.FIFOModeEnabled();
  const uint64_t fifoUploads = settingsCacheRef.FIFOModeActiveUploadCount();
  const uint64_t fifoDownloads = settingsCacheRef.FIFOModeActiveDownloadCount();
  auto newWorkManager = [&](uint64_t fifoCount) -> std::shared_ptr<work::Manager> {
    return work::NewManager(workers, fifo, fifoCount, tracker, disks, jobSettings, logger);
  };
  auto start = [&](const std::shared_ptr<work::Manager>& m) -> errors::ErrorPtr {
    if (auto err = m->Start()) {
      s.shutdown_();
      return err;
    }
    return nullptr;
  };
  s.uploadAPIRequestManager_ = newWorkManager(fifoUploads);
  if (auto err = start(s.uploadAPIRequestManager_)) return err;
  s.uploadChunkRequestManager_ = newWorkManager(fifoUploads);
  if (auto err = start(s.uploadChunkRequestManager_)) return err;
  s.uploadFileHandleManager_ = transfer::NewFileHandleManager(O_RDONLY, 0, workers);
  s.downloadMD5RequestManager_ = newWorkManager(fifoDownloads);
  if (auto err = start(s.downloadMD5RequestManager_)) return err;
  s.downloadMD5FileHandleManager_ = downloader::NewMD5FileHandleManager(workers);
  s.downloadAPIRequestManager_ = newWorkManager(fifoDownloads);
  if (auto err = start(s.downloadAPIRequestManager_)) return err;
  s.downloadChunkRequestManager_ = newWorkManager(fifoDownloads);
  if (auto err = start(s.downloadChunkRequestManager_)) return err;
  s.downloadFileHandleManager_ = downloader::NewDownloadFileHandleManager(workers);

  // 8. The transfer registry and its FIFO task. The rank callbacks run on that task.
  auto downloadRanks = [md5 = s.downloadMD5RequestManager_, api = s.downloadAPIRequestManager_,
                        chunk = s.downloadChunkRequestManager_](const std::string& id, int32_t rank) {
    md5->UpdateJobFIFORankingsByTransferID(id, rank);
    api->UpdateJobFIFORankingsByTransferID(id, rank);
    chunk->UpdateJobFIFORankingsByTransferID(id, rank);
  };
  auto uploadRanks = [api = s.uploadAPIRequestManager_, chunk = s.uploadChunkRequestManager_](
                         const std::string& id, int32_t rank) {
    api->UpdateJobFIFORankingsByTransferID(id, rank);
    chunk->UpdateJobFIFORankingsByTransferID(id, rank);
  };
  s.transferManager_ =
      transfer::NewManager(std::move(transferStorage), fifoDownloads, fifoUploads, downloadRanks, uploadRanks);
  s.transferManager_->AddRoutineCounts(1);
  s.fifoTask_ = std::thread([registry = s.transferManager_] { registry->ManageFIFORankings(std::chrono::seconds(1)); });

  // 9. The chunk managers hold back jobs beyond the registry's FIFO windows.
  s.uploadChunkRequestManager_->SetGetFIFOConcurrentRanksFunc(
      [registry = s.transferManager_.get()] { return registry->FIFOConcurrentUploadCount(); });
  s.downloadChunkRequestManager_->SetGetFIFOConcurrentRanksFunc(
      [registry = s.transferManager_.get()] { return registry->FIFOConcurrentDownloadCount(); });

  // 10. The disks of the stored downloads.
  for (const auto& diskID : s.transferManager_->FetchDownloadDiskIDs()) s.diskManager_->CacheDisk(diskID);

  // 11. The root cloud client, on the backend's scheme and host.
  s.vuskClient_ = client::New(client::NewTransportForURL(s.backend_));

  // 12-13. The multi-interface manager and the two connection factories.
  multiconnect::Options mcOptions = multiconnectOptions ? *multiconnectOptions : multiconnect::Options{};
  s.multiconnectManager_ = std::make_shared<multiconnect::Manager>(
      s.ctx_, settingsCacheRef.MulticonnectEnabled(), *settingsCacheRef.MulticonnectEnabledIfaces(), logger,
      std::move(mcOptions));
  s.uploadHTTPFactory_ =
      httpfactory::New(httpfactory::NewMulticonnectInterface(s.multiconnectManager_->OutgoingDialContext()), logger);
  s.tasks_.emplace_back(
      [f = s.uploadHTTPFactory_, ctx = s.ctx_] { f->PeriodicallyCalculateRates(ctx, std::chrono::seconds(1)); });
  s.downloadHTTPFactory_ =
      httpfactory::New(httpfactory::NewMulticonnectInterface(s.multiconnectManager_->IncomingDialContext()), logger);
  s.tasks_.emplace_back(
      [f = s.downloadHTTPFactory_, ctx = s.ctx_] { f->PeriodicallyCalculateRates(ctx, std::chrono::seconds(1)); });
  s.multiconnectManager_->SetOutgoingStatusInterface(multiconnect::StatusOf(s.uploadHTTPFactory_));
  s.multiconnectManager_->SetIncomingStatusInterface(multiconnect::StatusOf(s.downloadHTTPFactory_));
  s.tasks_.emplace_back([m = s.multiconnectManager_, ctx = s.ctx_] {
    m->Start(ctx, std::chrono::seconds(1), std::chrono::seconds(10));
  });

  // 14. The backend clients: retrying, and trying once; neither follows redirects.
  s.apiClient_ = transport::NewBackendAPIClient(customHeaders, logger);
  s.oneTryClient_ = transport::NewOneTryBackendAPIClient(customHeaders);

  // 16. The automation store and manager; the automations themselves are loaded later.
  s.automationCallbacks_ = Service::newAutomationCallbacks(s);
  auto [automationStorage, automationErr] = automations::Storage::NewStorage(
      s.ctx_, {.storageManager = s.storageManager_.get(),
               .logger = logger,
               .service = s.automationCallbacks_.get(),
               .clock = s.clock_});
  if (automationErr) return automationErr;
  s.automationStorage_ = std::move(automationStorage);
  s.automationManager_ = automations::NewManager({
      .ctx = s.ctx_,
      .service = s.automationCallbacks_.get(),
      .storage = s.automationStorage_,
      .logger = logger,
      .stderrLogger = std::make_shared<const errors::StderrLogger>(s.stderrLogger_),
      .clock = s.clock_,
  });

  // 17. The upload engine.
  s.uploaderCallbacks_ = std::make_shared<Service::UploaderCallbacks>(s);
  s.upl_ = uploader::NewVuskUploaderWithURL({
      .rootCtx = s.ctx_,
      .apiBaseURL = s.backend_,
      .customAPIHeaders = customHeaders,
      .userAgent = userAgentUploader,
      .storageDialContext = s.uploadHTTPFactory_->Dialer(),
      .progressPublishInterval = s.progressPublishInterval_,
      .fileWatcher = s.fileWatcher_,
      .service = s.uploaderCallbacks_,
      .progressManager = std::make_shared<uploader::RegistryProgressManager>(s.transferManager_),
      .apiRequestManager = s.uploadAPIRequestManager_,
      .transferRequestManager = s.uploadChunkRequestManager_,
      .multiconnectManager = s.multiconnectManager_,
      .fileHandleManager = s.uploadFileHandleManager_,
      .logger = logger,
      .clock = s.clock_,
  });
  s.tasks_.emplace_back([u = s.upl_] { u->MonitorProgress(); });

  // 18. The download engine.
  s.dnl_ = downloader::NewVuskDownloaderWithURL({
      .rootCtx = s.ctx_,
      .apiBaseURL = s.backend_,
      .vuskClient = s.vuskClient_,
      .customAPIHeaders = customHeaders,
      .userAgent = userAgentDownloader,
      .storageDialContext = s.downloadHTTPFactory_->Dialer(),
      .progressManager = std::make_shared<downloader::RegistryProgressManager>(s.transferManager_),
      .packageTokens = automations::NewPackageTokens(s.automationStorage_),
      .apiRequestManager = s.downloadAPIRequestManager_,
      .md5RequestManager = s.downloadMD5RequestManager_,
      .transferRequestManager = s.downloadChunkRequestManager_,
      .diskManager = s.diskManager_,
      .multiconnectManager = s.multiconnectManager_,
      .settingsManager = jobSettings,
      .fileHandleManager = s.downloadFileHandleManager_,
      .md5FileHandleManager = s.downloadMD5FileHandleManager_,
      .logger = logger,
      .clock = s.clock_,
  });
  s.tasks_.emplace_back([d = s.dnl_] { d->MonitorProgress(); });

  // 19. With FIFO mode on, both windows are worked out again and the ranks renumbered.
  if (settingsCacheRef.FIFOModeEnabled()) {
    s.transferManager_->SendFIFORecalculateConcurrentUploadsEvent();
    s.transferManager_->SendFIFORecalculateConcurrentDownloadsEvent();
    s.transferManager_->CleanupFIFORankings();
  }
  return svc;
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
