// The assembly of the agent: its components built one start-up step at a time, and their stop.

#include "service/agent.h"

#include <fcntl.h>

#include <functional>

#include "client/core/vusk/vusk_client.h"
#include "engine/automations/automation.h"
#include "engine/automations/manager.h"
#include "engine/automations/service.h"
#include "engine/automations/storage.h"
#include "engine/downloader/downloader.h"
#include "engine/downloader/registry_progress_manager.h"
#include "engine/filewatcher/watcher.h"
#include "engine/session/storage.h"
#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/storage.h"
#include "engine/uploader/registry_progress_manager.h"
#include "engine/uploader/uploader.h"
#include "net/httpfactory/factory.h"
#include "net/multiconnect/manager.h"
#include "net/work/disk_usage_tracker.h"
#include "net/work/manager.h"
#include "pkg/disk/manager.h"
#include "pkg/events/hub.h"
#include "pkg/settings/settings.h"
#include "pkg/settings/storage.h"
#include "pkg/storage/storage.h"
#include "service/account.h"
#include "service/automations.h"
#include "service/callbacks.h"
#include "service/downloads.h"
#include "service/listing.h"
#include "service/settings.h"
#include "service/shares.h"
#include "service/system.h"
#include "service/uploads.h"

namespace vusk::service {

namespace {

// The settings as the disk manager reads them.
class diskSettings final : public disk::SettingsManager {
 public:
  explicit diskSettings(std::shared_ptr<settings::Settings> s) : s_(std::move(s)) {}
  // Asks the settings on each call and keeps no copy of the number.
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

// Builds the agent's components, one step of the start-up order each. The steps run in their
// numbered order, and a later one reads what the earlier ones built.
class Agent::Builder {
 public:
  // The agent's constructor has already moved the logger out of the same params, so the logger is
  // taken from the agent and not from p. The fields read here are ones that constructor left
  // alone, and they are copied.
  Builder(Agent& s, AgentParams& p)
      : s_(s),
        logger_(s.logger_),
        customHeaders_(p.customAPIHeaders),
        multiconnectOptions_(p.multiconnectOptions),
        userAgentUploader_(p.userAgentUploader),
        userAgentDownloader_(p.userAgentDownloader),
        database_(p.database) {}

  // Stops at the first step that fails and returns its error. What the earlier steps built stays
  // in the agent, whose Shutdown stops it and skips the members that were never set.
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
    errors::Ignore(s_.storageManager_->Start(), "a new queue is never running");
  }

  // 3. The stores.
  errors::ErrorPtr stores() {
    auto [sessionStorage, sessionErr] = session::NewStorage(*s_.storageManager_, logger_);
    if (sessionErr) return sessionErr;
    s_.sessionStorage_ = std::move(sessionStorage);
    auto [settingsStorage, settingsStoreErr] =
        settings::Storage::NewStorage(s_.storageManager_.get(), logger_);
    if (settingsStoreErr) return settingsStoreErr;
    // The settings cache sits on top of its store, so the store has to open first. Steps 6 to 8
    // read their worker counts and FIFO values from this cache.
    auto [settingsCache, settingsErr] = settings::Settings::New(settingsStorage);
    if (settingsErr) return settingsErr;
    s_.settingsManager_ = std::move(settingsCache);
    auto [transferStorage, transferErr] = transfer::NewStorage(*s_.storageManager_, logger_);
    if (transferErr) return transferErr;
    // No engine exists yet, so a transfer still marked as transferring can only be left over from
    // an earlier run. It is paused before step 8 gives the store to the registry.
    if (auto err = transferStorage->SetTransferringTransfersToPaused()) return err;
    transferStorage_ = std::move(transferStorage);
    return nullptr;
  }

  // 4. The per-disk job tracker shared by every work manager.
  void diskUsageTracker() { tracker_ = std::make_shared<work::DiskUsageTracker>(); }

  // 5. The agent's context.
  void serviceContext() {
    // Until this line shutdown_ is empty, which is why BeginShutdown tests it. Steps 6 and later
    // copy the context, so it must be made before them.
    std::tie(s_.ctx_, s_.shutdown_) = base::WithCancel(base::Background());
    // The event stream's progress times and keep-alives go by the agent's clock.
    events::Hub::Process().SetClock(s_.clock_);
    // The task holds its own copy of the context and ends when that is cancelled; Shutdown joins
    // it near its end.
    s_.tasks_.emplace_back([ctx = s_.ctx_] { events::Hub::Process().RunKeepalive(ctx); });
  }

  // 6. The disk manager.
  void diskManager() {
    // The disk manager's start-up scan runs under the agent's context, so cancelling that context
    // lets the scan end early. Shutdown waits for it last.
    s_.diskManager_ = disk::NewManager(s_.ctx_, std::make_shared<diskSettings>(s_.settingsManager_), logger_);
    disks_ = work::DiskManagerFrom(s_.diskManager_);
    // One adapter serves the five work managers and, in step 18, the download engine.
    jobSettings_ = std::make_shared<workSettings>(s_.settingsManager_);
  }

  // 7. Work managers and file-handle pools.
  errors::ErrorPtr workManagers() {
    const auto& settingsCacheRef = *s_.settingsManager_;
    // The values are read once, so the managers start from the same numbers even if a setting
    // changes meanwhile.
    const uint32_t workers = settingsCacheRef.WorkerCount();
    const bool fifo = settingsCacheRef.FIFOModeEnabled();
    const uint64_t fifoUploads = settingsCacheRef.FIFOModeActiveUploadCount();
    const uint64_t fifoDownloads = settingsCacheRef.FIFOModeActiveDownloadCount();
    // The managers differ only in the FIFO count. With 2 active uploads and 3 active downloads
    // set, the two upload managers get 2 and the three download managers get 3. The tracker is
    // common to them, so their jobs on one disk are counted together.
    auto newWorkManager = [&](uint64_t fifoCount) -> std::shared_ptr<work::Manager> {
      // The workers start with the first job: an agent that only waits keeps no idle threads.
      return work::NewManager(workers, fifo, fifoCount, tracker_, disks_, jobSettings_, logger_,
                              {.clock = nullptr, .workersOnFirstJob = true});
    };
    // A failed start cancels the agent's context at once, so the tasks of the earlier steps begin
    // to end. Each manager is stored in the agent before it is started, so Shutdown finds the
    // failed one as well as those already running.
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
    // Uploads only read their files, so the handles are opened read-only. The pool gets the same
    // worker count as the managers.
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
    // A new rank has to reach each manager that may hold jobs of the transfer: three for a
    // download, two for an upload. The lambdas copy the shared pointers, so the managers must
    // exist by now; a pointer copied before step 7 would be null and stay null.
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
    // Downloads come before uploads, both in the counts and in the callbacks. The two counts are
    // plain numbers, so swapping them would compile and quietly give each direction the other's
    // window. The store moves in here, and the builder's pointer is empty afterwards.
    s_.transferManager_ =
        transfer::NewManager(std::move(transferStorage_), settingsCacheRef.FIFOModeActiveDownloadCount(),
                             settingsCacheRef.FIFOModeActiveUploadCount(), downloadRanks, uploadRanks);
    // The count is raised before the thread exists, so the registry knows of the task before
    // ManageFIFORankings can run.
    s_.transferManager_->AddRoutineCounts(1);
    s_.fifoTask_ = std::thread(
        [registry = s_.transferManager_] { registry->ManageFIFORankings(std::chrono::seconds(1)); });
  }

  // 9. The chunk managers hold back jobs beyond the registry's FIFO windows.
  void fifoWindows() {
    // The registry is captured as a raw pointer on purpose. Its rank callbacks already own the
    // chunk managers through shared pointers, and a shared pointer back would close a cycle that
    // never frees either side. The agent must therefore keep the registry for as long as the
    // managers can call this; Shutdown stops them while it still holds it.
    s_.uploadChunkRequestManager_->SetGetFIFOConcurrentRanksFunc(
        [registry = s_.transferManager_.get()] { return registry->FIFOConcurrentUploadCount(); });
    s_.downloadChunkRequestManager_->SetGetFIFOConcurrentRanksFunc(
        [registry = s_.transferManager_.get()] { return registry->FIFOConcurrentDownloadCount(); });
  }

  // 10. The disks of the stored downloads.
  void storedDownloadDisks() {
    // Needs both the disk manager of step 6 and the registry of step 8, which has the stored
    // transfers.
    for (const auto& diskID : s_.transferManager_->FetchDownloadDiskIDs()) s_.diskManager_->CacheDisk(diskID);
  }

  // 11. The root cloud client, on the backend's scheme and host.
  void cloudClient() { s_.vuskClient_ = client::New(client::NewTransportForURL(s_.backend_)); }

  // 12-13. The multi-interface manager and the two connection factories.
  void interfacesAndFactories() {
    const auto& settingsCacheRef = *s_.settingsManager_;
    // Without options from the caller the defaults apply. The caller's options are shared and
    // const, so a copy is made, and that copy is what gets moved into the manager.
    multiconnect::Options mcOptions = multiconnectOptions_ ? *multiconnectOptions_ : multiconnect::Options{};
    s_.multiconnectManager_ = std::make_shared<multiconnect::Manager>(
        settingsCacheRef.MulticonnectEnabled(), *settingsCacheRef.MulticonnectEnabledIfaces(), logger_,
        std::move(mcOptions));
    // Uploads dial through the outgoing side of the interface manager and downloads through the
    // incoming side, so each direction has its own factory and its own rates.
    s_.uploadHTTPFactory_ = httpfactory::New(
        httpfactory::NewMulticonnectInterface(s_.multiconnectManager_->OutgoingDialContext()), logger_);
    s_.tasks_.emplace_back([f = s_.uploadHTTPFactory_, ctx = s_.ctx_] {
      f->PeriodicallyCalculateRates(ctx, std::chrono::seconds(1));
    });
    s_.downloadHTTPFactory_ = httpfactory::New(
        httpfactory::NewMulticonnectInterface(s_.multiconnectManager_->IncomingDialContext()), logger_);
    s_.tasks_.emplace_back([f = s_.downloadHTTPFactory_, ctx = s_.ctx_] {
      f->PeriodicallyCalculateRates(ctx, std::chrono::seconds(1));
    });
    // Manager and factories need each other: a factory is built from the manager's dial context,
    // and the manager reads its status from the factories. So the manager is made first, then the
    // factories, and only then is the status link set.
    s_.multiconnectManager_->SetOutgoingStatusInterface(multiconnect::StatusOf(s_.uploadHTTPFactory_));
    s_.multiconnectManager_->SetIncomingStatusInterface(multiconnect::StatusOf(s_.downloadHTTPFactory_));
    // Started after both status interfaces are set, so its loop never sees them missing. It blocks
    // for as long as it runs, hence a task of its own that ends with the context.
    s_.tasks_.emplace_back([m = s_.multiconnectManager_, ctx = s_.ctx_] {
      m->Start(ctx, std::chrono::seconds(1), std::chrono::seconds(10));
    });
  }

  // 14. The backend clients: retrying, trying once, and a few quick tries for calls a local API
  // caller waits on; none follows redirects.
  void backendClients() {
    s_.apiClient_ = transport::NewBackendAPIClient(customHeaders_, logger_);
    s_.oneTryClient_ = transport::NewOneTryBackendAPIClient(customHeaders_);
    s_.callerClient_ = transport::NewCallerBackendAPIClient(customHeaders_, logger_);
  }

  // 16. The automation store and manager; the automations themselves are loaded later.
  errors::ErrorPtr automations() {
    // The facades already exist, since the agent's constructor made them. The callbacks work
    // through references to them and so depend on the agent keeping them alive.
    s_.automationCallbacks_ = NewAutomationCallbacks({.account = *s_.account_,
                                                      .automations = *s_.automations_,
                                                      .uploads = *s_.uploads_,
                                                      .downloads = *s_.downloads_,
                                                      .shares = *s_.shares_});
    // The service goes to the store and to the manager below as a raw pointer, so
    // automationCallbacks_ has to outlive both.
    auto [automationStorage, automationErr] =
        automations::Storage::NewStorage(s_.ctx_, {.storageManager = s_.storageManager_.get(),
                                                   .logger = logger_,
                                                   .service = s_.automationCallbacks_->service.get(),
                                                   .backend = s_.automationCallbacks_->Backend(),
                                                   .watcher = s_.fileWatcher_,
                                                   .clock = s_.clock_});
    if (automationErr) return automationErr;
    s_.automationStorage_ = std::move(automationStorage);
    s_.automationManager_ = automations::NewManager({
        .ctx = s_.ctx_,
        .service = s_.automationCallbacks_->service.get(),
        .backend = s_.automationCallbacks_->Backend(),
        .watcher = s_.fileWatcher_,
        .storage = s_.automationStorage_,
        .logger = logger_,
        .stderrLogger = std::make_shared<const errors::StderrLogger>(s_.stderrLogger_),
        .clock = s_.clock_,
    });
    return nullptr;
  }

  // 17. The upload engine.
  void uploadEngine() {
    s_.uploaderCallbacks_ = NewUploaderCallbacks(*s_.uploads_, *s_.automations_);
    // Storage connections use the dialer of the upload factory and thereby the outgoing
    // interfaces. Progress goes through an adapter to the registry of step 8. API calls and chunk
    // transfers go to separate work managers, so neither kind waits in the other's queue.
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
    // The monitor takes no context of its own here. It has to end with the engine, so Shutdown
    // stops the engine before it joins this task.
    s_.tasks_.emplace_back([u = s_.upl_] { u->MonitorProgress(); });
  }

  // 18. The download engine.
  void downloadEngine() {
    // Takes its package tokens from the automation store, so step 16 must come first. Checksum
    // work has its own manager and its own handle pool beside those of the chunks.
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
    // With FIFO mode off there are no windows to apply, and the stored ranks are left as they are.
    if (!s_.settingsManager_->FIFOModeEnabled()) return;
    s_.transferManager_->SendFIFORecalculateConcurrentUploadsEvent();
    s_.transferManager_->SendFIFORecalculateConcurrentDownloadsEvent();
    s_.transferManager_->CleanupFIFORankings();
  }

  // The agent and its logger are held by reference, so the builder must not outlive the agent.
  // NewAgent uses it as a temporary that is gone once Build returns.
  Agent& s_;
  const logging::LoggerPtr& logger_;
  transport::CustomHeaders customHeaders_;
  std::shared_ptr<const multiconnect::Options> multiconnectOptions_;
  std::string userAgentUploader_;
  std::string userAgentDownloader_;
  storage::DBPtr database_;
  // What one step hands to a later one and the agent does not keep.
  std::unique_ptr<transfer::Storage> transferStorage_;
  // Step 7 copies this pointer into each manager, so the tracker lives on after the builder is
  // gone.
  std::shared_ptr<work::DiskUsageTracker> tracker_;
  std::shared_ptr<work::DiskManager> disks_;
  std::shared_ptr<work::SettingsManager> jobSettings_;
};

// Runs before any build step, so the components named here and in the facades below are still
// unset; Build fills them in later. No facade constructor may use them yet. The params are taken
// by reference and partly moved from, and Builder reads the rest afterwards. Without a clock in
// them the system time is used. The task group's callback captures this, so the agent must keep
// its address.
Agent::Agent(AgentParams& p)
    : logger_(std::move(p.logger)),
      stderrLogger_(p.stderrLogger),
      automationPollInterval_(p.automationPollInterval),
      progressPublishInterval_(p.progressPublishInterval),
      clock_(p.clock ? std::move(p.clock) : base::SystemTimeSource()),
      backend_(std::move(p.backend)),
      chunkSize_(p.chunkSize),
      taskGroup_(0, [this](std::string_view what) { logger_->Errorf("service task failed: {}", what); }),
      metrics_{
          .storageManager = storageManager_,
          .uploadHTTPFactory = uploadHTTPFactory_,
          .downloadHTTPFactory = downloadHTTPFactory_,
          .uploadAPIRequestManager = uploadAPIRequestManager_,
          .uploadChunkRequestManager = uploadChunkRequestManager_,
          .downloadMD5RequestManager = downloadMD5RequestManager_,
          .downloadAPIRequestManager = downloadAPIRequestManager_,
          .downloadChunkRequestManager = downloadChunkRequestManager_,
      } {
  // The facades are made in the order in which they refer to each other. Account comes first
  // because shares, uploads and automations use it; shares precedes uploads; uploads and downloads
  // precede system; downloads precedes settings; and settings precedes automations, the last.
  // Moving one above a facade it uses would dereference a null pointer.
  account_ = std::make_unique<AccountFacade>(AccountComponents{
      .ctx_ = ctx_,
      .logger_ = logger_,
      .clock_ = clock_,
      .sessionStorage_ = sessionStorage_,
      .backend_ = backend_,
      .vuskClient_ = vuskClient_,
      .apiClient_ = apiClient_,
      .callerClient_ = callerClient_,
      .clientType_ = clientType_,
  });
  shares_ = std::make_unique<SharesFacade>(
      SharesComponents{
          .ctx_ = ctx_,
          .logger_ = logger_,
          .vuskClient_ = vuskClient_,
          .apiClient_ = apiClient_,
          .callerClient_ = callerClient_,
      },
      *account_);
  uploads_ = std::make_unique<UploadsFacade>(
      UploadsComponents{
          .ctx_ = ctx_,
          .logger_ = logger_,
          .stderrLogger_ = stderrLogger_,
          .clock_ = clock_,
          .transferManager_ = transferManager_,
          .upl_ = upl_,
          .automationManager_ = automationManager_,
          .uploadAPIRequestManager_ = uploadAPIRequestManager_,
          .uploadChunkRequestManager_ = uploadChunkRequestManager_,
          .vuskClient_ = vuskClient_,
          .apiClient_ = apiClient_,
          .callerClient_ = callerClient_,
          .chunkSize_ = chunkSize_,
          .taskGroup_ = taskGroup_,
      },
      *account_, *shares_);
  downloads_ = std::make_unique<DownloadsFacade>(DownloadsComponents{
      .ctx_ = ctx_,
      .logger_ = logger_,
      .stderrLogger_ = stderrLogger_,
      .clock_ = clock_,
      .transferManager_ = transferManager_,
      .dnl_ = dnl_,
      .downloadMD5RequestManager_ = downloadMD5RequestManager_,
      .downloadAPIRequestManager_ = downloadAPIRequestManager_,
      .downloadChunkRequestManager_ = downloadChunkRequestManager_,
      .chunkSize_ = chunkSize_,
      .taskGroup_ = taskGroup_,
  });
  listing_ = std::make_unique<ListingFacade>(ListingComponents{
      .ctx_ = ctx_,
      .transferManager_ = transferManager_,
  });
  system_ = std::make_unique<SystemFacade>(
      SystemComponents{
          .ctx_ = ctx_,
          .logger_ = logger_,
          .clock_ = clock_,
          .transferManager_ = transferManager_,
          .taskGroup_ = taskGroup_,
          .vuskClient_ = vuskClient_,
          .oneTryClient_ = oneTryClient_,
          .backend_ = backend_,
          .versionInfo_ = versionInfo_,
          .versionCheckURL_ = versionCheckURL_,
          .clientType_ = clientType_,
      },
      *uploads_, *downloads_);
  settings_ = std::make_unique<SettingsFacade>(
      SettingsComponents{
          .ctx_ = ctx_,
          .logger_ = logger_,
          .clock_ = clock_,
          .settingsManager_ = settingsManager_,
          .transferManager_ = transferManager_,
          .diskManager_ = diskManager_,
          .multiconnectManager_ = multiconnectManager_,
          .factories_ = {.upload = uploadHTTPFactory_, .download = downloadHTTPFactory_},
          .workerPools_ = WorkerPools({
              .uploadAPI = uploadAPIRequestManager_,
              .uploadChunks = uploadChunkRequestManager_,
              .uploadFiles = uploadFileHandleManager_,
              .downloadMD5 = downloadMD5RequestManager_,
              .downloadMD5Files = downloadMD5FileHandleManager_,
              .downloadAPI = downloadAPIRequestManager_,
              .downloadChunks = downloadChunkRequestManager_,
              .downloadFiles = downloadFileHandleManager_,
          }),
      },
      *downloads_);
  automations_ = std::make_unique<AutomationsFacade>(
      AutomationsComponents{
          .ctx_ = ctx_,
          .logger_ = logger_,
          .automationStorage_ = automationStorage_,
          .automationManager_ = automationManager_,
          .automationPollInterval_ = automationPollInterval_,
          .sessionStorage_ = sessionStorage_,
          .backend_ = backend_,
      },
      *account_, *settings_);
}

// After an explicit Shutdown this call does nothing, because the body there runs once.
Agent::~Agent() {
  // An agent that was never shut down still must not leave threads behind.
  Shutdown();
}

// Called on a finished agent, long after the system facade was handed these two members, so a
// value set here counts only for what reads them later. Returns the agent so that calls can be
// chained.
Agent& Agent::WithVersionInfo(VersionInfo versionInfo, std::string versionCheckURL) {
  versionInfo_ = std::move(versionInfo);
  versionCheckURL_ = std::move(versionCheckURL);
  return *this;
}

// The account and system facades were both given this member in the constructor, before a value
// could be set here.
Agent& Agent::WithClientType(std::string clientType) {
  clientType_ = std::move(clientType);
  return *this;
}

// Gives the signal to end but does not join the threads; that is left to Shutdown, which calls
// this first. The cancel function may run more than once: a work manager that failed to start has
// already called it.
void Agent::BeginShutdown() {
  // Ends the disk scan, the factories' rate tasks, the interface manager's task, the engines'
  // root contexts and every call made in the service context.
  if (shutdown_) shutdown_();
  // The group is only closed here. Its Stop comes later, after the work managers have let go of
  // the runs that wait on their jobs.
  taskGroup_.Close();
}

void Agent::Shutdown() {
  // A second caller blocks until the first has finished and then returns without doing anything.
  // The checks for null below are needed because a failed build leaves the later members unset.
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

    // Cancelling comes before the stops because they wait for work that ends when its context
    // does.
    BeginShutdown();
    if (settingsManager_) settingsManager_->Stop();

    // The work managers stop first: running jobs see their contexts end and leave their items
    // paused, and every run waiting on a job is let go. The service's tasks (the transfer runs
    // among them) end next, then the engines, and only then the file-handle pools, so no job
    // fails on a handle closed under it and records that as the item's failure.
    auto stopWork = [](const std::shared_ptr<work::Manager>& m) -> std::function<void()> {
      // The null becomes an empty function, which inParallel leaves out. Otherwise the lambda
      // shares ownership, so the manager lives until its stop has returned.
      if (!m) return nullptr;
      return [m] { errors::Ignore(m->Stop(), "fails only for a manager not running"); };
    };
    inParallel({stopWork(uploadAPIRequestManager_), stopWork(uploadChunkRequestManager_),
                stopWork(downloadMD5RequestManager_), stopWork(downloadAPIRequestManager_),
                stopWork(downloadChunkRequestManager_)});
    taskGroup_.Stop();
    std::function<void()> stopAutomations, stopUploader, stopDownloader;
    // The three stay empty for engines that were not built, for example when opening the
    // automation store failed.
    if (automationManager_) stopAutomations = [m = automationManager_] { m->Stop(); };
    if (upl_) stopUploader = [u = upl_] { u->Stop(); };
    if (dnl_) stopDownloader = [d = dnl_] { d->Stop(); };
    inParallel({std::move(stopAutomations), std::move(stopUploader), std::move(stopDownloader)});
    for (const auto& pool :
         {uploadFileHandleManager_, downloadFileHandleManager_, downloadMD5FileHandleManager_}) {
      if (pool) pool->Stop();
    }

    if (transferManager_) {
      // ManageFIFORankings was given no context, so cancelling does not reach it. The registry
      // itself has to be drained before the join.
      transferManager_->Drain();
      if (fifoTask_.joinable()) fifoTask_.join();
    }

    // The database queue goes after the engines and the registry, because the session, settings,
    // transfer and automation stores are built on it and the last state of the items still has to
    // be written.
    std::function<void()> stopQueue, stopWatcher;
    if (storageManager_)
      stopQueue = [q = storageManager_] { errors::Ignore(q->Stop(), "fails only for a queue not running"); };
    if (fileWatcher_) stopWatcher = [w = fileWatcher_] { w->Shutdown(); };
    inParallel({std::move(stopQueue), std::move(stopWatcher)});

    // The tasks that end with the service context.
    for (auto& t : tasks_) {
      if (t.joinable()) t.join();
    }
    tasks_.clear();
    // The scan's context was cancelled at the start, so this waits only for it to wind down.
    if (diskManager_) diskManager_->WaitForStartupScan();
  });
}

// Works in two phases: the constructor makes the agent with its facades, then Builder fills in the
// components from the same params. If a step fails, the agent is destroyed on return, and its
// destructor stops whatever was already running.
errors::Result<AgentPtr> NewAgent(AgentParams p) {
  AgentPtr agent(new Agent(p));
  if (auto err = Agent::Builder(*agent, p).Build()) return err;
  return agent;
}

}  // namespace vusk::service
