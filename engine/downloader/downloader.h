#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/vusk/vusk_client.h"
#include "client/records/files/file.h"
#include "engine/automations/contract/package_tokens.h"
#include "engine/downloader/blueprints.h"
#include "engine/downloader/flush_stage.h"
#include "engine/downloader/manifest.h"
#include "engine/downloader/paths.h"
#include "engine/downloader/progress_manager.h"
#include "engine/transfer/context_manager.h"
#include "engine/transfer/download.h"
#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/file_tasks.h"
#include "net/progress/event_queue.h"
#include "net/throttle/deferred_starts.h"
#include "net/throttle/event_throttler.h"
#include "net/transport/client.h"
#include "net/transport/clients.h"
#include "net/transport/conn.h"
#include "net/work/job_id_manager.h"
#include "net/work/manager.h"
#include "pkg/base/context.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/result.h"
#include "pkg/base/task_pool.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/chunks/chunk.h"
#include "pkg/chunks/tracker.h"
#include "pkg/disk/manager.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/md5/md5_lanes.h"

namespace vusk::multiconnect {
class Manager;
}

namespace vusk::downloader {

using md5::md5Lanes;

class fileWriter;

// The disk's write mode for a file about to be written at path (disk id given).
using WriteModeFunc = std::function<errors::Result<disk::DiskWriteMode>(
    const base::Context& ctx, const std::string& diskID, const std::string& calibrationPath)>;
// Whether the backend has flagged the file as malware.
using FileFlaggedFunc = std::function<bool(const base::Context& ctx, const transfer::DownloadPtr& download,
                                           const std::string& fileID)>;

// What the engine is built from; the shared members live as long as the service.
struct DownloaderParams {
  base::Context rootCtx{};
  std::string apiBaseURL{};
  client::VuskPtr vuskClient{};  // the backend client of the default blueprint manager
  transport::CustomHeaders customAPIHeaders{};
  std::string userAgent{};
  transport::DialFunc storageDialContext{};  // the download connection factory's; null: direct
  std::shared_ptr<ProgressManager> progressManager{};
  std::shared_ptr<automations::PackageTokens> packageTokens{};
  std::shared_ptr<DownloadBlueprintManager> blueprintManager{};  // null: the default one
  std::shared_ptr<work::Manager> apiRequestManager{};
  std::shared_ptr<work::Manager> md5RequestManager{};
  std::shared_ptr<work::Manager> transferRequestManager{};
  std::shared_ptr<disk::Manager> diskManager{};
  std::shared_ptr<multiconnect::Manager> multiconnectManager{};  // null: no interface calibration
  std::shared_ptr<work::SettingsManager> settingsManager{};
  WriteModeFunc writeMode{};  // null: GetWriteMode over the disk and settings managers
  transfer::FileHandleManagerPtr fileHandleManager{};     // opens for writing
  transfer::FileHandleManagerPtr md5FileHandleManager{};  // opens for reading
  logging::LoggerPtr logger{};
  // Seams for tests.
  FileFlaggedFunc fileInfected{};  // null: the file's record from the backend
  base::TimeSourcePtr clock{};     // of the progress monitor; null: the machine's
  transport::ClientPtr downloadHTTPClient{};
  transport::ClientPtr manifestHTTPClient{};
  size_t flushStageCap = 0;  // files in the flush stage at most; 0: VuskDownloader::kFlushStageCap
};

// Refuses a write mode other than parallel and serial (code 0x40056).
errors::ErrorPtr checkWriteMode(disk::DiskWriteMode mode);

// The result of one chunk read job: the bytes copied and the MD5 of the bytes in the order they
// streamed past.
struct chunkCopy {
  int64_t copied = 0;
  std::string md5{};
};

// Where a chunk job reports its bytes: the run's progress queue under the job's chunk id, and
// the chunk values the interface chooser reads. Either may be absent.
struct chunkReport {
  std::shared_ptr<progress::EventQueue> progressQueue{};
  std::string itemID{};
  std::string chunkID{};
  std::optional<transport::ChunkValues> chunkValues{};
};

// Streams chunk from url into file at the chunk's offsets. On parallel disks (bufferSize 0) the
// bytes are written 256 KiB at a time; on serial disks writes gather up to bufferSize bytes. The
// writes are made by fileWrites, the writer of the file's jobs (null: on the caller's thread).
// The MD5 is computed on the way, by lanes. Failures keep their text and get the chunk job's codes.
errors::Result<chunkCopy> downloadChunk(const base::Context& ctx, const transport::ClientPtr& httpClient,
                                        const std::string& url, const chunks::Chunk& chunk,
                                        transfer::PooledFile& file, size_t bufferSize, md5Lanes& lanes,
                                        fileWriter* fileWrites, logging::Logger& logger,
                                        const chunkReport& report = {});

// The incoming interface calibration a chunk job runs when the multi-interface manager asks for
// one, against the file's storage address. Only a missing address fails (0x40055).
errors::ErrorPtr calibrateIncoming(multiconnect::Manager& multiconnect, DownloadBlueprintManager& blueprints,
                                   logging::Logger& logger, const base::Context& jobCtx,
                                   const transfer::DownloadPtr& download, const std::string& fileID);

// Replaces how the memory of a chunk's ring is mapped (null back to mmap; a map that answers
// null has failed); for tests of an allocation that fails.
void setRingMapForTesting(void* (*map)(size_t size));

// MD5 of chunk as it stands in a pooled file, flushed first.
base::Result<std::string> md5PooledFileChunk(const base::Context& ctx, transfer::PooledFile& file,
                                             const chunks::Chunk& chunk);

// Flushes the written data of the file at path, opened through open, to the disk; a failure is
// coded as a disk write's.
errors::ErrorPtr flushFile(const std::string& path, const transfer::FileOpener& open);

// The item blob that holds the identity of the temporary file the engine made for the item, as
// earlier agents stored it; the engine now keeps it in the reserving entry (kReservingEntry).
inline constexpr const char* kFileIdentityEntry = "download_file";
// The item blob that holds the final name of a temporary file whose name is not that name
// followed by ".tmp" (a name too long for that).
inline constexpr const char* kFinalNameEntry = "download_name";
// The item blob written just before a temporary file is made: "<sec>.<nsec> <path>", the wall
// time and the file's path. A stop before the file's path is recorded leaves the file known.
// The file's record writes it again in place with the file's identity after a NUL (no path
// holds one): one row a file instead of two.
inline constexpr const char* kReservingEntry = "download_reserving";

// The engine's two file pools as the service builds them: the chunk writes into the temporary
// files the engine made, and the reads back for the MD5 checks.
transfer::FileHandleManagerPtr NewDownloadFileHandleManager(uint32_t maxFileHandles);
transfer::FileHandleManagerPtr NewMD5FileHandleManager(uint32_t maxFileHandles);

// The download engine: brings a package's files from cloud storage into the destination folder,
// chunk by chunk, each chunk checked against the file's manifest.
class VuskDownloader {
 public:
  explicit VuskDownloader(DownloaderParams p);
  VuskDownloader(const VuskDownloader&) = delete;
  VuskDownloader& operator=(const VuskDownloader&) = delete;

  // Runs or resumes the download (all items, or the listed ones) and returns when the run has
  // ended. ticket is StartTicket as the start was asked for (now, when none): a pause or delete
  // since stops it.
  errors::ErrorPtr Download(const transfer::DownloadPtr& download, const std::vector<std::string>& itemIDs,
                            std::optional<uint64_t> ticket = std::nullopt);
  // Taken when a start is asked for, before its task runs.
  uint64_t StartTicket(const std::string& downloadID) { return ctxManager_->Stops(downloadID); }
  static constexpr size_t kKeptFileThreads = 8;
  static constexpr std::chrono::milliseconds kFileThreadLinger{1500};
  // Files being flushed, moved and recorded complete at once, beside the files in flight.
  static constexpr size_t kFlushStageCap = 128;
  size_t FlushStageCap() const { return flushStage_.Cap(); }

  // Ends the engine's own context (every backend request of the blueprint manager stops),
  // waits until the progress monitor has returned, then ends the file tasks' threads and the
  // flush stage's: called after the runs have ended.
  void Stop();
  // Every 500 ms turns the running downloads' progress events into item progress and speed,
  // and about every 5 s stores what changed in one batched write. Runs until Stop.
  void MonitorProgress();
  // One tick of MonitorProgress, elapsed after the previous one.
  void monitorTick(base::Duration elapsed);
  // The package's files (the zip kinds left out), the answer's status and a coded failure. A
  // deque, so that a caller taking the records from the front frees them as it goes.
  struct DownloadFiles {
    std::deque<client::records::File> files;
    int status = 0;
    errors::ErrorPtr err;
  };
  DownloadFiles GetDownloadFiles(const base::Context& ctx, const std::string& packageID,
                                 const std::string& packageToken);
  // The disk write mode of the disk that receives a file; never fails.
  disk::DiskWriteMode GetWriteMode(const base::Context& ctx, const std::string& diskID,
                                   const std::string& calibrationFilePath);
  // One package file's record (its virus flag), read directly on the caller's task.
  errors::Result<client::records::File> GetPackageFile(const base::Context& ctx, const std::string& fileID,
                                                       const std::string& packageID,
                                                       const std::string& packageToken);
  // Tells the backend that the share link was downloaded.
  errors::ErrorPtr NotifyLinkDownloaded(const base::Context& ctx, const std::string& linkID,
                                        const std::string& linkSecret,
                                        const std::optional<std::string>& linkPassword);
  // Deletes the share link of a package that a (all-)portals download automation fetched, with
  // the token the automation received with the package; what names the kind in the failure.
  errors::ErrorPtr DeleteAutomatedLink(const base::Context& ctx, const transfer::DownloadPtr& download,
                                       std::string_view what);
  void CancelDownload(const std::string& downloadID);
  bool CancelDownloadItem(const std::string& downloadID, const std::string& itemID);
  void SetAPIBaseURL(const std::string& apiBaseURL);
  std::string APIBaseURL() const;

  // The checked pieces of a small file left to its completion, and how its file is reached for
  // the flush that must come before they are stored.
  struct heldPieces {
    std::vector<chunks::Chunk> pieces{};
    std::string path{};
    transfer::FileOpener open{};
  };
  // One item into its temporary file: the directory, the empty file, or every missing range
  // read and checked. The item's path becomes the temporary path. With held given, a file of at
  // most transfer::kSavedWithCompletionMaxBytes whose every piece this run checked is neither
  // flushed nor stored: its pieces come back in held, and its completion flushes it and stores
  // it verified (finishFileResult). planned: the temporary path whose reserving entry the start
  // of the item stored; it is made without a write of its own while its name is free.
  struct plannedName {
    std::string path;
    std::vector<uint8_t> entry;  // its reserving entry as stored
  };
  errors::ErrorPtr downloadFile(const base::Context& itemCtx, const transfer::DownloadPtr& download,
                                const transfer::ItemPtr& item,
                                const std::shared_ptr<progress::EventQueue>& progressQueue = nullptr,
                                const std::shared_ptr<chunks::Tracker>& tracker = nullptr,
                                heldPieces* held = nullptr,
                                const std::optional<plannedName>& planned = std::nullopt);
  // The manifest of a file, fetched with back-off; see the failure codes of manifest.h.
  errors::Result<MD5Manifest> fetchFileManifest(const base::Context& itemCtx,
                                                const transfer::DownloadPtr& download,
                                                const std::string& fileID);

  const transfer::ContextManagerPtr& ctxManager() const { return ctxManager_; }
  const std::shared_ptr<progress::EventQueueManager>& progressQueueManager() const {
    return progressQueueManager_;
  }

 private:
  struct fileRun;
  struct downloadRun;
  struct pendingJob {
    chunks::Chunk chunk{};
    work::JobID id{};
    work::ResultChan result{};
    work::Output<std::string> md5{};  // the chunk's digest, left by its job
    std::string chunkID{};
  };

  // The run of Download after its checks: the queueing on the caller's thread, the files on the
  // engine's file tasks, each settling its own result.
  errors::ErrorPtr run(const transfer::DownloadPtr& download, const std::set<std::string>& filter,
                       uint64_t stopsSeen);
  void queueFiles(downloadRun& run);
  errors::ErrorPtr queueItems(downloadRun& run, const std::vector<transfer::ItemPtr>& batch);
  // Marks the files that hold slots transferring in one write, under the download's and their
  // state locks, and starts a task for each; a file that cannot start gives its slot back. A new
  // file's reservation of its own name is stored in that write (planReservations).
  void startItems(downloadRun& run, const std::vector<transfer::ItemPtr>& group);
  // The reserving entries of the items' first temporary paths, for the files that have no path
  // and no reserving entry of an earlier run (its file task looks for that run's file first);
  // entries gets each one's entry by item id, and the result its path and entry.
  std::map<std::string, plannedName> planReservations(const transfer::Download& download,
                                                      const std::vector<transfer::ItemPtr>& items,
                                                      std::map<std::string, transfer::NamedBlobs>& entries);
  // Waits for the run's file tasks (the run context's end cancels the download's contexts once
  // more), gives the download its end state and returns its recorded failure.
  errors::ErrorPtr endRun(downloadRun& run);
  // One file result: settled under the download's and the item's state locks, which are
  // released for the backend's malware check and between attempts of the rename.
  // held: the checked pieces downloadFile left to the completion, flushed here first; a file
  // that does not complete stores them as before (storeHeld).
  void finishFileResult(downloadRun& run, const transfer::ItemPtr& item, errors::ErrorPtr err,
                        const heldPieces& held);
  // The end of a file task: its result, then what the engine kept for it.
  void settleFile(downloadRun& run, const transfer::ItemPtr& item, errors::ErrorPtr err,
                  const heldPieces& held);
  // The rename of a finished file, tried with linear back-off; none when done or when the item
  // is no longer the download's. The held pieces, when any, are stored with it, verified.
  errors::ErrorPtr completeFile(downloadRun& run, const transfer::ItemPtr& item,
                                const std::vector<chunks::Chunk>& held);
  void storeHeld(downloadRun& run, const transfer::ItemPtr& item, const std::vector<chunks::Chunk>& held);
  // The end of a run with every file ended, under the download's state lock; true when the
  // download became complete.
  bool finishRun(downloadRun& run);
  // The share-link calls of a complete download, made with no lock held.
  void notifyComplete(downloadRun& run);
  errors::ErrorPtr downloadCheck(downloadRun& run);
  bool eligible(downloadRun& run, const transfer::ItemPtr& item);
  // Stops the download for one file's failure; the download's and the item's state locks held.
  void processFileError(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                        const errors::ErrorPtr& err);
  // Fails one file whose own name or folder cannot be made, the others going on; the same locks
  // held. The download ends in error with it once every file has ended (finishRun).
  void failItemAlone(downloadRun& run, const transfer::ItemPtr& item, const errors::ErrorPtr& err);
  void updateDownloadSpeed(const transfer::DownloadPtr& download, float bps);
  // Puts a download into error after a failed batched save; the item too when one is given.
  void failSave(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                const errors::ErrorPtr& err);
  bool fileInfected(const base::Context& ctx, const transfer::DownloadPtr& download,
                    const std::string& fileID);

  // Queues the range's read; with `here`, runs it on this thread when a worker would take it at
  // once (its result is then ready on return).
  pendingJob queueChunk(fileRun& run, const chunks::Chunk& chunk, bool here = false);
  // The job's result was taken: its id and chunk id are forgotten.
  void finishJob(fileRun& run, const pendingJob& job);
  // Waits for the job; a storage refusal of an expired address is retried once with fresh
  // addresses. Null on success with the copy's MD5 in md5.
  errors::ErrorPtr waitChunk(fileRun& run, pendingJob job, std::string& md5);
  errors::ErrorPtr finishWindow(fileRun& run, const chunks::Chunk& window, std::vector<pendingJob> jobs);
  // Checks a piece against the manifest, its hash taken from md5 or (when empty) read back from
  // the disk; a piece that matches joins the file's checked pieces.
  errors::ErrorPtr verifyPiece(fileRun& run, const chunks::Chunk& piece, std::string md5);
  // Flushes the file and stores its checked pieces as saved and verified in one write: at once
  // when now is set, else only when the last store is a store interval old.
  errors::ErrorPtr storeChecked(fileRun& run, bool now);
  // The file's last store of checked pieces, in the same write as its verified flag when the
  // file is whole (a flag that cannot be set is warned of, as on its own).
  errors::ErrorPtr storeCheckedAndVerify(fileRun& run);
  // Flushes the file and takes its checked pieces, which may then be stored as verified; at is
  // the store's time.
  errors::Result<std::vector<chunks::Chunk>> flushChecked(fileRun& run, base::Clock::time_point at);
  errors::ErrorPtr clearChunkProgress(fileRun& run, const chunks::Chunk& chunk);
  // With unverified, the item's verified flag in the same write (its failure comes back there).
  errors::ErrorPtr saveChunkProgress(fileRun& run, const std::vector<chunks::Chunk>& saved,
                                     const std::vector<chunks::Chunk>& verified,
                                     errors::ErrorPtr* unverified = nullptr);
  void cancelPending(fileRun& run, std::vector<pendingJob>& jobs);
  work::JobMetadata jobMetadata(const transfer::DownloadPtr& download, const std::string& diskID,
                                std::optional<chunks::Chunk> chunk) const;

  // Step 5 of a run: in-progress files that must still be there, and the bytes still needed.
  errors::ErrorPtr checkInProgressFiles(const transfer::DownloadPtr& download,
                                        const std::function<bool(const transfer::ItemPtr&)>& admitted,
                                        uint64_t& needed);
  // Whether the file at path (st what is there, a link not followed) is the one the engine made
  // for the item, renamed when it was finished.
  bool madeForItem(const transfer::ItemPtr& item, const struct statx& st);
  // The identity recorded for the item's temporary file, none when there is no record.
  std::optional<fileIdentity> recordedIdentity(const transfer::ItemPtr& item);
  // The final name the item's temporary file stands for, when it is not its name without ".tmp".
  std::optional<std::string> recordedFinalName(const transfer::ItemPtr& item);
  // The item's reserving entry: the wall time (seconds) it was written and the temporary path.
  struct reservation {
    long long sec = 0;
    std::string path;
  };
  std::optional<reservation> reservationOf(const transfer::ItemPtr& item);
  // The reserving entry of path written at now.
  static std::vector<uint8_t> reservingEntry(const base::Time& now, const std::string& path);
  // The reserving entry of the file made at its path, with the file's identity.
  static std::vector<uint8_t> recordedEntry(std::vector<uint8_t> entry, const fileIdentity& identity);
  // An item recorded complete whose final name is missing while its own whole temporary file is
  // still there (the move was lost, not the data) gets the move done now; anything else is left.
  void restoreLostMove(const transfer::DownloadPtr& download, const transfer::ItemPtr& item);
  // Removes the temporary file a stopped run made for the item before it could record it: at
  // the path of the item's reserving entry, made since, and still empty.
  void removeUnrecordedFile(const transfer::DownloadPtr& download, const transfer::ItemPtr& item);
  // Starts the item's file again: no saved bytes and no path, so the next run reserves the next
  // free name. The caller holds the item's state lock.
  errors::ErrorPtr restartItemFile(const transfer::DownloadPtr& download, const transfer::ItemPtr& item);
  // Puts the download (and the item, when given) into error after a failed start; the caller
  // holds their state locks. A failed store write is returned.
  errors::ErrorPtr failStart(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                             const errors::ErrorPtr& err);

  // What this engine recorded of the temporary files it made, kept while their file tasks run,
  // so that a file's later steps do not read it back from the store; an item without an entry
  // (one made by an earlier run) is read there.
  struct madeFile {
    fileIdentity identity;
    std::optional<std::string> finalName;
  };
  void rememberMadeFile(const std::string& itemID, madeFile made);
  void forgetMadeFile(const std::string& itemID);
  std::optional<madeFile> madeFileOf(const std::string& itemID);

  mutable std::mutex mu_;  // guards apiBaseURL_ and madeFiles_
  std::string apiBaseURL_;
  std::map<std::string, madeFile> madeFiles_;  // by item
  base::Context progressMonitorCtx_;
  base::CancelFunc progressMonitorStop_;
  transport::ClientPtr apiHTTPClient_;
  transport::ClientPtr downloadHTTPClient_;
  transport::ClientPtr manifestHTTPClient_;
  std::shared_ptr<DownloadBlueprintManager> blueprintManager_;
  std::shared_ptr<ProgressManager> progressManager_;
  std::shared_ptr<work::Manager> apiRequestManager_;
  std::shared_ptr<work::Manager> md5RequestManager_;
  std::shared_ptr<work::Manager> transferRequestManager_;
  std::shared_ptr<work::JobIDManager> transferJobIDManager_;
  std::shared_ptr<md5Lanes> md5Lanes_;  // hashes the streams of all chunk jobs
  client::VuskPtr vuskClient_;
  std::shared_ptr<automations::PackageTokens> packageTokens_;
  std::shared_ptr<disk::Manager> diskManager_;
  std::shared_ptr<multiconnect::Manager> multiconnectManager_;
  std::shared_ptr<work::SettingsManager> settingsManager_;
  WriteModeFunc writeMode_;
  FileFlaggedFunc fileInfected_;
  transfer::FileHandleManagerPtr fileHandleManager_;
  transfer::FileHandleManagerPtr md5FileHandleManager_;
  transfer::ContextManagerPtr ctxManager_;
  base::Context rootCtx_;
  base::TimeSourcePtr clock_;
  throttle::EventThrottler<std::string> resumeThrottler_;
  base::Duration resumeBackoff_ = std::chrono::seconds(5);
  throttle::DeferredStarts deferredStarts_{resumeThrottler_, clock_, "download"};
  std::shared_ptr<progress::EventQueueManager> progressQueueManager_;
  throttle::EventThrottler<std::string> batchSaveThrottler_;
  // Progress changed since the last batched save (the monitor's thread only): a tick the
  // throttle holds back keeps its changes for the next save instead of dropping them.
  std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems> unsavedProgress_;
  base::WaitGroup progressWG_;
  logging::LoggerPtr logger_;
  // The completions of every run's files (run.cpp, startItems); before the file tasks, which
  // enter it, so that it ends after them.
  flushStage flushStage_;
  // The file tasks of every run: threads that outlive a run, so a small file starts none. Each
  // file in flight gets a thread; threads beyond the kept ones leave after a while idle. Last,
  // so it ends before what the tasks use goes.
  base::TaskPool fileTasks_{SIZE_MAX, kKeptFileThreads, kFileThreadLinger};
};

using VuskDownloaderPtr = std::shared_ptr<VuskDownloader>;

VuskDownloaderPtr NewVuskDownloaderWithURL(DownloaderParams p);

}  // namespace vusk::downloader
