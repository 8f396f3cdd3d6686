#include <sys/stat.h>

#include "engine/uploader/registration.h"
#include "engine/uploader/run_helpers.h"
#include "engine/uploader/uploader.h"
#include "net/work/errors.h"
#include "pkg/base/uuid.h"

namespace vusk::uploader {

namespace {

using namespace std::chrono_literals;
using transfer::State;

constexpr size_t kMaxFilesInFlight = 100;

bool Missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0;
}

}  // namespace

// What a run and its file tasks share.
struct VuskUploader::uploadRun {
  base::Context ctx{};
  std::string key{};
  transfer::UploadPtr upload{};
  std::set<std::string> selected{};  // empty: every item
  std::shared_ptr<progress::EventQueue> progressQueue{};
  std::shared_ptr<chunks::Tracker> tracker{};
  // One token per file in flight.
  base::Channel<char> slots{kMaxFilesInFlight};
  // Last, so it is destroyed first: its tasks end before what they use goes.
  transfer::FileTasks files;

  bool Selected(const transfer::Item& item) const { return selected.empty() || selected.contains(item.ID()); }
};

errors::ErrorPtr VuskUploader::Upload(const transfer::UploadPtr& upload,
                                      const std::vector<std::string>& itemIDs,
                                      std::optional<uint64_t> ticket) {
  const std::string id = upload->ID();
  const uint64_t stopsSeen = ticket ? *ticket : StartTicket(id);
  // A start inside the window waits for its end rather than being dropped: files added to a
  // running upload, or a resume right after a pause, would otherwise wait for a start that never
  // comes. A pause or a delete (CancelUpload) drops the waiting start; a run that winds down and
  // cancels the upload's contexts does not, as that follows a command given before.
  if (itemIDs.empty() && !deferredStarts_.Await(rootCtx_, id, resumeBackoff_, logger_)) return nullptr;
  std::set<std::string> selected(itemIDs.begin(), itemIDs.end());
  auto isSelected = [&](const transfer::Item& item) {
    return selected.empty() || selected.contains(item.ID());
  };
  std::vector<transfer::ItemPtr> items;
  {
    transfer::StateGuard guard = upload->GuardState();
    if (upload->State() == State::kError) {
      if (auto recorded = upload->Error(); recorded && errors::IsErrorUnretriable(recorded)) return recorded;
      logger_->Infof("Clearing error state from upload {}", id);
      std::vector<transfer::StateGuard> itemGuards;
      std::vector<transfer::ItemPtr> failed;
      for (const auto& item : upload->Items()) {
        if (!isSelected(*item)) continue;
        itemGuards.push_back(item->GuardState());
        if (item->State() == State::kError) failed.push_back(item);
      }
      if (auto f = transfer::ClearError(*progressManager_, *upload, failed)) {
        return withPrefix(changeWhat(f.step), f.err);
      }
      itemGuards.clear();
      progressManager_->AsyncAddUploadFIFORank(id);
    } else if (upload->State() == State::kComplete) {
      return errors::ErrUploadComplete;
    }
    items = upload->Items();
    if (items.empty()) {
      if (auto f =
              transfer::FailItem(*progressManager_, *upload, nullptr, errors::ErrUploadContainsNoItems)) {
        if (f.step != transfer::ChangeStep::kState) return withPrefix(changeWhat(f.step), f.err);
        logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      }
      upload->SetFIFORank(-1);
      resumeThrottler_.ClearEvent(id);
      progressManager_->AsyncRemoveUploadFIFORank(id);
      return nullptr;
    }
  }

  uploadRun run{.key = base::NewUUID(),
                .upload = upload,
                .selected = std::move(selected),
                .progressQueue = progressQueueManager_->GetOrCreateQueue(id),
                .tracker = std::make_shared<chunks::Tracker>(),
                .files = transfer::FileTasks(fileTasks_)};
  run.ctx = ctxManager_->StartTransferContext(id, run.key, stopsSeen);
  // The check ends before the queueing starts, so a missing file is always reported as missing
  // and never first met by its file task.
  checkFilesExist(run, items);
  queueFiles(run);
  errors::ErrorPtr result = endRun(run.ctx, upload, run.files);
  ctxManager_->CancelTransferContext(id, run.key);
  if (auto err = progressQueueManager_->UnregisterQueue(id)) {
    logger_->Debugf("failed to release progress queue of upload {}: {}", id, err);
  }
  return result;
}

void VuskUploader::checkFilesExist(const uploadRun& run, const std::vector<transfer::ItemPtr>& items) {
  const transfer::UploadPtr& upload = run.upload;
  const std::string uploadID = upload->ID();
  for (const auto& item : items) {
    if (run.ctx.Done()) return;
    if (!run.Selected(*item)) continue;
    transfer::StateGuard uploadGuard = upload->GuardState();
    transfer::StateGuard itemGuard = item->GuardState();
    if (item->State() != State::kPaused || !Missing(item->Path())) continue;

    auto missing = errors::New(fmt::format("transfer item {} not found on disk", item->Path()),
                               errors::kCodeFileMissing);
    if (auto f = transfer::FailItem(*progressManager_, *upload, item.get(), missing)) {
      logger_->Warningf("{}{}", changeWhat(f.step), f.err);
    }
    itemGuard.Unlock();
    uploadGuard.Unlock();
    resumeThrottler_.ClearEvent(uploadID);
    progressManager_->RemoveUploadFIFORank(uploadID);
    ctxManager_->CancelAllTransferContexts(uploadID);
    return;
  }
}

void VuskUploader::queueFiles(uploadRun& run) {
  const transfer::UploadPtr& upload = run.upload;
  auto release = [&run] { run.slots.TryRecv(); };
  const std::vector<transfer::ItemPtr> items = upload->Items();
  size_t next = 0;
  bool stop = false;
  while (!stop && next < items.size()) {
    // The first file waits for a slot; those behind it join while slots are free, so their
    // starts are stored as one write.
    std::vector<transfer::ItemPtr> group;
    for (; next < items.size(); ++next) {
      const transfer::ItemPtr& item = items[next];
      if (run.ctx.Done()) {
        stop = true;
        break;
      }
      if (group.empty() ? !run.slots.Send(run.ctx, 0) : !run.slots.TrySend(0)) {
        stop = group.empty();
        break;
      }
      if (State s = transfer::LockedState(*upload); s == State::kError || s == State::kComplete) {
        release();
        stop = true;
        break;
      }
      if (!run.Selected(*item) || upload->Item(item->ID()).err) {
        release();
        continue;
      }
      if (item->FileKind() == transfer::kFileKindDirectory) {
        {
          transfer::StateGuard itemGuard = item->GuardState();
          if (auto f = transfer::SetItemState(*progressManager_, *item, State::kComplete)) {
            logger_->Warningf("{}{}", changeWhat(f.step), f.err);
          }
        }
        release();
        continue;
      }
      group.push_back(item);
    }
    startFiles(run, group);
  }
}

void VuskUploader::startFiles(uploadRun& run, const std::vector<transfer::ItemPtr>& group) {
  if (group.empty()) return;
  const transfer::UploadPtr& upload = run.upload;
  const std::string uploadID = upload->ID();
  auto release = [&run] { run.slots.TryRecv(); };
  std::vector<std::pair<transfer::ItemPtr, base::Context>> started;
  {
    transfer::StateGuard uploadGuard = upload->GuardState();
    std::vector<transfer::StateGuard> itemGuards;
    std::vector<transfer::ItemPtr> starting;
    for (const transfer::ItemPtr& item : group) {
      transfer::StateGuard itemGuard = item->GuardState();
      State state = item->State();
      if (state == State::kTransferring || state == State::kComplete || state == State::kSkip) {
        release();
        continue;
      }
      if (upload->State() != State::kTransferring) {
        logger_->Infof("Upload {} changing state to transferring", uploadID);
        if (auto f = transfer::SetState(*progressManager_, *upload, State::kTransferring)) {
          logger_->Warningf("{}{}", changeWhat(f.step), f.err);
        }
      }
      auto [itemCtx, ctxErr] = ctxManager_->CreateTransferItemContext(uploadID, run.key, item->ID());
      if (ctxErr) {
        if (!base::Is(run.ctx.Err(), base::Canceled())) {
          logger_->Warningf("failed to create transfer item context: {}", ctxErr);
        }
        release();
        continue;
      }
      started.emplace_back(item, itemCtx);
      starting.push_back(item);
      itemGuards.push_back(std::move(itemGuard));
    }
    // A failed item queued again loses its error in the store too, or a restart brings it back.
    if (auto f = transfer::SetItemStates(*progressManager_, *upload, starting, State::kTransferring, true)) {
      logger_->Warningf("{}{}", changeWhat(f.step), f.err);
    }
  }
  for (const auto& [item, itemCtx] : started) {
    progressManager_->SendFIFORecalculateConcurrentUploadsEvent();
    run.files.Go([this, &run, itemCtx = itemCtx, item = item, release] {
      settleFileResult(run.upload,
                       uploadFileResult(itemCtx, run.upload, item, run.progressQueue, run.tracker));
      release();
    });
  }
}

void VuskUploader::settleFileResult(const transfer::UploadPtr& upload, const fileUploadResult& r) {
  // A completion the file stored itself asks nothing of the upload's state: it settles under the
  // item's lock alone, so files that end while a start's store write holds the upload's lock give
  // back their slots at once.
  if (!r.err && r.completionStored) {
    transfer::StateGuard itemGuard = r.item->GuardState();
    if (r.item->State() == State::kComplete) {
      addCompletedProgress(*upload, *r.item);
      return;
    }
  }
  transfer::StateGuard uploadGuard = upload->GuardState();
  transfer::StateGuard itemGuard = r.item->GuardState();
  handleFileResult(upload, r.item, r.err, r.completionStored);
}

errors::ErrorPtr VuskUploader::endRun(const base::Context& ctx, const transfer::UploadPtr& upload,
                                      transfer::FileTasks& files) {
  const std::string uploadID = upload->ID();
  // A run context that ends while files run cancels the upload's contexts once more, so files
  // started after the cancellation stop too.
  files.Wait(ctx, [&] { ctxManager_->CancelAllTransferContexts(uploadID); });

  bool finalize = false;
  const bool allDone = [&] {
    transfer::StateGuard uploadGuard = upload->GuardState();
    return upload->CheckItemStates({State::kComplete, State::kSkip});
  }();
  // Before the upload is idle, so that the package can be finalised; outside the locks, as it
  // waits for the backend.
  errors::ErrorPtr stale;
  if (allDone)
    stale = removeEarlierRegistrations(apiCall{ctx, *apiHTTPClient_, APIBaseURL(), *logger_}, *upload);
  {
    transfer::StateGuard uploadGuard = upload->GuardState();
    if (allDone && stale) {
      // A stop or a pause: the next run removes them.
      if (isCancelled(stale) || ctx.Done()) return upload->Error();
      if (auto f = transfer::FailItem(*progressManager_, *upload, nullptr,
                                      withPrefix("failed to remove earlier file registrations: ", stale))) {
        logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      }
      upload->ZeroCurrentSpeed();
      resumeThrottler_.ClearEvent(uploadID);
      progressManager_->AsyncRemoveUploadFIFORank(uploadID);
    } else if (allDone && upload->CheckItemStates({State::kComplete, State::kSkip})) {
      const std::string source = upload->Source();
      finalize = source == automations::kSourceTeamUpload || source == automations::kSourcePortalUpload;
      upload->ZeroCurrentSpeed();
      logger_->Infof("Upload {} changing state to idle", uploadID);
      if (auto f = transfer::SetState(*progressManager_, *upload, State::kIdle)) {
        logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      }
      upload->SetFIFORank(-1);
      progressManager_->AsyncRemoveUploadFIFORank(uploadID);
    } else if (upload->CheckItemStates({State::kPaused, State::kComplete, State::kSkip})) {
      upload->ZeroCurrentSpeed();
      logger_->Infof("Upload {} changing state to paused", uploadID);
      if (auto f = transfer::SetState(*progressManager_, *upload, State::kPaused)) {
        logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      }
      resumeThrottler_.ClearEvent(uploadID);
      progressManager_->AsyncSendFIFORecalculateConcurrentUploadsEvent();
    }
  }
  errors::ErrorPtr recorded = upload->Error();
  // After the idle state is recorded and the locks are released, on this task: the service's
  // finalisation takes the upload's state lock itself.
  if (finalize) finalizeAutomationUpload(upload);
  return recorded;
}

void VuskUploader::handleFileResult(const transfer::UploadPtr& upload, const transfer::ItemPtr& item,
                                    errors::ErrorPtr err, bool completionStored) {
  const std::string uploadID = upload->ID();
  const std::string itemID = item->ID();
  if (!err) {
    State state = item->State();
    if (state == State::kIdle) return;
    // The file's own completion step may have stored this already, with its entries' removal.
    const bool stored = completionStored && state == State::kComplete;
    if (!stored && state != State::kTransferring) {
      logger_->Warningf("invalid item state ({}) for item {}; should be transferring",
                        transfer::String(state), item->Path());
      return;
    }
    transfer::ChangeFailure f;
    if (!stored) f = transfer::CompleteItem(*progressManager_, *upload, item, {}, false);
    if (f) {
      err = withPrefix(changeWhat(f.step), f.err);
    } else {
      addCompletedProgress(*upload, *item);
    }
    if (!err) return;
  }

  if (err == errors::ErrContextCancelled || err == work::ErrJobCancelled) {
    ctxManager_->CancelTransferItemContext(uploadID, itemID);
    State state = item->State();
    if (state == State::kTransferring) {
      if (auto f = transfer::SetItemState(*progressManager_, *item, State::kPaused)) {
        logger_->Warningf("{}{}", changeWhat(f.step), f.err);
      }
      upload->ClearTemporaryItemProgress(itemID);
    } else if (state != State::kIdle) {
      logger_->Warningf("invalid item state during upload file result: {}", transfer::String(state));
    }
    return;
  }

  // Any other failure stops the whole upload.
  ctxManager_->CancelAllTransferContexts(uploadID);
  if (auto f = transfer::FailItem(*progressManager_, *upload, item.get(), err)) {
    logger_->Warningf("{}{}", changeWhat(f.step), f.err);
  }
  upload->ZeroCurrentSpeed();
  upload->ClearTemporaryProgress();
  resumeThrottler_.ClearEvent(uploadID);
  progressManager_->AsyncRemoveUploadFIFORank(uploadID);
}

void VuskUploader::addCompletedProgress(transfer::Upload& upload, const transfer::Item& item) {
  // A zero-byte file has no range to record.
  if (item.Size() <= 0) return;
  if (auto e = upload.AddProgress(item.ID(), chunks::Chunk{0, item.Size() - 1})) {
    logger_->Warningf("failed to add upload item progress: {}", e);
  }
}

void VuskUploader::finalizeAutomationUpload(const transfer::UploadPtr& upload) {
  // Taken out before any return: held past this call, they are kept for the agent's life.
  auto items = upload->Items();
  std::map<std::string, fileIdentity> sent;
  {
    std::lock_guard lk(mu_);
    for (const auto& item : items) {
      if (auto it = sentFiles_.find(item->ID()); it != sentFiles_.end()) {
        sent.insert(*it);
        sentFiles_.erase(it);
      }
    }
  }
  if (auto [status, err] = service_->FinalizeUpload(base::Background(), upload); err) {
    logger_->Warningf("failed to automatically finalize upload {}: {}", upload->ID(), err->Message());
    return;
  }
  auto [automation, err] = service_->GetWatchFolder(upload->SourceID());
  if (err) {
    logger_->Warningf("failed to get automation source {} to check cleanup flag: {}", upload->SourceID(),
                      err);
    return;
  }
  const bool team = upload->Source() == automations::kSourceTeamUpload;
  const char* kind = team ? "TeamUploadAutomation" : "PortalUploadAutomation";
  automations::WatchFolderAutomation* watch = automation.folder.get();
  if (watch == nullptr || automation.typeName != kind) {
    logger_->Warningf("failed to cast automation to {} for post upload cleanup: {}", kind,
                      automation.typeName.empty() ? std::string("<nil>") : automation.typeName);
    return;
  }
  if (!watch->DeleteFilesAfterUpload()) return;
  if (items.empty()) {
    logger_->Warning("failed to delete files post upload: no items found in upload");
    return;
  }
  auto [folder, delErr] = removeUploadedFiles(watch->Directory(), items, sent);
  if (delErr) logger_->Warningf("Failed to automatically delete uploaded files ({}): {}", folder, delErr);
}

}  // namespace vusk::uploader
