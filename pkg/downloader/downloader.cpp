/*
 * Runs downloads from start to final state. Download puts the records into a startable state,
 * queues the items and lets threads call downloadFile on them, then derives the download's end
 * state from the items' states. downloadFile splits a file into windows, queues the missing ranges
 * as jobs and finishes the windows in order, checking pieces against the manifest's MD5s when
 * there is one. The request managers run the network and disk jobs while the file threads wait for
 * them. State is kept in memory and through progressManager_; where both state locks are held, the
 * download's is taken before the item's.
 */
#include "pkg/downloader/downloader.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "pkg/base/uuid.h"
#include "pkg/downloader/blueprint_manager.h"
#include "pkg/downloader/errors.h"
#include "pkg/downloader/paths.h"
#include "pkg/misc/fs.h"
#include "pkg/transfer/state.h"
#include "pkg/transport/request.h"
#include "pkg/work/errors.h"
#include "pkg/work/helpers.h"

namespace vusk::downloader {

namespace {

// Each file task is a thread of its own, so this caps the threads of one Download call. 250 queued
// items run on 100 threads, which take the next item as they finish one.
constexpr size_t kMaxFileTasks = 100;
// Passed to downloadChunk for serial disks. A buffer size other than 0 turns direct writes off
// there and makes the ring two slots of this size, so a large chunk holds 8 MiB while it runs.
constexpr size_t kSerialWriteBuffer = 4 * 1024 * 1024;
constexpr auto kManifestMaxWait = std::chrono::seconds(60);
constexpr auto kManifest404Deadline = std::chrono::minutes(10);

// What a manifest job hands back through std::any. An HTTP error status is still a successful job
// here: fetchFileManifest decides which statuses to retry.
struct manifestAnswer {
  int status = 0;
  std::string body;
};

}  // namespace

// The working state of one file while downloadFile runs. The window and chunk methods share it by
// reference, but the queued jobs copy the fields they need, so a job does not depend on the
// lifetime of this object.
struct VuskDownloader::fileRun {
  base::Context itemCtx{};
  transfer::DownloadPtr download{};
  transfer::ItemPtr item{};
  std::string path{};  // the temporary file
  std::string diskID{};
  // Stays parallel when the downloader was given no writeMode_ callback.
  disk::DiskWriteMode mode = disk::kDiskWriteModeParallel;
  // Empty when the file has no manifest or it could not be fetched; the ranges are then saved
  // without a hash check.
  std::optional<MD5Manifest> manifest{};
  int64_t size = 0;
  int64_t chunkSize = 0;  // the manifest's (or the download's), at most the file's size
  // A whole number of chunks, so that a piece never spans two windows. It is set before chunkSize
  // is cut down to the file's size; a file smaller than one chunk simply gets a single window.
  int64_t windowSize = 0;
};

VuskDownloader::VuskDownloader(DownloaderParams p)
    : apiBaseURL_(std::move(p.apiBaseURL)),
      apiHTTPClient_(transport::NewDownloadAPIClient(p.customAPIHeaders, p.userAgent, p.logger)),
      downloadHTTPClient_(p.downloadHTTPClient ? p.downloadHTTPClient
                                               : transport::NewDownloadStorageClient(
                                                     p.userAgent, p.storageDialContext, p.logger)),
      manifestHTTPClient_(p.manifestHTTPClient
                              ? p.manifestHTTPClient
                              : transport::NewManifestClient(p.userAgent, p.storageDialContext)),
      blueprintManager_(std::move(p.blueprintManager)),
      progressManager_(std::move(p.progressManager)),
      apiRequestManager_(std::move(p.apiRequestManager)),
      md5RequestManager_(std::move(p.md5RequestManager)),
      transferRequestManager_(std::move(p.transferRequestManager)),
      transferJobIDManager_(std::make_shared<work::JobIDManager>()),
      writeMode_(std::move(p.writeMode)),
      fileInfected_(std::move(p.fileInfected)),
      fileHandleManager_(std::move(p.fileHandleManager)),
      md5FileHandleManager_(std::move(p.md5FileHandleManager)),
      ctxManager_(std::make_shared<transfer::DefaultContextManager>(p.rootCtx)),
      rootCtx_(p.rootCtx),
      logger_(std::move(p.logger)) {
  // A child of the root context with its own cancel function. The default blueprint manager below
  // is given this context, so Stop can end its work without cancelling the root.
  std::tie(progressMonitorCtx_, progressMonitorStop_) = base::WithCancel(rootCtx_);
  if (!blueprintManager_) {
    blueprintManager_ = std::make_shared<DefaultDownloadBlueprintManager>(BlueprintManagerParams{
        .ctx = progressMonitorCtx_,
        .logger = logger_,
        .apiRequestManager = apiRequestManager_,
        .progressManager = progressManager_,
        .vuskClient = std::move(p.vuskClient),
        .apiHTTPClient = apiHTTPClient_,
    });
  }
}

VuskDownloaderPtr NewVuskDownloaderWithURL(DownloaderParams p) {
  return std::make_shared<VuskDownloader>(std::move(p));
}

// Cancels progressMonitorCtx_ alone. The contexts of running downloads come from ctxManager_,
// which is built on the root context, so they are ended through CancelDownload or the root.
void VuskDownloader::Stop() { progressMonitorStop_(); }

void VuskDownloader::SetAPIBaseURL(const std::string& apiBaseURL) {
  std::lock_guard lk(mu_);
  apiBaseURL_ = apiBaseURL;
}

// Returns a copy made under the lock, so the caller's string does not change when SetAPIBaseURL
// runs on another thread.
std::string VuskDownloader::APIBaseURL() const {
  std::lock_guard lk(mu_);
  return apiBaseURL_;
}

void VuskDownloader::CancelDownload(const std::string& downloadID) {
  ctxManager_->CancelAllTransferContexts(downloadID);
}

bool VuskDownloader::CancelDownloadItem(const std::string& downloadID, const std::string& itemID) {
  return ctxManager_->CancelTransferItemContext(downloadID, itemID);
}

// Describes a job to the request managers. Manifest jobs pass an empty disk ID and no chunk, as
// they touch no disk; chunk and MD5 jobs pass both.
work::JobMetadata VuskDownloader::jobMetadata(const transfer::DownloadPtr& download,
                                              const std::string& diskID,
                                              std::optional<chunks::Chunk> chunk) const {
  work::JobMetadata m;
  m.TransferID = download->ID();
  m.Priority = download->Priority();
  m.FIFORank = download->FIFORank();
  m.DiskID = diskID;
  m.Chunk = chunk;
  return m;
}

// Takes the item's state lock itself. The error is recorded before the state, so whoever sees
// kError under the lock also finds its cause. A failed database update is logged and the in-memory
// item still changes, because the end of Download judges the items by that state.
void VuskDownloader::setItemError(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                                  const errors::ErrorPtr& err) {
  (void)download;
  item->LockState();
  if (auto e = progressManager_->UpdateTransferItemError(item->ID(), err)) {
    logger_->Warningf("failed to update db item error: {}", e);
  }
  item->SetError(err);
  if (auto e = progressManager_->UpdateTransferItemState(item->ID(), transfer::State::kError)) {
    logger_->Warningf("failed to update db item state: {}", e);
  }
  item->SetState(transfer::State::kError);
  item->UnlockState();
}

// Call it with the download's state lock held, as both callers do. Besides recording the error it
// takes the download out of the FIFO order and clears its throttle event, so that the next resume
// is not held back by this attempt.
void VuskDownloader::failStart(const transfer::DownloadPtr& download, const errors::ErrorPtr& err) {
  const std::string id = download->ID();
  if (auto e = progressManager_->UpdateDownloadError(id, err))
    logger_->Warningf("failed to update db download error: {}", e);
  download->SetError(err);
  download->SetFIFORank(-1);
  if (auto e = progressManager_->UpdateDownloadState(id, transfer::State::kError)) {
    logger_->Warningf("failed to update db download state: {}", e);
  }
  download->SetState(transfer::State::kError);
  resumeThrottler_.ClearEvent(id);
  progressManager_->RemoveDownloadFIFORank(id);
}

// Runs under the download's state lock and takes each admitted item's lock in turn. It adds the
// bytes still to come to `needed` and checks that partly downloaded files are still on disk. The
// first missing file puts its item into the error state and ends the check, so `needed` is
// complete only when this returns null.
errors::ErrorPtr VuskDownloader::checkInProgressFiles(
    const transfer::DownloadPtr& download, const std::function<bool(const transfer::ItemPtr&)>& admitted,
    uint64_t& needed) {
  for (const auto& item : download->Items()) {
    if (!admitted(item)) continue;
    item->LockState();
    // Paused items alone count here, so bytes of items in other states are not part of the space
    // check.
    if (item->State() != transfer::State::kPaused) {
      item->UnlockState();
      continue;
    }
    const int64_t progress = item->TotalProgress();
    // An item of 100 bytes with 30 done adds 70. The floor at 0 matters because a progress beyond
    // the size would give a negative number, which turns into a huge one when cast to unsigned.
    needed += static_cast<uint64_t>(std::max<int64_t>(item->Size() - progress, 0));
    struct stat st {};
    const std::string path = item->Path();
    // Without progress a missing file is no problem, since there is nothing to resume from. lstat
    // looks at the path itself, so a link with a missing target still counts as present.
    if (progress > 0 && ::lstat(path.c_str(), &st) != 0) {
      // The file may have been finished and renamed by a run that stopped before recording it.
      std::string candidate = path.ends_with(".tmp") ? path.substr(0, path.size() - 4) : path;
      const size_t slash = candidate.rfind('/') + 1;
      // The temporary name of a resource fork differs from its final one by more than the suffix:
      // "/d/.resourcefork_a.tmp" is looked for as "/d/._a". The 14 is the length of
      // ".resourcefork_".
      if (candidate.compare(slash, 14, ".resourcefork_") == 0) candidate.replace(slash, 14, "._");
      if (::lstat(candidate.c_str(), &st) == 0) {
        logger_->Warningf("in progress file has already been renamed; path has been updated to {}",
                          candidate);
        item->SetPath(candidate);
      } else {
        auto err = errors::New(fmt::format("In progress file {} not found", path), 0x30027);
        progressManager_->UpdateTransferItemError(item->ID(), err);
        item->SetError(err);
        progressManager_->UpdateTransferItemState(item->ID(), transfer::State::kError);
        item->SetState(transfer::State::kError);
        item->UnlockState();
        return err;
      }
    }
    item->UnlockState();
  }
  return nullptr;
}

// Blocks until the items it queued have ended. An empty `itemIDs` means the whole download.
// Returns null both when the download completes and when it ends up paused, so a caller that must
// tell these apart has to look at the state.
errors::ErrorPtr VuskDownloader::Download(const transfer::DownloadPtr& download,
                                          const std::vector<std::string>& itemIDs) {
  const std::string id = download->ID();
  // Requests for the whole download are throttled; one that names items always goes on. A
  // throttled call returns null without having changed anything.
  if (itemIDs.empty() && !resumeThrottler_.RequestEvent(id, resumeBackoff_)) {
    logger_->Debugf("download resume throttled: {}", id);
    return nullptr;
  }
  const std::set<std::string> filter(itemIDs.begin(), itemIDs.end());
  auto admitted = [&](const transfer::ItemPtr& item) {
    return filter.empty() || filter.count(item->ID()) > 0;
  };

  download->LockState();
  if (download->State() == transfer::State::kComplete) {
    download->UnlockState();
    return ErrDownloadComplete;
  }
  // A restart clears the old error first. Each record is updated through progressManager_ before
  // the object in memory, and a failure returns early, so memory does not claim a state that was
  // refused there.
  if (download->State() == transfer::State::kError) {
    logger_->Infof("Clearing error state from download {}", id);
    if (auto e = progressManager_->UpdateDownloadState(id, transfer::State::kPaused)) {
      download->UnlockState();
      return errors::New(fmt::format("failed to update db download state: {}", e->Message()), e->Code());
    }
    download->SetState(transfer::State::kPaused);
    if (auto e = progressManager_->UpdateDownloadError(id, nullptr)) {
      download->UnlockState();
      return errors::New(fmt::format("failed to update db download error: {}", e->Message()), e->Code());
    }
    download->SetError(nullptr);
    progressManager_->AsyncAddDownloadFIFORank(id);
    for (const auto& item : download->Items()) {
      if (!admitted(item)) continue;
      item->LockState();
      // Items left at kTransferring are reset as well: the queue built further down passes over
      // that state, so they would otherwise not be picked up again.
      if (item->State() == transfer::State::kError || item->State() == transfer::State::kTransferring) {
        progressManager_->UpdateTransferItemState(item->ID(), transfer::State::kPaused);
        item->SetState(transfer::State::kPaused);
        progressManager_->UpdateTransferItemError(item->ID(), nullptr);
        item->SetError(nullptr);
      }
      item->UnlockState();
    }
  }
  if (download->Items().empty()) {
    download->UnlockState();
    return nullptr;
  }
  uint64_t needed = 0;
  if (auto err = checkInProgressFiles(download, admitted, needed)) {
    failStart(download, err);
    download->UnlockState();
    return err;
  }
  download->UnlockState();

  struct statvfs vfs {};
  if (::statvfs(download->DstFolder().c_str(), &vfs) == 0) {
    const uint64_t avail = static_cast<uint64_t>(vfs.f_bsize) * static_cast<uint64_t>(vfs.f_bavail);
    if (avail < needed) {
      // The lock was released before the disk query and is taken again because failStart changes
      // the download's state.
      download->LockState();
      auto err = errors::New(
          fmt::format("insufficient disk space for package. Free: {}, needed: {}", avail, download->Size()),
          kCodeNoSpace);
      failStart(download, err);
      download->UnlockState();
      return err;
    }
  }

  std::vector<transfer::ItemPtr> queue;
  for (const auto& item : download->Items()) {
    if (!admitted(item)) continue;
    item->LockState();
    const auto st = item->State();
    // An item that is transferring belongs to another run, and complete or skipped ones need no
    // work. The queue is fixed from here on, which lets the tasks read it without a lock.
    if (st != transfer::State::kTransferring && st != transfer::State::kComplete &&
        st != transfer::State::kSkip) {
      if (st == transfer::State::kError) item->SetError(nullptr);
      queue.push_back(item);
    }
    item->UnlockState();
  }
  download->LockState();
  if (download->State() != transfer::State::kTransferring) {
    logger_->Infof("Download {} changing state to transferring", id);
    if (auto e = progressManager_->UpdateDownloadState(id, transfer::State::kTransferring)) {
      logger_->Warningf("failed to update db download state: {}", e);
    }
    download->SetState(transfer::State::kTransferring);
  }
  download->UnlockState();

  // A fresh key for each call keeps two runs of one download apart. CancelTransferContext at the
  // end closes this run's context, while CancelDownload reaches all contexts under the download's
  // ID.
  const std::string ctxKey = base::NewUUID();
  base::Context runCtx = ctxManager_->GetOrCreateTransferContext(id, ctxKey);
  if (auto e = blueprintManager_->AddDownload(runCtx, download)) logger_->Warningf("{}", e);
  for (const auto& item : queue) {
    // Directories and other kinds are queued for the tasks too, but get no blueprint entry.
    // Failures to add or fetch blueprints are logged here and do not end the run.
    if (item->FileKind() == transfer::kFileKindFile) blueprintManager_->AddItem(download, item);
  }
  if (auto e = blueprintManager_->FetchPendingFiles(runCtx, download)) logger_->Warningf("{}", e);

  std::atomic<size_t> next = 0;
  auto task = [&] {
    // The shared atomic counter hands each index to exactly one task, so no item is run twice. A
    // task ends when the index it draws is past the queue, which also lets every task stop when
    // the queue is exhausted.
    for (size_t i = next++; i < queue.size(); i = next++) {
      const auto& item = queue[i];
      auto [itemCtx, ctxErr] = ctxManager_->CreateTransferItemContext(id, ctxKey, item->ID());
      if (ctxErr) continue;  // the run was cancelled, or the item runs already
      item->LockState();
      progressManager_->UpdateTransferItemState(item->ID(), transfer::State::kTransferring);
      item->SetState(transfer::State::kTransferring);
      item->UnlockState();
      errors::ErrorPtr err = downloadFile(itemCtx, download, item);
      blueprintManager_->RemoveItem(download, item->FileID());
      if (!err) {
        // Download lock first, then item lock, as elsewhere in this class; the reverse order could
        // deadlock with another thread. An error from this update is handled below like a failed
        // download of the item.
        download->LockState();
        item->LockState();
        err = progressManager_->UpdateDownloadCompleteFile(download, item);
        item->UnlockState();
        download->UnlockState();
      }
      if (!err) continue;
      // Compared by identity with the shared error objects, which is why downloadFile turns other
      // forms of cancellation into ErrContextCancelled. A cancelled item goes back to kPaused and
      // can be resumed, and no error is recorded.
      if (err == errors::ErrContextCancelled || err == work::ErrJobCancelled) {
        item->LockState();
        progressManager_->UpdateTransferItemState(item->ID(), transfer::State::kPaused);
        item->SetState(transfer::State::kPaused);
        item->UnlockState();
        continue;
      }
      logger_->Errorf("failed to download {}: {}", item->PackagePath(), err);
      setItemError(download, item, err);
    }
  };
  std::vector<std::thread> tasks;
  for (size_t i = 0; i < std::min(queue.size(), kMaxFileTasks); ++i) tasks.emplace_back(task);
  // The tasks use this call's locals by reference, so they must all have ended before the
  // blueprints and the run's context are taken down and before the states are read.
  for (auto& t : tasks) t.join();
  blueprintManager_->RemoveDownload(download);
  ctxManager_->CancelTransferContext(id, ctxKey);

  // The whole download's end.
  download->LockState();
  errors::ErrorPtr firstErr;
  bool allDone = true;
  // Looks at all items, not just the admitted ones: a run for one item of three leaves the
  // download paused while the other two are incomplete. With several failures, the error of the
  // first item in list order is reported, whichever happened first.
  for (const auto& item : download->Items()) {
    item->LockState();
    const auto st = item->State();
    if (st == transfer::State::kError && !firstErr) firstErr = item->Error();
    if (st != transfer::State::kComplete && st != transfer::State::kSkip) allDone = false;
    item->UnlockState();
  }
  errors::ErrorPtr out;
  if (allDone) {
    if (auto e = progressManager_->VerifyDownloadHashes(download)) {
      logger_->Warningf("failed to update db download hashes: {}", e);
    }
    auto now = base::Time::Now();
    if (auto e = progressManager_->UpdateDownloadEnd(id, now))
      logger_->Warningf("failed to update db download end: {}", e);
    download->SetEnd(now);
    if (auto e = progressManager_->UpdateDownloadState(id, transfer::State::kComplete)) {
      logger_->Warningf("failed to update db download state: {}", e);
    }
    download->SetState(transfer::State::kComplete);
  } else if (firstErr) {
    progressManager_->UpdateDownloadError(id, firstErr);
    download->SetError(firstErr);
    progressManager_->UpdateDownloadState(id, transfer::State::kError);
    download->SetState(transfer::State::kError);
    progressManager_->AsyncRemoveDownloadFIFORank(id);
    resumeThrottler_.ClearEvent(id);
    out = firstErr;
  } else {
    // Reached when something is unfinished but no item failed, as after a cancellation. The
    // throttle event is cleared so that the user can resume at once.
    progressManager_->UpdateDownloadState(id, transfer::State::kPaused);
    download->SetState(transfer::State::kPaused);
    resumeThrottler_.ClearEvent(id);
  }
  download->UnlockState();
  return out;
}

// Fetches and parses the manifest, retrying until it gets an answer it accepts, a final status or
// a cancellation. The address is looked up once and reused for all attempts. Errors returned here
// do not fail the file by themselves: downloadFile logs them and goes on without a manifest.
errors::Result<MD5Manifest> VuskDownloader::fetchFileManifest(const base::Context& itemCtx,
                                                              const transfer::DownloadPtr& download,
                                                              const std::string& fileID) {
  auto [url, urlErr] = blueprintManager_->GetManifestURL(itemCtx, download, fileID);
  if (urlErr) return urlErr;
  const auto start = base::Clock::now();
  base::Duration wait{0};
  for (;;) {
    // The wait sits at the top of the loop so that each `continue` below goes through it. The
    // first attempt has no wait.
    if (wait.count() > 0 && !base::SleepFor(itemCtx, wait)) return errors::ErrContextCancelled;
    if (itemCtx.Done()) return errors::ErrContextCancelled;
    work::Job job = [client = manifestHTTPClient_, url, fileID, itemCtx](
                        const base::Context&, const work::SetIfaceIDCallback&) -> errors::Result<std::any> {
      transport::Request req;
      req.method = "GET";
      req.url = url;
      req.ctx = itemCtx;
      auto [resp, err] = client->Do(req);
      if (err)
        return errors::New(fmt::format("failed to GET manifest ({}): {}", fileID, err->Message()), 0x5001);
      auto [body, readErr] = transport::ReadAll(*resp->body);
      resp->body->Close();
      if (readErr) {
        return errors::New(fmt::format("failed to GET manifest ({}): {}", fileID, readErr->Message()),
                           0x5001);
      }
      return std::any(manifestAnswer{.status = resp->status_code, .body = std::move(body)});
    };
    auto [result, waitErr] =
        work::QueueAndWaitForJob(itemCtx, *apiRequestManager_, std::move(job), jobMetadata(download, "", {}));
    if (waitErr) return waitErr;
    // Doubles from one second up to the cap: 1, 2, 4, 8, 16, 32, then 60 seconds, where 64 would
    // be next. It is set before the answer is looked at, so it applies to every kind of retry.
    wait = wait.count() == 0 ? base::Duration(std::chrono::seconds(1))
                             : std::min<base::Duration>(wait * 2, kManifestMaxWait);
    if (result->Error) {
      logger_->Debugf("{}", result->Error);
      continue;
    }
    const auto* ans = std::any_cast<manifestAnswer>(&result->Data);
    // The job returns a manifestAnswer whenever it has no error, so data of another type means
    // that the job did not run to its end, and this counts as a cancellation.
    if (ans == nullptr) return work::ErrJobCancelled;
    if (ans->status == 200) return parseManifest(ans->body);
    if (ans->status == 404) {
      // The time runs from the start of the fetch, not from the first 404. The check comes only
      // with a 404 answer, so the call may end up to one wait and one request after the deadline.
      if (base::Clock::now() - start >= kManifest404Deadline) {
        return errors::New(
            fmt::format("failed to GET manifest ({}): 404 responses exceeded 10m0s deadline", fileID),
            0x5001);
      }
      continue;
    }
    // These are retried without a deadline of their own; cancelling the item is what ends them.
    // Any other status is final.
    if (ans->status == 400 || ans->status == 408 || (ans->status >= 500 && ans->status <= 599)) continue;
    return errors::New(
        fmt::format("failed to GET manifest ({}): invalid status ({}): {}", fileID, ans->status, ans->body),
        0x5001);
  }
}

// Queues the download of one range and returns without waiting. The job's lambda captures values
// and shared pointers, not `run` or `this`, since it executes later on a worker. Each returned job
// must go through waitChunk or cancelPending, which also take its ID out of transferJobIDManager_.
VuskDownloader::pendingJob VuskDownloader::queueChunk(fileRun& run, const chunks::Chunk& chunk) {
  const size_t bufferSize = run.mode == disk::kDiskWriteModeSerial ? kSerialWriteBuffer : 0;
  work::Job job = [itemCtx = run.itemCtx, download = run.download, itemID = run.item->ID(),
                   fileID = run.item->FileID(), path = run.path, chunk, bufferSize,
                   client = downloadHTTPClient_, blueprints = blueprintManager_, handles = fileHandleManager_,
                   logger = logger_](const base::Context& workerCtx,
                                     const work::SetIfaceIDCallback&) -> errors::Result<std::any> {
    // The job has to stop for either of two reasons: its worker is being stopped, or the item was
    // cancelled. jobCtx is a child of the first and is cancelled by the callback on the second.
    auto [jobCtx, cancel] = base::WithCancel(workerCtx);
    auto reg = itemCtx.OnCancel(cancel);
    auto lease = handles->GetFile(jobCtx, itemID, path);
    if (lease.Err) return errors::New(lease.Err, kCodeNoFileHandle);
    // Gives the handle back on every way out of the job, including the early error returns. It is
    // set up after the lease check, because a failed lease leaves no handle to return.
    struct Release {
      transfer::FileHandleManager& pool;
      std::string id;
      ~Release() { pool.ReleaseFileHandle(id); }
    } release{*handles, lease.HandleID};
    auto [url, urlErr] = blueprints->GetStorageURL(jobCtx, download, fileID);
    if (urlErr) return urlErr;
    auto [copy, err] = downloadChunk(jobCtx, client, url, chunk, *lease.File, bufferSize, *logger);
    cancel();
    if (err) return err;
    // A stream can end early without an error. For the range 0-9, End is inclusive and 10 bytes
    // must arrive; with 7 the job fails, so the range is not saved as done.
    if (copy.copied != chunk.Size()) {
      return errors::New(
          fmt::format("bytes copied ({}) does not match chunk size ({})", copy.copied, chunk.Size()),
          kCodeShortChunk);
    }
    return std::any(std::move(copy.md5));
  };
  auto [jobID, result] =
      transferRequestManager_->QueueJob(std::move(job), jobMetadata(run.download, run.diskID, chunk));
  transferJobIDManager_->AddJob(run.download->ID(), run.item->ID(), chunk, jobID);
  return pendingJob{.chunk = chunk, .id = jobID, .result = result};
}

// Cancels the jobs one after another and waits for each to end, so when this returns none of them
// can still write to the file or hold its handle. Their results are dropped.
void VuskDownloader::cancelPending(fileRun& run, std::vector<pendingJob>& jobs) {
  for (auto& job : jobs) {
    transferRequestManager_->CancelJob(job.id, run.diskID);
    job.result.Wait();
    transferJobIDManager_->RemoveJob(run.download->ID(), run.item->ID(), job.chunk);
  }
  jobs.clear();
}

// Waits for one range and leaves its MD5 in `md5`. Jobs refused for two particular reasons are
// queued again in here, so the caller sees the outcome of the last try. `md5` stays untouched when
// the job's data is not a string.
errors::ErrorPtr VuskDownloader::waitChunk(fileRun& run, pendingJob job, std::string& md5) {
  bool refreshed = false;
  for (;;) {
    auto got = job.result.Wait(run.itemCtx);
    // The wait ended through the item's context while the job was still going. The job is
    // cancelled and then waited for without a context, because it may be in the middle of a write.
    if (!got && !job.result.Ready()) {
      transferRequestManager_->CancelJob(job.id, run.diskID);
      got = job.result.Wait();
    }
    // Removed before a possible requeue, as queueChunk registers the same chunk again under a new
    // job ID.
    transferJobIDManager_->RemoveJob(run.download->ID(), run.item->ID(), job.chunk);
    if (!got || !*got) return run.itemCtx.Done() ? errors::ErrContextCancelled : work::ErrJobCancelled;
    const errors::ErrorPtr err = (*got)->Error;
    if (!err) {
      if (const auto* hash = std::any_cast<std::string>(&(*got)->Data)) md5 = *hash;
      return nullptr;
    }
    // Requeued without a limit and without using up the refresh below.
    if (err == errors::ErrIfaceDisabled) {
      job = queueChunk(run, job.chunk);
      continue;
    }
    // An expired presigned address: one more try with fresh blueprints, unless the backend
    // flagged the file, whose reads stay refused.
    if (err->Code() == kCodeForbidden && !refreshed && !run.itemCtx.Done() &&
        !(fileInfected_ && fileInfected_(run.itemCtx, run.download, run.item->FileID()))) {
      refreshed = true;
      logger_->Warningf("storage refused chunk [{}-{}] of {}, fetching fresh blueprints", job.chunk.Start,
                        job.chunk.End, run.item->PackagePath());
      blueprintManager_->RefreshItem(run.download, run.item->FileID());
      job = queueChunk(run, job.chunk);
      continue;
    }
    return err;
  }
}

// Records ranges as downloaded and, in the same update, pieces as verified. The ranges are added
// in memory first because the total passed to the database is computed from the download and must
// already include them.
errors::ErrorPtr VuskDownloader::saveChunkProgress(fileRun& run, const std::vector<chunks::Chunk>& saved,
                                                   const std::vector<chunks::Chunk>& verified) {
  if (saved.empty() && verified.empty()) return nullptr;
  for (const auto& c : saved) {
    if (auto e = run.download->AddProgress(run.item->ID(), c)) return e;
  }
  if (auto e = progressManager_->SaveDownloadChunkCompletion(run.download->ID(), run.item->ID(), saved,
                                                             verified, run.download->TotalSavedProgress())) {
    return errors::New(fmt::format("failed to update db download chunk completion: {}", e->Message()),
                       e->Code());
  }
  return nullptr;
}

// Takes a range back after a hash mismatch, so that a later resume downloads it again instead of
// trusting it. Memory goes first here too: the total stored at the end must be without the range.
errors::ErrorPtr VuskDownloader::clearChunkProgress(fileRun& run, const chunks::Chunk& chunk) {
  run.download->RemoveProgress(run.item->ID(), chunk);
  if (auto e = progressManager_->ClearTransferItemChunk(run.item->ID(), chunk)) {
    return errors::New(fmt::format("failed to clear download chunk progress: {}", e->Message()), e->Code());
  }
  if (auto e =
          progressManager_->UpdateDownloadProgress(run.download->ID(), run.download->TotalSavedProgress())) {
    return errors::New(fmt::format("failed to update download progress: {}", e->Message()), e->Code());
  }
  return nullptr;
}

// Checks one piece against the manifest and saves it as downloaded and verified when it matches.
// An empty `md5` means that the hash must be read back from disk. Needs run.manifest to be set and
// the piece to start on a multiple of run.chunkSize.
errors::ErrorPtr VuskDownloader::verifyPiece(fileRun& run, const chunks::Chunk& piece, std::string md5) {
  // With chunks of 10 bytes the piece starting at 20 is compared with h[2]. For a file smaller
  // than one chunk, chunkSize is the file's size and the one piece uses h[0].
  const auto& want = run.manifest->h[static_cast<size_t>(piece.Start / run.chunkSize)];
  for (int attempt = 0;; ++attempt) {
    if (md5.empty()) {
      // Hashed back from the disk on the MD5 work manager, which applies the disk's write mode.
      work::Job job = [itemCtx = run.itemCtx, itemID = run.item->ID(), path = run.path, piece,
                       handles = md5FileHandleManager_](
                          const base::Context& workerCtx,
                          const work::SetIfaceIDCallback&) -> errors::Result<std::any> {
        auto [jobCtx, cancel] = base::WithCancel(workerCtx);
        auto reg = itemCtx.OnCancel(cancel);
        if (jobCtx.Done()) return errors::ErrContextCancelled;
        auto lease = handles->GetFile(jobCtx, itemID, path);
        if (lease.Err) return errors::New(lease.Err, kCodeNoFileHandle);
        auto [sum, err] = md5PooledFileChunk(jobCtx, *lease.File, piece);
        handles->ReleaseFileHandle(lease.HandleID);
        if (err) {
          return errors::New(fmt::format("failed to calculate md5sum for file {}: {}", path, err->Message()),
                             kCodeMD5Failed);
        }
        return std::any(std::move(sum));
      };
      auto [result, waitErr] = work::QueueAndWaitForJob(run.itemCtx, *md5RequestManager_, std::move(job),
                                                        jobMetadata(run.download, run.diskID, piece));
      // Looked at before the job's own outcome, so a cancelled item is reported as cancelled
      // rather than with whatever error the interrupted job gave.
      if (run.itemCtx.Done()) return errors::ErrContextCancelled;
      if (waitErr) return waitErr;
      if (result->Error) return result->Error;
      const auto* sum = std::any_cast<std::string>(&result->Data);
      if (sum == nullptr) return work::ErrJobCancelled;
      md5 = *sum;
    }
    // Compared as text: the manifest gives lower-case hexadecimal.
    if (md5 == want) return saveChunkProgress(run, {piece}, {piece});
    // The saved progress is cleared before anything else can return, so a cancellation or a second
    // mismatch does not leave wrong bytes recorded as done.
    if (auto e = clearChunkProgress(run, piece)) return e;
    if (run.itemCtx.Done()) return errors::ErrContextCancelled;
    // Attempt 0 is the first check and attempt 1 the one after the new download, so a piece is
    // downloaded again once and fails on its second mismatch.
    if (attempt >= 1) {
      return errors::New(
          fmt::format("Chunk [{}-{}] md5 validation failed {} times, aborting", piece.Start, piece.End, 2),
          kCodeMD5Mismatch);
    }
    logger_->Warningf("Chunk [{}-{}] md5 ({}) does not match manifest value ({}), retrying chunk download",
                      piece.Start, piece.End, md5, want);
    // Cleared so that the old hash cannot be compared a second time. If the new job delivers no
    // hash, the loop finds `md5` empty and reads the piece from disk.
    md5.clear();
    if (auto e = waitChunk(run, queueChunk(run, piece), md5)) return e;
  }
}

// Waits for a window's jobs, then saves or verifies its ranges. Nothing of the window is saved
// before all its jobs have succeeded. On a failure the remaining jobs are cancelled and waited
// for, so the caller has none of them left to clean up.
errors::ErrorPtr VuskDownloader::finishWindow(fileRun& run, const chunks::Chunk& window,
                                              std::vector<pendingJob> jobs) {
  std::map<int64_t, std::pair<chunks::Chunk, std::string>> hashes;  // by start: the range read and its MD5
  std::vector<chunks::Chunk> read;
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::string md5;
    if (auto err = waitChunk(run, jobs[i], md5)) {
      std::vector<pendingJob> rest(jobs.begin() + static_cast<std::ptrdiff_t>(i) + 1, jobs.end());
      cancelPending(run, rest);
      return err;
    }
    hashes[jobs[i].chunk.Start] = {jobs[i].chunk, md5};
    read.push_back(jobs[i].chunk);
  }
  if (!run.manifest) return saveChunkProgress(run, read, {});

  // Pieces of the window in order; a piece read whole by one job uses the hash of its stream,
  // any other is read back from the disk.
  for (int64_t start = window.Start; start <= window.End; start += run.chunkSize) {
    const chunks::Chunk piece = pieceAt(start, run.chunkSize, run.size);
    // Pieces verified by an earlier run are skipped, which spares a resumed file from being hashed
    // again.
    auto [verified, err] = progressManager_->IsChunkHashVerified(run.item->ID(), piece);
    if (err) return err;
    if (verified) continue;
    std::string md5;
    // Both the start and the end must agree. If piece 0-9 was half done and the job fetched 5-9,
    // no hash starts at 0; if one job fetched 0-24, its hash starts at 0 but covers more than the
    // piece. Both cases leave `md5` empty, and verifyPiece reads the piece from disk.
    if (auto it = hashes.find(piece.Start); it != hashes.end() && it->second.first == piece)
      md5 = it->second.second;
    if (auto e = verifyPiece(run, piece, md5)) return e;
  }
  // Bytes of a window read in ranges that were verified by piece are saved with their pieces.
  return nullptr;
}

// Downloads one item, whatever its kind, and cleans up after it. The work is in `body`, so that
// its many early returns all pass through the closing steps below: normalising cancellation,
// ending the item's context and closing the file handles.
errors::ErrorPtr VuskDownloader::downloadFile(const base::Context& itemCtx,
                                              const transfer::DownloadPtr& download,
                                              const transfer::ItemPtr& item) {
  auto body = [&]() -> errors::ErrorPtr {
    if (item->FileKind() == transfer::kFileKindDirectory) {
      auto [path, err] = createItemDirectory(download, item);
      if (err) return err;
      item->SetPath(path);
      return progressManager_->UpdateTransferItemPath(item->ID(), path);
    }
    // Picks a path and records it before setting it on the item, so the item does not carry a path
    // that progressManager_ refused to store.
    auto reserve = [&]() -> errors::ErrorPtr {
      auto [path, err] = reserveNextAvailableItemPath(itemCtx, download, item);
      if (err) return err;
      if (auto e = progressManager_->UpdateTransferItemPath(item->ID(), path)) return e;
      item->SetPath(path);
      return nullptr;
    };
    fileRun run{.itemCtx = itemCtx, .download = download, .item = item, .size = item->Size()};
    // An empty file has no ranges to fetch and so skips the manifest, the disk mode and the
    // windows; reserving its path is all the work on disk.
    if (run.size == 0) {
      if (item->Path().empty()) {
        if (auto e = reserve()) return e;
      }
      if (auto e = progressManager_->VerifyTransferItemHashes(item)) {
        logger_->Warningf("failed to verify download item hashes: {}", e);
      }
      return nullptr;
    }
    if (item->FileKind() == transfer::kFileKindFile) {
      auto [manifest, err] = fetchFileManifest(itemCtx, download, item->FileID());
      if (!err) {
        run.manifest = std::move(manifest);
      } else if (!itemCtx.Done() && err != work::ErrJobCancelled &&
                 !std::string_view(err->Message()).ends_with("context canceled")) {
        logger_->Warningf("failed to fetch file manifest for {}: {}", item->PackagePath(), err);
      }
    }
    if (itemCtx.Done()) return errors::ErrContextCancelled;
    if (run.manifest) {
      if (auto e = checkManifest(*run.manifest, run.size, item->Path())) return e;
      run.chunkSize = run.manifest->cs;
    } else {
      run.chunkSize = download->ChunkSize();
      if (run.chunkSize <= 0) {
        return errors::New(fmt::format("download chunk size ({}) must be above 0", run.chunkSize),
                           kCodeCreateTmp);
      }
    }
    // A resumed item keeps the path of its partial file; reserving a new one would separate the
    // saved progress from its bytes.
    if (item->Path().empty()) {
      if (auto e = reserve()) return e;
    }
    run.path = item->Path();
    const std::string dir = run.path.substr(0, run.path.rfind('/'));
    auto [diskID, diskErr] = misc::GetDiskIdentifier(dir);
    if (diskErr) {
      return errors::New(
          fmt::format("failed to fetch disk identifier for file {}: {}", run.path, diskErr->Message()),
          kCodeDiskID);
    }
    run.diskID = diskID;
    if (writeMode_) {
      // The test file goes into the destination folder when the path is the package path below it.
      const std::string ending = item->PackagePath() + ".tmp";
      const std::string calibrationPath =
          (run.path.ends_with("/" + ending) ? run.path.substr(0, run.path.size() - ending.size())
                                            : dir + "/") +
          "vusk_disk_calibration_file";
      auto [mode, modeErr] = writeMode_(itemCtx, diskID, calibrationPath);
      if (modeErr) return modeErr;
      run.mode = mode;
    }
    if (auto e = checkWriteMode(run.mode)) return e;

    // With 10-byte chunks and a 25-byte file, a parallel disk gets the windows 0-9, 10-19 and
    // 20-24. A serial disk has a window size of 100 and gets the single window 0-24, so its
    // missing range can be read in one long run.
    const int64_t windowChunks = run.mode == disk::kDiskWriteModeSerial ? 10 : 1;
    run.windowSize = run.chunkSize * windowChunks;
    run.chunkSize = std::min(run.chunkSize, run.size);

    // Every window's missing ranges are queued at once; the windows are then finished in order.
    std::vector<std::pair<chunks::Chunk, std::vector<pendingJob>>> windows;
    for (int64_t start = 0; start < run.size; start += run.windowSize) {
      const chunks::Chunk window{start, std::min(start + run.windowSize, run.size) - 1};
      std::vector<pendingJob> jobs;
      for (const auto& missing : item->ProgressChunksMissing(window.Start, window.End)) {
        jobs.push_back(queueChunk(run, missing));
      }
      // Without a manifest a window that lacks nothing is finished. With one it is kept, as its
      // bytes may have been saved by a run that had no manifest and still need their hashes
      // checked.
      if (jobs.empty() && !run.manifest) continue;
      windows.emplace_back(window, std::move(jobs));
    }
    errors::ErrorPtr failure;
    for (auto& [window, jobs] : windows) {
      // After a failure the later windows are still visited, because their jobs are already queued
      // and must be cancelled and waited for before the handles are closed.
      if (failure) {
        cancelPending(run, jobs);
        continue;
      }
      // Cancelling the item's context at once makes the jobs of the later windows stop by
      // themselves, instead of running until the loop reaches them.
      if ((failure = finishWindow(run, window, std::move(jobs))))
        ctxManager_->CancelTransferItemContext(download->ID(), item->ID());
    }
    if (failure) return failure;
    if (itemCtx.Done()) return errors::ErrContextCancelled;
    // A regular file that went without a manifest is left out here, since none of its pieces were
    // checked against a hash.
    if (run.manifest || item->FileKind() != transfer::kFileKindFile) {
      if (auto e = progressManager_->VerifyTransferItemHashes(item)) {
        logger_->Warningf("failed to verify download item {} hashes: {}", item->PackagePath(), e);
      }
    }
    return nullptr;
  };

  errors::ErrorPtr err = body();
  // Errors that crossed a job or the HTTP client may carry the cancellation only in their text.
  // Mapping them to the shared object lets Download pause the item instead of marking it failed.
  if (err && std::string_view(err->Message()).ends_with("context canceled"))
    err = errors::ErrContextCancelled;
  // Done on success as well, to end the item's context. By now every chunk job has been waited
  // for, so closing the handles below cannot pull a file from under a running write.
  ctxManager_->CancelTransferItemContext(download->ID(), item->ID());
  const std::string path = item->Path();
  if (!path.empty() && item->FileKind() != transfer::kFileKindDirectory) {
    if (auto e = fileHandleManager_->CloseFile(item->ID(), path)) {
      logger_->Warningf("failed to close download file handles for {}: {}", path, e);
    }
    if (auto e = md5FileHandleManager_->CloseFile(item->ID(), path)) {
      logger_->Warningf("failed to close md5 download file handles for {}: {}", path, e);
    }
  }
  return err;
}

}  // namespace vusk::downloader
