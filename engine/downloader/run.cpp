// The run of one download: the start checks, the queueing of its files and the collection of
// their results, and the end state of the whole download.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "engine/automations/contract/sources.h"
#include "engine/downloader/downloader.h"
#include "engine/downloader/errors.h"
#include "engine/downloader/manifest.h"
#include "engine/downloader/paths.h"
#include "engine/transfer/state.h"
#include "net/work/errors.h"
#include "pkg/base/channel.h"
#include "pkg/base/uuid.h"
#include "pkg/disk/mounts.h"
#include "pkg/files/beneath.h"
#include "pkg/files/path.h"

namespace vusk::downloader {

namespace {

using transfer::State;

constexpr size_t kFileSlots = 100;
constexpr size_t kBatchSize = 100;
constexpr int kCompleteFileAttempts = 5;
constexpr auto kCompleteFileWait = std::chrono::seconds(1);

// A store failure that stops the start of a run: the write's text after prefix, its code.
errors::ErrorPtr storeFailure(std::string_view prefix, const errors::ErrorPtr& e) {
  return errors::New(fmt::format("{}{}", prefix, e->Message()), e->Code());
}

// What a failed write of a state change is called in the engine's messages.
std::string changeWhat(transfer::ChangeStep step) { return transfer::ChangeWhat(step, "download"); }

// Neither transferring in a run nor in need of one (complete, skipped).
bool startable(State state) {
  return state != State::kTransferring && state != State::kComplete && state != State::kSkip;
}

// Nothing at path, a link not followed; its folder may not be made yet.
bool nameFree(const std::string& path) {
  struct stat st {};
  return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
         (errno == ENOENT || errno == ENOTDIR);
}

bool cancelled(const errors::ErrorPtr& err) {
  return err == errors::ErrContextCancelled || err == work::ErrJobCancelled;
}

}  // namespace

struct VuskDownloader::downloadRun {
  transfer::DownloadPtr download;
  std::set<std::string> filter;
  std::string ctxKey = base::NewUUID();
  base::Context ctx{};
  std::shared_ptr<progress::EventQueue> progressQueue{};
  std::shared_ptr<chunks::Tracker> tracker = std::make_shared<chunks::Tracker>();
  base::Channel<int> slots{kFileSlots};  // one entry per file in flight
  errors::ErrorPtr failedAlone{};        // the first file that failed alone; under the download's state lock
  // Last, so it is destroyed first: its tasks end before what they use goes.
  transfer::FileTasks files;

  bool admits(const transfer::ItemPtr& item) const { return filter.empty() || filter.count(item->ID()) > 0; }
};

errors::ErrorPtr VuskDownloader::Download(const transfer::DownloadPtr& download,
                                          const std::vector<std::string>& itemIDs,
                                          std::optional<uint64_t> ticket) {
  const std::string id = download->ID();
  const uint64_t stopsSeen = ticket ? *ticket : StartTicket(id);
  // As for uploads, a start inside the window waits for its end, and a pause or a delete
  // (CancelDownload) drops it: a resume right after a pause is never lost.
  if (itemIDs.empty() && !deferredStarts_.Await(rootCtx_, id, resumeBackoff_, logger_)) return nullptr;
  const std::set<std::string> filter(itemIDs.begin(), itemIDs.end());
  auto admitted = [&](const transfer::ItemPtr& item) {
    return filter.empty() || filter.count(item->ID()) > 0;
  };

  uint64_t needed = 0;
  {
    transfer::StateGuard downloadLock = download->GuardState();
    if (download->State() == State::kError) {
      logger_->Infof("Clearing error state from download {}", id);
      std::vector<transfer::StateGuard> itemLocks;
      std::vector<transfer::ItemPtr> stopped;
      for (const auto& item : download->Items()) {
        if (!admitted(item)) continue;
        itemLocks.push_back(item->GuardState());
        if (item->State() == State::kError || item->State() == State::kTransferring) stopped.push_back(item);
      }
      if (auto f = transfer::ClearError(*progressManager_, *download, stopped))
        return storeFailure(changeWhat(f.step), f.err);
      itemLocks.clear();
      progressManager_->AsyncAddDownloadFIFORank(id);
    } else if (download->State() == State::kComplete) {
      return ErrDownloadComplete;
    }
    if (download->Items().empty()) return nullptr;
    if (auto err = checkInProgressFiles(download, admitted, needed)) {
      downloadLock.Unlock();
      // After the lock: the registry's rank task takes state locks itself.
      if (err->Code() == errors::kCodeInProgressFileNotFound) {
        resumeThrottler_.ClearEvent(id);
        progressManager_->RemoveDownloadFIFORank(id);
      }
      return err;
    }
  }

  // A failed query skips the check.
  if (auto [avail, vfsErr] = disk::FreeSpace(download->DstFolder()); !vfsErr) {
    if (avail < needed) {
      auto err = errors::New(
          fmt::format("insufficient disk space for package. Free: {}, needed: {}", avail, download->Size()),
          errors::kCodeNoSpace);
      {
        transfer::StateGuard downloadLock = download->GuardState();
        if (auto e = failStart(download, nullptr, err)) return e;
      }
      resumeThrottler_.ClearEvent(id);
      progressManager_->RemoveDownloadFIFORank(id);
      return err;
    }
  }
  return run(download, filter, stopsSeen);
}

errors::ErrorPtr VuskDownloader::checkInProgressFiles(
    const transfer::DownloadPtr& download, const std::function<bool(const transfer::ItemPtr&)>& admitted,
    uint64_t& needed) {
  for (const auto& item : download->Items()) {
    if (!admitted(item)) continue;
    transfer::StateGuard itemLock = item->GuardState();
    if (item->State() == State::kComplete) restoreLostMove(download, item);
    if (item->State() != State::kPaused) continue;
    auto count = [&] {
      needed += static_cast<uint64_t>(std::max<int64_t>(item->Size() - item->TotalProgress(), 0));
    };
    const std::string path = item->Path();
    // A small file's pieces are stored with its completion, so a file with nothing stored may
    // still have been moved to its final name by a completion that stopped before its commit.
    const bool saved = item->TotalProgress() > 0;
    if (!saved && (path.empty() || item->FileKind() == transfer::kFileKindDirectory)) {
      count();
      continue;
    }
    // Looked up below the destination folder only: a folder of the download swapped for a link
    // must not make somebody else's file count as this one.
    constexpr unsigned kFacts = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;
    auto [root, rootErr] = transfer::OpenDownloadFolder(*download);
    struct statx st {};
    base::FailurePtr statErr = rootErr ? rootErr : root->Stat(path, st, kFacts);
    if (!statErr || (!saved && files::ErrnoOf(statErr) != ENOENT)) {
      count();
      continue;
    }
    if (files::ErrnoOf(statErr) != ENOENT) {
      auto err =
          errors::New(fmt::format("In progress file {} cannot be reached inside the download folder {}: {}",
                                  path, download->DstFolder(), statErr->Message()),
                      errors::kCodeInProgressFileNotFound);
      if (auto e = failStart(download, item, err)) return e;
      return err;
    }
    // The file may have been finished and renamed by a run that stopped before recording it:
    // to its final name or, that one taken, to the next free numbered name. The names in use
    // from the final one on are looked at, as many as the move tries.
    const std::string candidate = transfer::FinalPath(path, recordedFinalName(item).value_or(""));
    const size_t slash = candidate.rfind('/') + 1;
    std::optional<std::string> renamed;
    bool taken = false;
    for (int i = 0; !rootErr && !renamed && i <= transfer::kMaxFreeNames; ++i) {
      const std::string at =
          i == 0 ? candidate : candidate.substr(0, slash) + files::NumberedName(candidate.substr(slash), i);
      if (root->Stat(at, st, kFacts)) break;
      taken = true;
      if (madeForItem(item, st)) renamed = at;
    }
    if (taken) {
      if (renamed) {
        logger_->Warningf("in progress file has already been renamed; path has been updated to {}", *renamed);
        // Stored too: the completion moves nothing then, and a later start looks here first.
        if (auto e = progressManager_->UpdateTransferItemPath(item->ID(), *renamed))
          return storeFailure("failed to update db download item path: ", e);
        item->SetPath(*renamed);
      } else {
        // Somebody else's file has the name: it is never written into. The file starts again
        // and takes the next free name.
        logger_->Warningf("in progress file {} is gone and {} is not this download's; downloading it again",
                          path, candidate);
        if (auto e = restartItemFile(download, item)) return e;
      }
      count();
      continue;
    }
    // Nothing of it was stored, so nothing is lost: it starts again under a name of its own.
    if (!saved) {
      if (auto e = restartItemFile(download, item)) return e;
      count();
      continue;
    }
    auto err =
        errors::New(fmt::format("In progress file {} not found", path), errors::kCodeInProgressFileNotFound);
    if (auto e = failStart(download, item, err)) return e;
    return err;
  }
  return nullptr;
}

void VuskDownloader::restoreLostMove(const transfer::DownloadPtr& download, const transfer::ItemPtr& item) {
  const std::string path = item->Path();
  if (item->FileKind() == transfer::kFileKindDirectory || path.empty()) return;
  constexpr unsigned kFacts = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;
  auto [root, rootErr] = transfer::OpenDownloadFolder(*download);
  struct statx st {};
  if (rootErr || files::ErrnoOf(root->Stat(path, st, kFacts)) != ENOENT) return;
  // Where its temporary file was made: the reserved path, or the final name's temporary name
  // (a store written before reservations were kept).
  const size_t slash = path.rfind('/') + 1;
  std::vector<std::string> candidates;
  if (auto reserved = reservationOf(item)) candidates.push_back(reserved->path);
  candidates.push_back(path.substr(0, slash) + temporaryName(path.substr(slash)));
  for (const std::string& tmp : candidates) {
    // Only the file this download made, whole: a user's file there is never taken.
    if (tmp == path || root->Stat(tmp, st, kFacts) || !madeForItem(item, st)) continue;
    if (auto e = transfer::MoveToFinalName(*root, tmp, path)) {
      logger_->Warningf("failed to move complete file {} to its final name {}: {}", tmp, path, e);
    } else {
      logger_->Warningf("complete file {} had lost its move; moved to its final name {}", tmp, path);
    }
    return;
  }
}

bool VuskDownloader::madeForItem(const transfer::ItemPtr& item, const struct statx& st) {
  // Only a finished file is renamed, so it has the item's size.
  if (!S_ISREG(st.stx_mode) || st.stx_size != static_cast<uint64_t>(item->Size())) return false;
  const auto recorded = recordedIdentity(item);
  const fileIdentity found = identityOf(st);
  // Without a birth time on both sides, somebody's new file given the freed inode of the
  // removed temporary file looks like it: only the temporary file itself is trusted then.
  return recorded && recorded->born && found.born && sameFile(*recorded, found);
}

void VuskDownloader::rememberMadeFile(const std::string& itemID, madeFile made) {
  std::lock_guard lk(mu_);
  madeFiles_[itemID] = std::move(made);
}

void VuskDownloader::forgetMadeFile(const std::string& itemID) {
  std::lock_guard lk(mu_);
  madeFiles_.erase(itemID);
}

std::optional<VuskDownloader::madeFile> VuskDownloader::madeFileOf(const std::string& itemID) {
  std::lock_guard lk(mu_);
  auto it = madeFiles_.find(itemID);
  if (it == madeFiles_.end()) return std::nullopt;
  return it->second;
}

std::optional<fileIdentity> VuskDownloader::recordedIdentity(const transfer::ItemPtr& item) {
  if (auto made = madeFileOf(item->ID())) return made->identity;
  // In its reserving entry; a store of an earlier agent holds it in a row of its own.
  if (auto [data, err] = progressManager_->LoadTransferItemMetadata(item->ID(), kReservingEntry); !err) {
    const std::string_view entry(reinterpret_cast<const char*>(data.data()), data.size());
    if (const size_t nul = entry.find('\0'); nul != std::string_view::npos)
      return parseIdentity(entry.substr(nul + 1));
  }
  auto [data, err] = progressManager_->LoadTransferItemMetadata(item->ID(), kFileIdentityEntry);
  if (err) return std::nullopt;
  return parseIdentity(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<std::string> VuskDownloader::recordedFinalName(const transfer::ItemPtr& item) {
  if (auto made = madeFileOf(item->ID())) return made->finalName;
  auto [data, err] = progressManager_->LoadTransferItemMetadata(item->ID(), kFinalNameEntry);
  if (err || data.empty()) return std::nullopt;
  return std::string(data.begin(), data.end());
}

errors::ErrorPtr VuskDownloader::restartItemFile(const transfer::DownloadPtr& download,
                                                 const transfer::ItemPtr& item) {
  forgetMadeFile(item->ID());
  download->ClearTemporaryItemProgress(item->ID());
  if (const int64_t size = item->Size(); size > 0) {
    const chunks::Chunk whole{0, size - 1};
    errors::Ignore(download->RemoveProgress(item->ID(), whole), "fails only for an item not in the download");
    if (auto e = progressManager_->ClearTransferItemChunk(item->ID(), whole))
      return storeFailure("failed to clear download chunk progress: ", e);
    if (auto e = progressManager_->UpdateDownloadProgress(download->ID(), download->TotalSavedProgress()))
      return storeFailure("failed to update download progress: ", e);
  }
  if (auto e = progressManager_->UpdateTransferItemPath(item->ID(), ""))
    return storeFailure("failed to update db download item path: ", e);
  item->SetPath("");
  return nullptr;
}

errors::ErrorPtr VuskDownloader::failStart(const transfer::DownloadPtr& download,
                                           const transfer::ItemPtr& item, const errors::ErrorPtr& err) {
  if (auto f = transfer::FailItem(*progressManager_, *download, item.get(), err)) {
    return storeFailure(changeWhat(f.step), f.err);
  }
  return nullptr;
}

errors::ErrorPtr VuskDownloader::run(const transfer::DownloadPtr& download,
                                     const std::set<std::string>& filter, uint64_t stopsSeen) {
  const std::string id = download->ID();
  downloadRun run{.download = download, .filter = filter, .files = transfer::FileTasks(fileTasks_)};
  run.ctx = ctxManager_->StartTransferContext(id, run.ctxKey, stopsSeen);
  run.progressQueue = progressQueueManager_->GetOrCreateQueue(id);
  if (auto e = blueprintManager_->AddDownload(download))
    logger_->Debugf("failed to add download {} to blueprint manager: {}", id, e);

  queueFiles(run);
  errors::ErrorPtr result = endRun(run);
  ctxManager_->CancelTransferContext(id, run.ctxKey);
  blueprintManager_->RemoveDownload(download);
  if (auto e = progressQueueManager_->UnregisterQueue(id)) logger_->Debugf("{}", e);
  return result;
}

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

bool VuskDownloader::eligible(downloadRun& run, const transfer::ItemPtr& item) {
  if (downloadCheck(run) || !run.admits(item)) return false;
  if (auto [found, err] = run.download->Item(item->ID()); err) return false;
  transfer::StateGuard downloadLock = run.download->GuardState();
  transfer::StateGuard itemLock = item->GuardState();
  return startable(item->State());
}

void VuskDownloader::queueFiles(downloadRun& run) {
  const std::string id = run.download->ID();
  std::vector<transfer::ItemPtr> batch;
  for (const auto& item : run.download->Items()) {
    if (auto e = downloadCheck(run)) {
      logger_->Debugf("exiting queueFiles early due to download error: {}", e);
      return;
    }
    if (!eligible(run, item)) continue;
    batch.push_back(item);
    if (item->FileKind() == transfer::kFileKindFile) {
      if (auto e = blueprintManager_->AddItem(run.download, item))
        logger_->Debugf("blueprintManager.AddItem failed for download {}: {}", id, e);
    }
    if (batch.size() < kBatchSize) continue;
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
  if (auto e = blueprintManager_->FetchPendingFiles(run.ctx, run.download);
      e && e != errors::ErrContextCancelled)
    logger_->Debugf("last blueprintManager.FetchPendingFiles failed for download {}: {}", id, e);
  if (auto e = queueItems(run, batch); e && e != errors::ErrContextCancelled)
    logger_->Debugf("last queueItems failed for download {}: {}", id, e);
}

errors::ErrorPtr VuskDownloader::queueItems(downloadRun& run, const std::vector<transfer::ItemPtr>& batch) {
  size_t next = 0;
  while (next < batch.size()) {
    // The first file waits for a slot; those behind it join while slots are free, so their
    // starts are stored as one write.
    std::vector<transfer::ItemPtr> group;
    errors::ErrorPtr stopped;
    for (; next < batch.size(); ++next) {
      const transfer::ItemPtr& item = batch[next];
      if ((stopped = downloadCheck(run))) break;
      if (group.empty() ? !run.slots.Send(run.ctx, 0) : !run.slots.TrySend(0)) {
        if (group.empty())
          stopped = errors::New(run.ctx.Err() ? run.ctx.Err() : base::Canceled(), errors::kCodeNoFileSlot);
        break;
      }
      if (!eligible(run, item)) {
        (void)run.slots.TryRecv();
        continue;
      }
      group.push_back(item);
    }
    startItems(run, group);
    if (stopped) return stopped;
  }
  return nullptr;
}

void VuskDownloader::startItems(downloadRun& run, const std::vector<transfer::ItemPtr>& group) {
  if (group.empty()) return;
  const std::string id = run.download->ID();
  auto giveBack = [&run] { (void)run.slots.TryRecv(); };
  std::vector<std::pair<transfer::ItemPtr, base::Context>> started;
  std::map<std::string, plannedName> planned;  // by item: the temporary path reserved with its start
  {
    transfer::StateGuard downloadLock = run.download->GuardState();
    std::vector<transfer::StateGuard> itemLocks;
    std::vector<transfer::ItemPtr> starting;
    for (const transfer::ItemPtr& item : group) {
      transfer::StateGuard itemLock = item->GuardState();
      // Checked with the locks released since: an overlapping run of the download may have
      // taken the file, and two tasks would write one temporary file.
      if (!startable(item->State())) {
        giveBack();
        continue;
      }
      if (run.download->State() != State::kTransferring) {
        logger_->Infof("Download {} changing state to transferring", id);
        if (auto f = transfer::SetState(*progressManager_, *run.download, State::kTransferring))
          logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      }
      auto [ctx, ctxErr] = ctxManager_->CreateTransferItemContext(id, run.ctxKey, item->ID());
      if (ctxErr) {
        if (!run.ctx.Done()) logger_->Warningf("failed to create transfer item context: {}", ctxErr);
        giveBack();
        continue;
      }
      started.emplace_back(item, ctx);
      starting.push_back(item);
      itemLocks.push_back(std::move(itemLock));
    }
    // A failed item queued again loses its error in the store too, or a restart brings it back.
    // The new files' reservations are durable with it, before any file task makes its file.
    std::map<std::string, transfer::NamedBlobs> entries;
    planned = planReservations(*run.download, starting, entries);
    if (auto f = transfer::SetItemStates(*progressManager_, *run.download, starting, State::kTransferring,
                                         true, std::move(entries))) {
      logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      planned.clear();
    }
  }
  for (const auto& [item, itemCtx] : started) {
    progressManager_->SendFIFORecalculateConcurrentDownloadsEvent();
    std::optional<plannedName> plan;
    if (auto it = planned.find(item->ID()); it != planned.end()) plan = std::move(it->second);
    run.files.Go([this, &run, item = item, itemCtx = itemCtx, plan = std::move(plan)] {
      heldPieces held;
      errors::ErrorPtr err =
          downloadFile(itemCtx, run.download, item, run.progressQueue, run.tracker, &held, plan);
      if (err) {
        settleFile(run, item, err, held);
        (void)run.slots.TryRecv();
        return;
      }
      // The bytes are written and checked: this task's slot goes to the next file once the flush
      // stage has a place, and the flush, the move and the record run here in that place.
      flushStage_.Enter([&run] { (void)run.slots.TryRecv(); }, [&] { settleFile(run, item, nullptr, held); });
    });
  }
}

std::map<std::string, VuskDownloader::plannedName> VuskDownloader::planReservations(
    const transfer::Download& download, const std::vector<transfer::ItemPtr>& items,
    std::map<std::string, transfer::NamedBlobs>& entries) {
  std::vector<transfer::ItemPtr> fresh;
  std::vector<std::string> ids;
  for (const transfer::ItemPtr& item : items) {
    if (!item->Path().empty() || item->FileKind() == transfer::kFileKindDirectory) continue;
    fresh.push_back(item);
    ids.push_back(item->ID());
  }
  if (fresh.empty()) return {};
  // A failed read plans nothing: each file task reserves its name as before.
  auto [earlier, err] = progressManager_->TransferItemsWithMetadata(ids, kReservingEntry);
  if (err) return {};
  std::map<std::string, plannedName> planned;
  const base::Time now = clock_->WallNow();
  for (const transfer::ItemPtr& item : fresh) {
    const std::string& id = item->ID();
    if (earlier.count(id) > 0) continue;
    auto [paths, pathErr] = firstItemPaths(download, *item);
    if (pathErr) continue;  // the file task fails it with its own error
    // An entry never names a file that is there: a later run could take it for its own. A name
    // taken (or that cannot be looked at) is left to the file task's search for a free one.
    if (!nameFree(paths.final) || !nameFree(paths.temporary)) continue;
    std::vector<uint8_t> entry = reservingEntry(now, paths.temporary);
    entries[id] = {{kReservingEntry, entry}};
    planned.emplace(id, plannedName{.path = std::move(paths.temporary), .entry = std::move(entry)});
  }
  return planned;
}

errors::ErrorPtr VuskDownloader::endRun(downloadRun& run) {
  const transfer::DownloadPtr& download = run.download;
  const std::string id = download->ID();
  // A run context that ends while files run cancels the download's contexts once more, so files
  // started after the cancellation stop too.
  // A file in the flush stage is still its task's.
  run.files.Wait(run.ctx, [&] { ctxManager_->CancelAllTransferContexts(id); });
  bool complete = false;
  {
    transfer::StateGuard downloadLock = download->GuardState();
    complete = finishRun(run);
  }
  if (complete) notifyComplete(run);
  return download->Error();
}

namespace {

// Whether the item is still the download's: a cancelled item leaves it, and then nothing of
// its file's end is to be recorded.
bool stillHeld(const transfer::DownloadPtr& download, const transfer::ItemPtr& item) {
  auto [found, err] = download->Item(item->ID());
  return !err && found == item;
}

}  // namespace

errors::ErrorPtr VuskDownloader::completeFile(downloadRun& run, const transfer::ItemPtr& item,
                                              const std::vector<chunks::Chunk>& held) {
  const transfer::DownloadPtr& download = run.download;
  errors::ErrorPtr last;
  const std::string finalName = recordedFinalName(item).value_or("");  // read before the locks
  const transfer::FileCheck check = [recorded = recordedIdentity(item)](const std::string& path,
                                                                        const struct statx& st) {
    return checkItemFile(path, st, recorded);
  };
  for (int attempt = 1;; ++attempt) {
    {
      // The item's lock alone: with the download's held through the store job as well, the
      // download's files would finish one commit at a time instead of sharing the writer's
      // batches.
      transfer::StateGuard itemLock = item->GuardState();
      if (!stillHeld(download, item)) return nullptr;
      const State state = item->State();
      if (state != State::kTransferring) {
        if (state != State::kIdle) {
          logger_->Warningf("invalid item state ({}) for item {}; should be transferring",
                            transfer::String(state), item->Path());
        }
        return nullptr;
      }
      if (!(last = progressManager_->UpdateDownloadCompleteFile(download, item, finalName, check, held)))
        return nullptr;
    }
    if (attempt >= kCompleteFileAttempts) break;
    // Waited with no lock held: a pause or the progress monitor must not wait for the disk.
    if (!clock_->SleepFor(run.ctx, kCompleteFileWait * attempt)) return errors::ErrContextCancelled;
  }
  return errors::New(fmt::format("failed to update db download item completion: {}", last->Message()),
                     errors::kCodeCompleteFileNotSaved);
}

void VuskDownloader::settleFile(downloadRun& run, const transfer::ItemPtr& item, errors::ErrorPtr err,
                                const heldPieces& held) {
  finishFileResult(run, item, std::move(err), held);
  forgetMadeFile(item->ID());
  blueprintManager_->RemoveItem(run.download, item->FileID());
}

void VuskDownloader::storeHeld(downloadRun& run, const transfer::ItemPtr& item,
                               const std::vector<chunks::Chunk>& held) {
  if (!stillHeld(run.download, item)) return;
  for (const auto& c : held) {
    if (auto e = run.download->AddProgress(item->ID(), c)) return;
  }
  if (auto e = progressManager_->SaveDownloadChunkCompletion(run.download->ID(), item->ID(), held, held,
                                                             run.download->TotalSavedProgress())) {
    logger_->Warningf("failed to save download chunk completion: {}", e);
  }
}

void VuskDownloader::finishFileResult(downloadRun& run, const transfer::ItemPtr& item, errors::ErrorPtr err,
                                      const heldPieces& held) {
  const transfer::DownloadPtr& download = run.download;
  const std::string id = download->ID();
  // Held pieces are stored as verified only once a flush holds them: with the completion's
  // record, or on their own when the file does not complete.
  if (!err && !held.pieces.empty()) err = flushFile(held.path, held.open);
  if (!err) {
    err = completeFile(run, item, held.pieces);
    // Checked and flushed pieces of a file that did not complete are kept, as any file's are.
    if (!held.pieces.empty() && (err || item->State() != State::kComplete)) storeHeld(run, item, held.pieces);
    if (!err) return;
  }

  // A refused read: the backend says whether the file is flagged, asked with no lock held.
  std::optional<errors::Result<client::records::File>> flagged;
  if (!cancelled(err) && err->Code() == errors::kCodeForbidden) {
    flagged = GetPackageFile(run.ctx, item->FileID(), download->PackageID(), download->PackageToken());
    // A pause during the check is a pause, not the file's failure.
    if (flagged->err && run.ctx.Done()) err = errors::ErrContextCancelled;
  }

  transfer::StateGuard downloadLock = download->GuardState();
  transfer::StateGuard itemLock = item->GuardState();
  if (!stillHeld(download, item)) return;
  if (cancelled(err)) {
    ctxManager_->CancelTransferItemContext(id, item->ID());
    const State now = item->State();
    if (now == State::kTransferring) {
      if (auto f = transfer::SetItemState(*progressManager_, *item, State::kPaused))
        logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      download->ClearTemporaryItemProgress(item->ID());
    } else if (now != State::kIdle) {
      logger_->Warningf("invalid item state during download file result: {}", transfer::String(now));
    }
    return;
  }
  if (flagged) {
    const auto& [file, fileErr] = *flagged;
    if (fileErr) {
      processFileError(
          download, item,
          errors::New(fmt::format("failed to get package file for malware check: {}", fileErr->Message()),
                      fileErr->Code()));
      return;
    }
    if (file.VirusDetected.value_or(false)) {
      ctxManager_->CancelTransferItemContext(id, item->ID());
      // Nothing will finish or clean up the flagged file's partial bytes once its item is gone.
      if (const std::string path = item->Path(); path.ends_with(".tmp")) {
        auto [root, err] = transfer::OpenDownloadFolder(*download);
        if (!err) err = root->Unlink(path);
        if (err && files::ErrnoOf(err) != ENOENT)
          logger_->Warningf("failed to remove temporary file {}: {}", path, err);
      }
      if (auto e = progressManager_->DeleteTransferItem(id, item->ID()))
        logger_->Warningf("failed to delete transfer item: {}", e);
      if (auto e = progressManager_->UpdateDownloadSize(id, download->Size()))
        logger_->Warningf("failed to update db download size: {}", e);
      return;
    }
  }
  // A name or a folder of this file alone that cannot be made stops no other file: they finish
  // under their final names instead of being left as temporary files.
  if ((err->Code() == errors::kCodeCreateTmp || err->Code() == errors::kCodeCreateDir) &&
      !base::Is(err, ErrManifestHashCount())) {
    failItemAlone(run, item, err);
    return;
  }
  processFileError(download, item, err);
}

void VuskDownloader::failItemAlone(downloadRun& run, const transfer::ItemPtr& item,
                                   const errors::ErrorPtr& err) {
  const transfer::DownloadPtr& download = run.download;
  if (!run.failedAlone) run.failedAlone = err;
  if (auto f = transfer::FailItemAlone(*progressManager_, *download, *item, err))
    logger_->Warningf("{}{}", changeWhat(f.step), f.err);
  download->ClearTemporaryItemProgress(item->ID());
}

void VuskDownloader::processFileError(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                                      const errors::ErrorPtr& err) {
  const std::string id = download->ID();
  ctxManager_->CancelAllTransferContexts(id);
  if (auto f = transfer::FailItem(*progressManager_, *download, item.get(), err)) {
    logger_->Warningf("{}{}", changeWhat(f.step), f.err);
  }
  download->ZeroCurrentSpeed();
  download->ClearTemporaryProgress();
  resumeThrottler_.ClearEvent(id);
  progressManager_->AsyncRemoveDownloadFIFORank(id);
}

bool VuskDownloader::finishRun(downloadRun& run) {
  const transfer::DownloadPtr& download = run.download;
  const std::string id = download->ID();
  if (download->CheckItemStates({State::kComplete, State::kSkip})) {
    // Overlapping runs of one download may both end with every file done: the first of them
    // completes it and tells the backend, the later one leaves it as it is.
    if (download->State() == State::kComplete) return false;
    if (auto e = progressManager_->VerifyDownloadHashes(download))
      logger_->Warningf("failed to verify download hashes: {}", e);
    logger_->Infof("Download {} changing state to complete", id);
    if (auto f = transfer::SetState(*progressManager_, *download, State::kComplete))
      logger_->Warningf("{}{}", changeWhat(f.step), f.err);
    const base::Time end = clock_->WallNow();
    download->SetEnd(end);
    if (auto e = progressManager_->UpdateDownloadEnd(id, end))
      logger_->Warningf("failed to update db download end time: {}", e);
    download->ZeroCurrentSpeed();
    progressManager_->AsyncRemoveDownloadFIFORank(id);
    return true;
  }
  // A file of this run that failed alone: once nothing runs any more the download takes its error.
  if (run.failedAlone && download->State() != State::kError &&
      download->CheckItemStates({State::kError, State::kPaused, State::kComplete, State::kSkip})) {
    if (auto f = transfer::FailItem(*progressManager_, *download, nullptr, run.failedAlone)) {
      logger_->Warningf("{}{}", changeWhat(f.step), f.err);
    }
    download->ZeroCurrentSpeed();
    resumeThrottler_.ClearEvent(id);
    progressManager_->AsyncRemoveDownloadFIFORank(id);
    return false;
  }
  if (download->CheckItemStates({State::kPaused, State::kComplete, State::kSkip})) {
    logger_->Infof("Download {} changing state to paused", id);
    download->ZeroCurrentSpeed();
    if (auto f = transfer::SetState(*progressManager_, *download, State::kPaused))
      logger_->Warningf("{}{}", changeWhat(f.step), f.err);
    resumeThrottler_.ClearEvent(id);
    progressManager_->AsyncSendFIFORecalculateConcurrentDownloadsEvent();
  }
  return false;
}

void VuskDownloader::notifyComplete(downloadRun& run) {
  const transfer::DownloadPtr& download = run.download;
  if (auto e =
          NotifyLinkDownloaded(run.ctx, download->LinkID(), download->LinkSecret(), download->LinkPassword()))
    logger_->Warningf("failed to notify link downloaded: {}", e);
  if (download->Source() == automations::kSourcePortalDownload) {
    if (auto e = DeleteAutomatedLink(run.ctx, download, "portal download automation"))
      logger_->Warningf("failed to delete automated portal download package link: {}", e);
  } else if (download->Source() == automations::kSourceAllPortalsDownload) {
    if (auto e = DeleteAutomatedLink(run.ctx, download, "all portals download automation"))
      logger_->Warningf("failed to delete automated all portals download package link: {}", e);
  }
}

}  // namespace vusk::downloader
