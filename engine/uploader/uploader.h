#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/automations/contract/sources.h"
#include "engine/automations/contract/watch_folder.h"
#include "engine/filewatcher/watcher.h"
#include "engine/transfer/context_manager.h"
#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/file_tasks.h"
#include "engine/transfer/held.h"
#include "engine/transfer/state.h"
#include "engine/transfer/state_change.h"
#include "engine/transfer/upload.h"
#include "engine/uploader/http.h"
#include "engine/uploader/records.h"
#include "net/progress/event_queue.h"
#include "net/throttle/deferred_starts.h"
#include "net/throttle/event_throttler.h"
#include "net/transport/clients.h"
#include "net/transport/conn.h"
#include "net/work/job_id_manager.h"
#include "net/work/manager.h"
#include "pkg/base/channel.h"
#include "pkg/base/context.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/task_pool.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/chunks/chunk.h"
#include "pkg/chunks/tracker.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"
#include "pkg/logging/logger.h"
#include "pkg/md5/md5_lanes.h"

namespace vusk::multiconnect {
class Manager;
}

namespace vusk::uploader {

// The transfer registry as the engine sees it. The registry's own class satisfies it through
// RegistryProgressManager, so the engine's tests can hand in a fake.
class ProgressManager : public transfer::StateWriter {
 public:
  ~ProgressManager() override = default;
  // States and errors change only through ApplyStateChange, by way of the registry's operations.
  virtual void AddUploadFIFORank(const std::string& uploadID) = 0;
  virtual void AsyncAddUploadFIFORank(const std::string& uploadID) = 0;
  virtual void AsyncRemoveUploadFIFORank(const std::string& uploadID) = 0;
  virtual void AsyncSendFIFORecalculateConcurrentUploadsEvent() = 0;
  virtual errors::ErrorPtr DeleteTransferItemMetadata(const std::string& itemID, const std::string& name) = 0;
  // One reference taken on each.
  virtual std::vector<transfer::Held<transfer::Upload>> GetInMemoryUploads() = 0;
  // A missing entry is a failure like any other (0x30010).
  virtual errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                        const std::string& name) = 0;
  virtual void RemoveUploadFIFORank(const std::string& uploadID) = 0;
  virtual errors::ErrorPtr SaveTransferItemChunk(const std::string& itemID, const chunks::Chunk& chunk) = 0;
  virtual errors::ErrorPtr SaveTransferItemMetadata(const std::string& transferID, const std::string& itemID,
                                                    const std::string& name,
                                                    const std::vector<uint8_t>& data) = 0;
  // One store operation: the entry, the ranges (saved, and hash-verified when the storage
  // compared their digest) and the upload's total.
  virtual errors::ErrorPtr SaveUploadChunkCompletion(const std::string& uploadID, const std::string& itemID,
                                                     const std::string& collName,
                                                     const std::vector<uint8_t>& collData,
                                                     const std::vector<chunks::Chunk>& chunksToSave,
                                                     int64_t totalSavedProgress, bool hashVerified) = 0;
  virtual void SendFIFORecalculateConcurrentUploadsEvent() = 0;
  virtual errors::ErrorPtr UpdateTransferItemFileID(const std::string& itemID, const std::string& fileID) = 0;
  virtual errors::ErrorPtr UpdateTransferItemSize(const std::string& itemID, int64_t size) = 0;
  virtual errors::ErrorPtr UpdateUploadEnd(const std::string& uploadID, std::optional<base::Time> end) = 0;
  virtual errors::ErrorPtr UpdateUploadProgress(const std::string& uploadID, int64_t progress) = 0;
  virtual errors::ErrorPtr UpdateUploadSize(const std::string& uploadID, int64_t size) = 0;
  virtual errors::ErrorPtr VerifyTransferItemHashes(const transfer::ItemPtr& item) = 0;
};

// The service layer as the engine calls back into it.
class Service {
 public:
  virtual ~Service() = default;
  // Finalises the package of a completed upload; the engine reads only the error.
  virtual errors::Refusal FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload) = 0;
  // The automation with this id as the cleanup after its upload reads it.
  virtual errors::Result<automations::WatchFolderLookup> GetWatchFolder(const std::string& automationID) = 0;
};

// The outcome of one file of a run.
// Which file a path named when it was read.
struct fileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Ranges a file's chunks stored that no save has written yet (for the last ones, its completion
// may write them).
struct lastChunks {
  std::vector<chunks::Chunk> chunks{};
  bool hashVerified = false;  // the storage compared their digests
  // A new registration whose write was left to the completion: its file id goes with it, and
  // the item has no stored entry to drop.
  std::optional<std::string> fileID{};
  bool empty() const { return chunks.empty(); }
};

struct fileUploadResult {
  transfer::ItemPtr item{};
  errors::ErrorPtr err{};         // null on success
  bool completionStored = false;  // the item's complete state and whole range are stored already
};

// What the engine is built from; the shared members live as long as the service.
struct UploaderParams {
  base::Context rootCtx{};
  std::string apiBaseURL{};  // scheme and host of the backend
  transport::CustomHeaders customAPIHeaders{};
  std::string userAgent{};
  transport::DialFunc storageDialContext{};  // the upload connection factory's; null: direct
  base::Duration progressPublishInterval{0};
  filewatcher::WatcherPtr fileWatcher{};
  std::shared_ptr<uploader::Service> service{};
  std::shared_ptr<uploader::ProgressManager> progressManager{};
  std::shared_ptr<work::Manager> apiRequestManager{};
  std::shared_ptr<work::Manager> transferRequestManager{};
  std::shared_ptr<multiconnect::Manager> multiconnectManager{};
  transfer::FileHandleManagerPtr fileHandleManager{};
  logging::LoggerPtr logger{};
  base::TimeSourcePtr clock{};  // the monitor's ticks, stream size checks, resume grace; null: the machine's
};

class collector;
class chunkRun;

// What one chunk's job came to, as the file's collection records it.
struct chunkResult {
  chunks::Chunk chunk{};
  int64_t index = 0;
  apiReqBlueprint blueprint{};
  std::optional<httpResponse> resp{};  // set when the chunk is stored
  errors::ErrorPtr err{};
};

// What a chunk job is built from.
struct chunkJobParams {
  base::Context itemCtx{};
  transfer::ItemPtr item{};
  transfer::UploadPtr upload{};
  StorageFile storageFile{};
  chunks::Chunk chunk{};
  std::string chunkID{};
  int64_t index = 0;
  apiReqBlueprint blueprint{};
  std::shared_ptr<chunks::Tracker> tracker{};
  std::shared_ptr<progress::EventQueue> progressQueue{};
  bool lockFile = true;
  // A file's only chunk: run on the file's thread when a worker would take it at once.
  bool runHere = false;
};

// The upload engine: drives stored uploads to cloud storage file by file and chunk by chunk.
class VuskUploader {
 public:
  explicit VuskUploader(UploaderParams p);
  VuskUploader(const VuskUploader&) = delete;
  VuskUploader& operator=(const VuskUploader&) = delete;

  static constexpr size_t kKeptFileThreads = 8;
  static constexpr std::chrono::milliseconds kFileThreadLinger{1500};

  // Ends the progress monitor and waits for it (at once when it never started), then the file
  // tasks' threads: called after the runs have ended.
  void Stop();
  // For requests built afterwards.
  void SetAPIBaseURL(const std::string& apiBaseURL);
  std::string APIBaseURL() const;
  // How many sent files' identities are held for a watch folder's clean-up.
  size_t SentFilesHeld() const {
    std::lock_guard lk(mu_);
    return sentFiles_.size();
  }
  // Cancels every context of the upload and a start waiting for the resume throttle: its runs
  // wind down and end paused.
  void CancelUpload(const std::string& uploadID);
  // False when the item had no context.
  bool CancelUploadItem(const std::string& uploadID, const std::string& itemID);
  // Forgets the upload's last whole-upload start, so the next one runs at once: for an upload
  // put in error outside a run (a refused finalisation), whose resume must not be dropped.
  void ClearResumeThrottle(const std::string& uploadID) { resumeThrottler_.ClearEvent(uploadID); }

  // Runs the upload once, for every item or only the listed ones; returns when every file this
  // run queued has reported, with the upload's recorded failure (null when none). A whole-upload
  // start within the resume throttle's window first waits for the window to end (null at once
  // when another start already waits; null when a pause or delete ends the wait). ticket is
  // StartTicket as the start was asked for (now, when none): a pause or delete since stops it.
  errors::ErrorPtr Upload(const transfer::UploadPtr& upload, const std::vector<std::string>& itemIDs,
                          std::optional<uint64_t> ticket = std::nullopt);
  // Taken when a start is asked for, before its task runs.
  uint64_t StartTicket(const std::string& uploadID) { return ctxManager_->Stops(uploadID); }
  // Uploads the stream upload's one file while it grows; the file is finished once its size
  // has not changed for streamTimeout. ticket as for Upload.
  errors::ErrorPtr Stream(const transfer::UploadPtr& upload, base::Duration streamTimeout,
                          std::optional<uint64_t> ticket = std::nullopt);
  // The engine's long-lived task: turns progress events into in-flight progress and speeds, and
  // publishes running uploads' figures; returns once Stop is called or the root context ends.
  void MonitorProgress();

  // The item's registration: the stored "storage" entry, or a new add-file request whose answer
  // is stored as that entry.
  errors::Result<StorageFile> loadOrCreateStorageFile(const base::Context& ctx, const transfer::ItemPtr& item,
                                                      const transfer::UploadPtr& upload);
  // The same, a new answer coming back encoded in toSave instead, for the caller to store.
  errors::Result<StorageFile> loadOrCreateStorageFile(const base::Context& ctx, const transfer::ItemPtr& item,
                                                      const transfer::UploadPtr& upload,
                                                      std::vector<uint8_t>& toSave);
  // The item's collector: the stored "collector" entry, or a new one opened with the create
  // blueprint and stored (unless `unsaved` is given: it is then set when the new one is not).
  errors::Result<std::shared_ptr<collector>> loadOrCreateCollector(
      const base::Context& ctx, const transfer::ItemPtr& item, const transfer::UploadPtr& upload,
      const StorageFile& storageFile, const std::optional<apiReqBlueprint>& createBlueprint,
      bool* unsaved = nullptr);

  // Blueprints for chunks firstIndex to firstIndex + chunkCount - 1, element i for chunk
  // firstIndex + i; ErrUploadItemAlreadyFinalized when the backend holds the file as complete.
  errors::Result<std::vector<apiReqBlueprint>> requestChunkBlueprints(const base::Context& ctx,
                                                                      const transfer::ItemPtr& item,
                                                                      const transfer::UploadPtr& upload,
                                                                      const StorageFile& storageFile,
                                                                      const std::shared_ptr<collector>& c,
                                                                      int64_t firstIndex, int64_t chunkCount);
  // Queues the chunk's job on the chunk work manager (or runs it here, see runHere); done is
  // called where the job ran once it has ended (before its result is set), onID with its id
  // before a job run here starts. The storage's answer is left in `answer`.
  std::pair<work::JobID, work::ResultChan> queueUploadChunk(const chunkJobParams& p,
                                                            std::function<void()> done,
                                                            const work::JobIDCallback& onID,
                                                            const work::Output<httpResponse>& answer);
  // Tells the backend the file is complete, records it locally and drops the file's entries.
  // stored is set once the item's completion is stored.
  errors::ErrorPtr finalizeFile(const base::Context& ctx, const transfer::ItemPtr& item,
                                const transfer::UploadPtr& upload, int64_t chunkSize,
                                const StorageFile& storageFile, const std::shared_ptr<collector>& c,
                                bool& stored, const lastChunks& last = {});
  // A finalisation the backend refused as already done: the file's record decides, and without
  // a readable one the refusal's word stands. refused is answered when the record disagrees.
  errors::ErrorPtr checkFinalizedFile(const base::Context& ctx, const transfer::ItemPtr& item,
                                      const transfer::UploadPtr& upload, const StorageFile& storageFile,
                                      const errors::ErrorPtr& refused);
  // Verifies the item's hashes (where the storage compares digests), stores it complete with its
  // whole range and deletes its storage entries, in one transaction: a stop never leaves an item
  // whose entries are gone while it counts as unsent. A failed hash check is only logged.
  errors::ErrorPtr completeItemStorage(const transfer::UploadPtr& upload, const transfer::ItemPtr& item,
                                       const StorageFile& storageFile, bool& stored,
                                       const lastChunks& last = {});
  // Saves chunks stored since the last save: the collector under entryName, their ranges (and
  // verified records) and the upload's saved bytes, in one write.
  errors::ErrorPtr saveChunkCompletion(const transfer::Upload& upload, const transfer::Item& item,
                                       const std::string& entryName, const std::shared_ptr<collector>& c,
                                       const lastChunks& stored);
  void cleanupItemStorageMetadata(const std::string& itemID);
  // Keeps which file a watch-folder item is read from, for delete-after-upload.
  void noteSentFile(const transfer::Upload& upload, const transfer::Item& item);
  // Uploads one file item and gives its result.
  fileUploadResult uploadFileResult(const base::Context& ctx, const transfer::UploadPtr& upload,
                                    const transfer::ItemPtr& item,
                                    const std::shared_ptr<progress::EventQueue>& progressQueue,
                                    const std::shared_ptr<chunks::Tracker>& tracker);
  // Uploads one file item; the result (also returned) goes on fileResults.
  errors::ErrorPtr uploadFile(const base::Context& ctx, const transfer::UploadPtr& upload,
                              const transfer::ItemPtr& item,
                              const std::shared_ptr<progress::EventQueue>& progressQueue,
                              base::Channel<fileUploadResult>& fileResults,
                              const std::shared_ptr<chunks::Tracker>& tracker);

  // Members as the engine's parts use them.
  const transport::ClientPtr& apiHTTPClient() const { return apiHTTPClient_; }
  const transport::ClientPtr& storageHTTPClient() const { return storageHTTPClient_; }
  const transfer::ContextManagerPtr& ctxManager() const { return ctxManager_; }
  const std::shared_ptr<progress::EventQueueManager>& progressQueues() const { return progressQueueManager_; }

 private:
  friend class chunkRun;
  struct uploadRun;
  struct streamFile;

  struct preparedFile;
  // The item's storage file (its cloud file id stored on the item) and its collector. With
  // leaveRegistration, a file saved with its completion leaves a new registration's write to it
  // too, when its collector is new as well (preparedFile::registration).
  errors::Result<preparedFile> prepareFile(const base::Context& ctx, const transfer::UploadPtr& upload,
                                           const transfer::ItemPtr& item, bool leaveRegistration = false);
  // Stores a new registration with its file id in one change: a stop leaves both or neither.
  transfer::ChangeFailure saveRegistration(transfer::Upload& upload, transfer::Item& item,
                                           const std::string& fileID, std::vector<uint8_t> entry);
  void checkFilesExist(const uploadRun& run, const std::vector<transfer::ItemPtr>& items);
  void queueFiles(uploadRun& run);
  // Marks the files that hold slots transferring in one write, under the upload's and their
  // state locks, and starts a task for each; a file that cannot start gives its slot back.
  void startFiles(uploadRun& run, const std::vector<transfer::ItemPtr>& group);
  // A file task's own result, settled on its thread under the upload's and the item's state
  // locks (a completion the file stored under the item's alone).
  void settleFileResult(const transfer::UploadPtr& upload, const fileUploadResult& r);
  // The end of a run: waits for its file tasks (ctx's end cancels the upload's contexts once
  // more), gives the upload its end state and returns the upload's recorded failure.
  errors::ErrorPtr endRun(const base::Context& ctx, const transfer::UploadPtr& upload,
                          transfer::FileTasks& files);
  // One file's result, under the upload's and the item's state locks.
  void handleFileResult(const transfer::UploadPtr& upload, const transfer::ItemPtr& item,
                        errors::ErrorPtr err, bool completionStored);
  // A completed file's whole range in the upload's progress.
  void addCompletedProgress(transfer::Upload& upload, const transfer::Item& item);
  // The end of a run of a watch-folder upload: the package is finalised and, when the
  // automation asks for it, what the upload sent is deleted.
  void finalizeAutomationUpload(const transfer::UploadPtr& upload);
  fileUploadResult streamFileUpload(const streamFile& f);
  errors::ErrorPtr streamFileSteps(const streamFile& f, bool& stored);
  void applyProgressEvents(std::map<std::string, int>& idle, base::Duration elapsed);
  void publishProgress();

  // The chunk job body: MD5, (calibration), the storage request and the answer's check.
  errors::Result<httpResponse> runChunkJob(const base::Context& jobCtx, const chunkJobParams& p,
                                           const work::SetIfaceIDCallback& setIfaceID);
  errors::ErrorPtr calibrateOutgoing(const base::Context& jobCtx, const chunkJobParams& p);
  errors::ErrorPtr uploadFileSteps(const base::Context& ctx, const transfer::UploadPtr& upload,
                                   const transfer::ItemPtr& item,
                                   const std::shared_ptr<progress::EventQueue>& progressQueue,
                                   const std::shared_ptr<chunks::Tracker>& tracker, bool& stored);
  // The file's chunks and finalisation; `last` gives the chunks whose save was left to a
  // completion that did not come.
  errors::ErrorPtr sendPreparedFile(const base::Context& ctx, const transfer::UploadPtr& upload,
                                    const transfer::ItemPtr& item, const preparedFile& prepared,
                                    const std::shared_ptr<progress::EventQueue>& progressQueue,
                                    const std::shared_ptr<chunks::Tracker>& tracker, bool& stored,
                                    lastChunks& last);

  // API job metadata of the upload: its id, priority and FIFO rank; no disk, no chunk.
  work::JobMetadata apiJobMetadata(const transfer::UploadPtr& upload) const;
  // The API job-id index's entry of the upload, item and key, added on queueing and removed on
  // completion.
  std::pair<work::JobIDCallback, work::JobIDCallback> apiJobCallbacks(const transfer::UploadPtr& upload,
                                                                      const transfer::ItemPtr& item,
                                                                      const std::string& key) const;
  // Runs body as an API job of the upload and waits for its value.
  template <class T>
  errors::Result<T> queueAPIJob(const base::Context& ctx, const transfer::UploadPtr& upload,
                                const transfer::ItemPtr& item, const std::string& key, JobBody<T> body) {
    auto [onQueue, onComplete] = apiJobCallbacks(upload, item, key);
    errors::Result<T> got =
        work::QueueAndWaitFor(ctx, *apiRequestManager_, cancellableJob(ctx, std::move(body)),
                              apiJobMetadata(upload), onQueue, onComplete);
    if (got.err) return got.err;
    return got;
  }
  // Runs the request as an API job listed under the upload, the item and key while queued.
  errors::Result<httpResponse> queueAPIRequest(const base::Context& ctx, const transfer::UploadPtr& upload,
                                               const transfer::ItemPtr& item, const std::string& key,
                                               const httpRequest& req);

  mutable std::mutex mu_;  // guards apiBaseURL_ and sentFiles_
  // The file (device, inode) each watch-folder item was read from in this process, by item id:
  // delete-after-upload removes only that file.
  std::map<std::string, fileIdentity> sentFiles_;
  std::string apiBaseURL_;
  transport::ClientPtr apiHTTPClient_;
  transport::ClientPtr storageHTTPClient_;
  std::shared_ptr<uploader::ProgressManager> progressManager_;
  base::Duration progressPublishInterval_;
  base::TimeSourcePtr clock_;
  filewatcher::WatcherPtr fileWatcher_;
  // Hashes the S3 chunks of all chunk jobs as they are sent, each in a lane of its own.
  std::shared_ptr<md5::md5Lanes> md5Lanes_ = std::make_shared<md5::md5Lanes>();
  std::shared_ptr<uploader::Service> service_;
  throttle::EventThrottler<std::string> resumeThrottler_;
  base::Duration resumeBackoff_;
  throttle::DeferredStarts deferredStarts_{resumeThrottler_, clock_, "upload"};
  std::shared_ptr<work::Manager> apiRequestManager_;
  std::shared_ptr<work::JobIDManager> apiJobIDManager_;
  std::shared_ptr<multiconnect::Manager> multiconnectManager_;
  std::shared_ptr<work::Manager> transferRequestManager_;
  std::shared_ptr<work::JobIDManager> transferJobIDManager_;
  // The engine's own life: ends only when the agent stops.
  base::Context rootCtx_;
  transfer::ContextManagerPtr ctxManager_;
  transfer::FileHandleManagerPtr fileHandleManager_;
  base::Context progressMonitorCtx_;
  base::CancelFunc progressMonitorStop_;
  std::shared_ptr<progress::EventQueueManager> progressQueueManager_;
  base::WaitGroup progressWG_;
  logging::LoggerPtr logger_;
  // The file tasks of every run: threads that outlive a run, so a small file starts none. Each
  // file in flight gets a thread (its jobs are queued as soon as it starts); threads beyond
  // the kept ones leave after a while idle. Last, so it ends before what the tasks use goes.
  base::TaskPool fileTasks_{SIZE_MAX, kKeptFileThreads, kFileThreadLinger};
};

using VuskUploaderPtr = std::shared_ptr<VuskUploader>;

VuskUploaderPtr NewVuskUploaderWithURL(UploaderParams p);

}  // namespace vusk::uploader
