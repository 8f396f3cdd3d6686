// The run of one download: the start checks, the queueing of its files and the collection of
// their results, and the end state of the whole download.

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "pkg/automations/automation.h"
#include "pkg/base/channel.h"
#include "pkg/base/uuid.h"
#include "pkg/downloader/downloader.h"
#include "pkg/downloader/errors.h"
#include "pkg/retry/retry.h"
#include "pkg/transfer/state.h"
#include "pkg/work/errors.h"

namespace vusk::downloader {

namespace {

using transfer::State;

// The capacity of the slots channel: queueItems puts one entry in per file and waits when it is
// full, so one run has at most 100 downloadFile calls going at once.
constexpr size_t kFileSlots = 100;
// How many eligible items are gathered before their pending files are fetched and they are queued.
// 250 eligible items give two batches of 100 inside the loop of queueFiles and a last one of 50
// after it.
constexpr size_t kBatchSize = 100;
constexpr int kCompleteFileAttempts = 5;
constexpr auto kCompleteFileWait = std::chrono::seconds(1);
constexpr auto kEarlyResultWait = std::chrono::milliseconds(100);

// A store failure that stops the start of a run: the write's text after prefix, its code.
errors::ErrorPtr storeFailure(const char* prefix, const errors::ErrorPtr& e) {
  return errors::New(fmt::format("{}{}", prefix, e->Message()), e->Code());
}

// Both values stand for a stop that was asked for, so finishFileResult pauses the item instead of
// failing the download.
bool cancelled(const errors::ErrorPtr& err) {
  return err == errors::ErrContextCancelled || err == work::ErrJobCancelled;
}

}  // namespace

struct VuskDownloader::fileDownloadResult {
  transfer::ItemPtr item{};  // null: the wake-up sent when queueing ends with nothing in flight
  errors::ErrorPtr err{};
};

// Lives on the stack of run() and is shared by reference with the queueing thread, the file
// threads and the monitor. All of them have to be finished with it before run() returns.
struct VuskDownloader::downloadRun {
  transfer::DownloadPtr download;
  std::set<std::string> filter;
  // Ties the contexts to this one run: the same key opens the run's context, creates the item
  // contexts below it and cancels it at the end.
  std::string ctxKey = base::NewUUID();
  base::Context ctx{};
  std::shared_ptr<progress::EventQueue> progressQueue{};
  std::shared_ptr<chunks::Tracker> tracker = std::make_shared<chunks::Tracker>();
  base::Channel<transfer::ItemPtr> fileQueue{};     // hand-over: a send waits for the receiver
  base::Channel<fileDownloadResult> fileResults{};  // hand-over as well
  base::Channel<int> slots{kFileSlots};             // one entry per file in flight
  base::WaitGroup fileTasks{};

  bool admits(const transfer::ItemPtr& item) const { return filter.empty() || filter.count(item->ID()) > 0; }
};

// Puts a failed download back to paused, checks the files already begun and the free space, then
// runs the transfer in the calling thread until it ends. Null is also returned when the resume is
// throttled or the download has no items. An empty itemIDs means the whole download.
errors::ErrorPtr VuskDownloader::Download(const transfer::DownloadPtr& download,
                                          const std::vector<std::string>& itemIDs) {
  const std::string id = download->ID();
  // Only a resume of the whole download is throttled; a call that names items goes straight on.
  if (itemIDs.empty() && !resumeThrottler_.RequestEvent(id, resumeBackoff_)) {
    logger_->Debugf("download resume throttled: {}", id);
    return nullptr;
  }
  const std::set<std::string> filter(itemIDs.begin(), itemIDs.end());
  auto admitted = [&](const transfer::ItemPtr& item) { return filter.empty() || filter.count(item->ID()) > 0; };

  uint64_t needed = 0;
  {
    // The guard ends with this block, before run(), whose threads take the same guard while the
    // caller waits for them.
    transfer::StateGuard downloadLock = download->GuardState();
    if (download->State() == State::kError) {
      logger_->Infof("Clearing error state from download {}", id);
      // In this reset each value is stored first and changed in memory after, so a failed write
      // returns with that value in memory still as it was.
      if (auto e = progressManager_->UpdateDownloadState(id, State::kPaused))
        return storeFailure("failed to update db download state: ", e);
      download->SetState(State::kPaused);
      if (auto e = progressManager_->UpdateDownloadError(id, nullptr))
        return storeFailure("failed to update db download error: ", e);
      download->SetError(nullptr);
      progressManager_->AsyncAddDownloadFIFORank(id);
      for (const auto& item : download->Items()) {
        if (!admitted(item)) continue;
        transfer::StateGuard itemLock = item->GuardState();
        // An item still marked transferring is reset too: eligible() refuses that state, so the
        // new run would otherwise pass it over.
        if (item->State() != State::kError && item->State() != State::kTransferring) continue;
        if (auto e = progressManager_->UpdateTransferItemState(item->ID(), State::kPaused))
          return storeFailure("failed to update db download item state: ", e);
        item->SetState(State::kPaused);
        if (auto e = progressManager_->UpdateTransferItemError(item->ID(), nullptr))
          return storeFailure("failed to update db download item error: ", e);
        item->SetError(nullptr);
      }
    } else if (download->State() == State::kComplete) {
      return ErrDownloadComplete;
    }
    if (download->Items().empty()) return nullptr;
    if (auto err = checkInProgressFiles(download, admitted, needed)) return err;
  }

  struct statvfs vfs {};
  // If statvfs fails, the space check is skipped and the run starts anyway.
  if (::statvfs(download->DstFolder().c_str(), &vfs) == 0) {
    const uint64_t avail = static_cast<uint64_t>(vfs.f_bsize) * static_cast<uint64_t>(vfs.f_bavail);
    if (avail < needed) {
      auto err = errors::New(
          fmt::format("insufficient disk space for package. Free: {}, needed: {}", avail, download->Size()),
          errors::kCodeNoSpace);
      {
        // failStart expects the download's guard to be held, and the one above has already been
        // released. With a null item only the download goes into error.
        transfer::StateGuard downloadLock = download->GuardState();
        if (auto e = failStart(download, nullptr, err)) return e;
      }
      resumeThrottler_.ClearEvent(id);
      progressManager_->RemoveDownloadFIFORank(id);
      return err;
    }
  }
  return run(download, filter);
}

// Adds up the bytes still to come for the admitted paused items and makes sure that their partial
// files exist. The caller holds the download's guard. The first missing file puts its item and the
// download into error and ends the check, so needed is then incomplete.
errors::ErrorPtr VuskDownloader::checkInProgressFiles(
    const transfer::DownloadPtr& download, const std::function<bool(const transfer::ItemPtr&)>& admitted,
    uint64_t& needed) {
  for (const auto& item : download->Items()) {
    if (!admitted(item)) continue;
    transfer::StateGuard itemLock = item->GuardState();
    if (item->State() != State::kPaused) continue;
    const int64_t progress = item->TotalProgress();
    // An item of 1000 bytes with 400 done adds 600. Progress beyond the size adds 0 rather than
    // wrapping round in the unsigned sum.
    needed += static_cast<uint64_t>(std::max<int64_t>(item->Size() - progress, 0));
    struct stat st {};
    const std::string path = item->Path();
    // Without progress no file is expected yet. lstat looks at the name itself, so a symbolic link
    // counts as present even when its target is gone.
    if (progress <= 0 || ::lstat(path.c_str(), &st) == 0) continue;
    // The file may have been finished and renamed by a run that stopped before recording it.
    std::string candidate = path.ends_with(".tmp") ? path.substr(0, path.size() - 4) : path;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as the
    // file name.
    const size_t slash = candidate.rfind('/') + 1;
    // The temporary name of a resource fork differs from its final one in the prefix as well:
    // "/d/.resourcefork_a.jpg.tmp" has lost ".tmp" above and becomes "/d/._a.jpg" here.
    if (candidate.compare(slash, 14, ".resourcefork_") == 0) candidate.replace(slash, 14, "._");
    if (::lstat(candidate.c_str(), &st) == 0) {
      logger_->Warningf("in progress file has already been renamed; path has been updated to {}", candidate);
      // The state stays paused, so eligible() still lets the item be queued, now with the path
      // that exists.
      item->SetPath(candidate);
      continue;
    }
    auto err =
        errors::New(fmt::format("In progress file {} not found", path), errors::kCodeInProgressFileNotFound);
    // A store failure takes precedence over the missing file: the caller then gets the write's
    // error.
    if (auto e = failStart(download, item, err)) return e;
    itemLock.Unlock();
    resumeThrottler_.ClearEvent(download->ID());
    progressManager_->RemoveDownloadFIFORank(download->ID());
    return err;
  }
  return nullptr;
}

// Records err on the item, if there is one, and then on the download. The caller holds the guards
// of both. Each write goes to the store before memory, and the first failed write ends the method,
// leaving the earlier changes in place. Null means that everything was recorded, not that the
// start may go on.
errors::ErrorPtr VuskDownloader::failStart(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                                           const errors::ErrorPtr& err) {
  const std::string id = download->ID();
  if (item) {
    if (auto e = progressManager_->UpdateTransferItemError(item->ID(), err))
      return storeFailure("failed to update db download item error: ", e);
    item->SetError(err);
    if (auto e = progressManager_->UpdateTransferItemState(item->ID(), State::kError))
      return storeFailure("failed to update db download item state: ", e);
    item->SetState(State::kError);
  }
  if (auto e = progressManager_->UpdateDownloadError(id, err))
    return storeFailure("failed to update db download error: ", e);
  download->SetError(err);
  download->SetFIFORank(-1);
  if (auto e = progressManager_->UpdateDownloadState(id, State::kError))
    return storeFailure("failed to update db download state: ", e);
  download->SetState(State::kError);
  return nullptr;
}

// Sets up the shared parts of a run, lets one thread queue files while this one collects results,
// and takes everything down again in order. The result is the download's error as
// monitorFileResults leaves it.
errors::ErrorPtr VuskDownloader::run(const transfer::DownloadPtr& download, const std::set<std::string>& filter) {
  const std::string id = download->ID();
  downloadRun run{.download = download, .filter = filter};
  run.ctx = ctxManager_->GetOrCreateTransferContext(id, run.ctxKey);
  run.progressQueue = progressQueueManager_->GetOrCreateQueue(id);
  if (auto e = blueprintManager_->AddDownload(run.ctx, download))
    logger_->Debugf("failed to add download {} to blueprint manager: {}", id, e);

  // Queueing needs its own thread: its sends on fileQueue wait for the receiver that
  // monitorFileResults starts, and a full set of slots empties only as results are taken there.
  std::thread queueing([&] { queueFiles(run); });
  errors::ErrorPtr result = monitorFileResults(run);
  ctxManager_->CancelTransferContext(id, run.ctxKey);
  blueprintManager_->RemoveDownload(download);
  // Only the queueing thread adds to fileTasks, so it is joined first; after that the count can
  // only fall. Both waits must come before the return, because the threads use the local run by
  // reference.
  queueing.join();
  run.fileTasks.Wait();
  if (auto e = progressQueueManager_->UnregisterQueue(id)) logger_->Debugf("{}", e);
  return result;
}

// Tells whether queueing may go on; null means yes. It takes the download's guard itself, so it is
// called with no state guard held. A file that fails meanwhile puts the download into error, and
// this check then stops the queueing.
errors::ErrorPtr VuskDownloader::downloadCheck(downloadRun& run) {
  if (run.ctx.Done()) return errors::ErrContextCancelled;
  transfer::StateGuard downloadLock = run.download->GuardState();
  const State state = run.download->State();
  if (state == State::kError || state == State::kComplete) {
    return errors::New(
        fmt::format("invalid download state while queueing files: {}", transfer::String(state)),
        errors::kCodeFatalTransfer);
  }
  return nullptr;
}

// Asked twice for each queued item: when it is gathered, and again once it has a slot, since its
// state may change during the wait. An item in error passes, and queueItems clears its error.
bool VuskDownloader::eligible(downloadRun& run, const transfer::ItemPtr& item) {
  if (downloadCheck(run) || !run.admits(item)) return false;
  if (auto [found, err] = run.download->Item(item->ID()); err) return false;
  // The download's guard comes before the item's here and wherever both are taken; the opposite
  // order in one place could deadlock.
  transfer::StateGuard downloadLock = run.download->GuardState();
  transfer::StateGuard itemLock = item->GuardState();
  const State state = item->State();
  return state != State::kTransferring && state != State::kComplete && state != State::kSkip;
}

// Gathers the eligible items into batches and starts them through queueItems. It runs in its own
// thread, so failures are logged and not returned.
void VuskDownloader::queueFiles(downloadRun& run) {
  // Closes fileQueue on every way out, early returns included. The receiver in monitorFileResults
  // ends only on that close, and the run cannot end before the receiver has reported queueing as
  // done.
  struct closeQueue {
    base::Channel<transfer::ItemPtr>& queue;
    ~closeQueue() { queue.Close(); }
  } closer{run.fileQueue};
  const std::string id = run.download->ID();
  std::vector<transfer::ItemPtr> batch;
  for (const auto& item : run.download->Items()) {
    if (auto e = downloadCheck(run)) {
      logger_->Debugf("exiting queueFiles early due to download error: {}", e);
      return;
    }
    if (!eligible(run, item)) continue;
    batch.push_back(item);
    // Items of other kinds are not announced to the blueprint manager but stay in the batch and
    // are queued like the rest.
    if (item->FileKind() == transfer::kFileKindFile) {
      if (auto e = blueprintManager_->AddItem(run.download, item))
        logger_->Debugf("blueprintManager.AddItem failed for download {}: {}", id, e);
    }
    if (batch.size() < kBatchSize) continue;
    // Only a cancellation stops here. After another fetch failure the batch is queued all the
    // same.
    if (auto e = blueprintManager_->FetchPendingFiles(run.ctx, run.download)) {
      if (e == errors::ErrContextCancelled) return;
      logger_->Debugf("blueprintManager.FetchPendingFiles failed for download {}: {}", id, e);
    }
    if (auto e = queueItems(run, batch)) {
      if (e != errors::ErrContextCancelled) logger_->Debugf("queueItems failed for download {}: {}", id, e);
      return;
    }
    batch.clear();
  }
  if (auto e = blueprintManager_->FetchPendingFiles(run.ctx, run.download); e && e != errors::ErrContextCancelled)
    logger_->Debugf("last blueprintManager.FetchPendingFiles failed for download {}: {}", id, e);
  // Takes what is left below a full batch. After exactly 200 eligible items the batch is empty
  // here and queueItems does nothing.
  if (auto e = queueItems(run, batch); e && e != errors::ErrContextCancelled)
    logger_->Debugf("last queueItems failed for download {}: {}", id, e);
}

// Starts one detached thread per item, each holding one slot. Null means that every item of the
// batch was either started or skipped; an error means that queueing as a whole should stop.
errors::ErrorPtr VuskDownloader::queueItems(downloadRun& run, const std::vector<transfer::ItemPtr>& batch) {
  const std::string id = run.download->ID();
  for (const auto& item : batch) {
    if (auto e = downloadCheck(run)) return e;
    // Waits until a slot is free, or gives false once the run's context ends.
    if (!run.slots.Send(run.ctx, 0)) {
      return errors::New(run.ctx.Err() ? run.ctx.Err() : base::Canceled(), errors::kCodeNoFileSlot);
    }
    // Entries carry no meaning of their own, so taking out any one of them frees a slot. Every
    // path that starts no thread after the send has to do this, or the run would lose a slot for
    // good.
    auto giveBack = [&run] { (void)run.slots.TryRecv(); };
    if (!eligible(run, item)) {
      giveBack();
      continue;
    }
    base::Context itemCtx;
    {
      transfer::StateGuard downloadLock = run.download->GuardState();
      transfer::StateGuard itemLock = item->GuardState();
      if (item->State() == State::kError) item->SetError(nullptr);
      // The first file started moves the download to transferring. From here on memory is changed
      // first and a failed write is only logged, so a store failure does not stop the transfer.
      if (run.download->State() != State::kTransferring) {
        logger_->Infof("Download {} changing state to transferring", id);
        run.download->SetState(State::kTransferring);
        if (auto e = progressManager_->UpdateDownloadState(id, State::kTransferring))
          logger_->Warningf("failed to update db download state: {}", e);
      }
      auto [ctx, ctxErr] = ctxManager_->CreateTransferItemContext(id, run.ctxKey, item->ID());
      if (ctxErr) {
        // The item's state has not been changed yet, so it can simply be skipped. The guards are
        // released in reverse order before the slot goes back.
        itemLock.Unlock();
        downloadLock.Unlock();
        if (!run.ctx.Done()) logger_->Warningf("failed to create transfer item context: {}", ctxErr);
        giveBack();
        continue;
      }
      itemCtx = ctx;
      item->SetState(State::kTransferring);
      if (auto e = progressManager_->UpdateTransferItemState(item->ID(), State::kTransferring))
        logger_->Warningf("failed to update db download item state: {}", e);
    }
    progressManager_->SendFIFORecalculateConcurrentDownloadsEvent();
    // The send returns when the receiver has taken the item, which may be before it stands in
    // inFlight. A quick result can therefore arrive first, and the monitor waits for that case.
    run.fileQueue.Send(item);
    // Counted before the thread exists, so run() cannot find the count at zero while a file is
    // about to start.
    run.fileTasks.Add();
    // item and itemCtx are copied because they end with this loop pass; run is only referenced,
    // which the count in fileTasks makes possible.
    std::thread([this, &run, item, itemCtx] {
      errors::ErrorPtr err = downloadFile(itemCtx, run.download, item, run.progressQueue, run.tracker);
      // Waits for the monitor to take the result, so the slot stays occupied until then.
      run.fileResults.Send(fileDownloadResult{.item = item, .err = err});
      blueprintManager_->RemoveItem(run.download, item->FileID());
      (void)run.slots.TryRecv();
      // Must stay last: once the count is zero, run() may return and destroy what this thread
      // refers to.
      run.fileTasks.Done();
    }).detach();
  }
  return nullptr;
}

// Three threads work here. The receiver enters queued items in inFlight, this loop takes them out
// as their results arrive, and the watcher passes on a cancellation. The loop ends once queueing
// is done and inFlight is empty; finishRun then settles the end state.
errors::ErrorPtr VuskDownloader::monitorFileResults(downloadRun& run) {
  const transfer::DownloadPtr& download = run.download;
  const std::string id = download->ID();
  std::mutex inFlightMu;  // before the download's state lock
  std::map<std::string, transfer::ItemPtr> inFlight;
  bool queueingDone = false;

  base::WaitGroup receiverDone;
  receiverDone.Add();
  std::thread receiver([&] {
    while (auto item = run.fileQueue.Recv()) {
      std::lock_guard lk(inFlightMu);
      inFlight[(*item)->ID()] = *item;
    }
    bool empty = false;
    {
      std::lock_guard lk(inFlightMu);
      queueingDone = true;
      // Read under the same lock that sets the flag. With items left, the last result ends the
      // loop; with none, as when no item was eligible, the loop would wait forever without the
      // wake-up below.
      empty = inFlight.empty();
    }
    // Sent outside the lock: the loop may already have seen the flag and closed the channel.
    if (empty) run.fileResults.Send(fileDownloadResult{.err = errors::ErrContextCancelled});
    receiverDone.Done();
  });
  // Ends either with the run's own context or through endWatch, so the watcher thread wakes in
  // both cases.
  auto [watchCtx, endWatch] = base::WithCancel(run.ctx);
  std::atomic<bool> monitoringEnded = false;
  std::thread pauseWatcher([&, watchCtx = watchCtx] {
    watchCtx.Wait();
    if (monitoringEnded) return;
    // Waits until queueing has ended, so that no item context is created after all of them have
    // been cancelled.
    receiverDone.Wait();
    ctxManager_->CancelAllTransferContexts(id);
  });

  std::unique_lock<std::mutex> inFlightLock(inFlightMu, std::defer_lock);
  // Held outside the loop body so that it outlives the break: finishRun needs both this guard and
  // inFlightMu.
  std::optional<transfer::StateGuard> downloadLock;
  for (;;) {
    auto record = run.fileResults.Recv();
    inFlightLock.lock();
    if (!record) {  // not expected: the channel closes only below
      downloadLock.emplace(download->GuardState());
      break;
    }
    if (record->item) {
      // A result that came before the receiver registered its item waits for it.
      while (!inFlight.count(record->item->ID())) {
        // The receiver needs this mutex to enter the item, so it must be free during the sleep.
        inFlightLock.unlock();
        std::this_thread::sleep_for(kEarlyResultWait);
        inFlightLock.lock();
      }
      inFlight.erase(record->item->ID());
      downloadLock.emplace(download->GuardState());
      transfer::StateGuard itemLock = record->item->GuardState();
      finishFileResult(run, record->item, record->err);
    } else {
      downloadLock.emplace(download->GuardState());
    }
    // Neither condition is enough alone: files may still run after queueing is done, and the map
    // may be empty for a moment while more items are coming.
    if (queueingDone && inFlight.empty()) break;
    downloadLock.reset();
    inFlightLock.unlock();
  }
  finishRun(run);
  downloadLock.reset();
  inFlightLock.unlock();
  // Set before endWatch, so the watcher can tell a normal end from a cancellation and leaves the
  // contexts alone.
  monitoringEnded = true;
  endWatch();
  run.fileResults.Close();
  // Both threads use locals of this method by reference and have to end before it returns.
  receiver.join();
  pauseWatcher.join();
  return download->Error();
}

// Turns one file's outcome into item and download state, with inFlightMu and both guards held by
// the caller. Success is stored, a cancellation pauses the item, a forbidden file is checked for
// malware, and any other error fails the download.
void VuskDownloader::finishFileResult(downloadRun& run, const transfer::ItemPtr& item, errors::ErrorPtr err) {
  const transfer::DownloadPtr& download = run.download;
  const std::string id = download->ID();
  const State state = item->State();
  if (!err && state == State::kTransferring) {
    // Keeps the error of the write itself for the message, apart from the outcome the retry
    // reports.
    errors::ErrorPtr last;
    auto outcome = retry::WithLinearBackoff(
        run.ctx,
        [&](const base::Context&) { return last = progressManager_->UpdateDownloadCompleteFile(download, item); },
        kCompleteFileWait, kCompleteFileAttempts);
    // A stop during the retries is handled like one during the transfer: the item goes back to
    // paused below and no error is recorded.
    if (outcome == errors::ErrContextCancelled) {
      err = errors::ErrContextCancelled;
    } else if (outcome) {
      err = errors::New(fmt::format("failed to update db download item completion: {}", last->Message()),
                        errors::kCodeCompleteFileNotSaved);
    }
  } else if (!err && state != State::kIdle) {
    logger_->Warningf("invalid item state ({}) for item {}; should be transferring", transfer::String(state),
                      item->Path());
  }
  if (!err) return;

  if (cancelled(err)) {
    ctxManager_->CancelTransferItemContext(id, item->ID());
    const State now = item->State();
    if (now == State::kTransferring) {
      item->SetState(State::kPaused);
      if (auto e = progressManager_->UpdateTransferItemState(item->ID(), State::kPaused))
        logger_->Warningf("failed to update db download item state: {}", e);
      download->ClearTemporaryItemProgress(item->ID());
    } else if (now != State::kIdle) {
      logger_->Warningf("invalid item state during download file result: {}", transfer::String(now));
    }
    return;
  }
  if (err->Code() == errors::kCodeForbidden) {
    // A refusal may mean that the file was flagged after the download began, so its record is
    // fetched again. If that fails, the fetch error is recorded in place of the refusal.
    auto [file, fileErr] = GetPackageFile(run.ctx, item->FileID(), download->PackageID(), download->PackageToken());
    if (fileErr) {
      processFileError(download, item,
                       errors::New(fmt::format("failed to get package file for malware check: {}", fileErr->Message()),
                                   fileErr->Code()));
      return;
    }
    // A missing flag counts as not flagged, and the original refusal is then handled as an
    // ordinary error. A flagged file is dropped without an error, so the other files go on.
    if (file.VirusDetected.value_or(false)) {
      ctxManager_->CancelTransferItemContext(id, item->ID());
      // Nothing will finish or clean up the flagged file's partial bytes once its item is gone.
      if (const std::string path = item->Path(); path.ends_with(".tmp") && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        logger_->Warningf("failed to remove temporary file {}: {}", path, std::strerror(errno));
      if (auto e = progressManager_->DeleteTransferItem(id, item->ID()))
        logger_->Warningf("failed to delete transfer item: {}", e);
      if (auto e = progressManager_->UpdateDownloadSize(id, download->Size()))
        logger_->Warningf("failed to update db download size: {}", e);
      return;
    }
  }
  processFileError(download, item, err);
}

// One failed file fails the whole download. The other files are cancelled, their results come back
// as cancellations and pause their items, and the error state set here stays. The caller holds
// both guards. Store failures are only logged, so memory shows the error in any case.
void VuskDownloader::processFileError(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                                      const errors::ErrorPtr& err) {
  const std::string id = download->ID();
  ctxManager_->CancelAllTransferContexts(id);
  item->SetError(err);
  if (auto e = progressManager_->UpdateTransferItemError(item->ID(), err))
    logger_->Warningf("failed to update db download item error: {}", e);
  item->SetState(State::kError);
  if (auto e = progressManager_->UpdateTransferItemState(item->ID(), State::kError))
    logger_->Warningf("failed to update db download item state: {}", e);
  download->SetError(err);
  download->SetFIFORank(-1);
  if (auto e = progressManager_->UpdateDownloadError(id, err))
    logger_->Warningf("failed to update db download error: {}", e);
  download->SetState(State::kError);
  if (auto e = progressManager_->UpdateDownloadState(id, State::kError))
    logger_->Warningf("failed to update db download state: {}", e);
  download->ZeroCurrentSpeed();
  download->ClearTemporaryProgress();
  resumeThrottler_.ClearEvent(id);
  progressManager_->AsyncRemoveDownloadFIFORank(id);
}

// Settles the download when no file is left, under the guard the caller holds. With an item in
// error neither case below applies, and the state set by processFileError stands.
void VuskDownloader::finishRun(downloadRun& run) {
  const transfer::DownloadPtr& download = run.download;
  const std::string id = download->ID();
  // Has to be asked before the paused case, whose states include these: a fully complete download
  // would match there too.
  if (download->CheckItemStates({State::kComplete, State::kSkip})) {
    // This and the later steps only log their failures; none of them keeps the download from being
    // complete.
    if (auto e = progressManager_->VerifyDownloadHashes(download))
      logger_->Warningf("failed to verify download hashes: {}", e);
    logger_->Infof("Download {} changing state to complete", id);
    download->SetState(State::kComplete);
    if (auto e = progressManager_->UpdateDownloadState(id, State::kComplete))
      logger_->Warningf("failed to update db download state: {}", e);
    if (auto e = NotifyLinkDownloaded(run.ctx, download->LinkID(), download->LinkSecret(), download->LinkPassword()))
      logger_->Warningf("failed to notify link downloaded: {}", e);
    if (download->Source() == automations::kSourcePortalDownload) {
      if (auto e = DeleteAutomatedPortalDownloadLink(run.ctx, download))
        logger_->Warningf("failed to delete automated portal download package link: {}", e);
    } else if (download->Source() == automations::kSourceAllPortalsDownload) {
      if (auto e = DeleteAutomatedAllPortalsDownloadLink(run.ctx, download))
        logger_->Warningf("failed to delete automated all portals download package link: {}", e);
    }
    const base::Time end = base::Time::Now();
    // The same time value goes to memory and to the store, so the two agree.
    download->SetEnd(end);
    if (auto e = progressManager_->UpdateDownloadEnd(id, end))
      logger_->Warningf("failed to update db download end time: {}", e);
    download->ZeroCurrentSpeed();
    progressManager_->AsyncRemoveDownloadFIFORank(id);
    return;
  }
  // Reached with at least one item not finished: two complete items and a paused one make the
  // download paused, ready to be resumed.
  if (download->CheckItemStates({State::kPaused, State::kComplete, State::kSkip})) {
    logger_->Infof("Download {} changing state to paused", id);
    download->ZeroCurrentSpeed();
    download->SetState(State::kPaused);
    if (auto e = progressManager_->UpdateDownloadState(id, State::kPaused))
      logger_->Warningf("failed to update db download state: {}", e);
    resumeThrottler_.ClearEvent(id);
    progressManager_->AsyncSendFIFORecalculateConcurrentDownloadsEvent();
  }
}

}  // namespace vusk::downloader
