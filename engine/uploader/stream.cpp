/*
 * Uploads one file that may still be growing, and finishes it once its size has stayed the same
 * for the given timeout. Stream settles the states and contexts, then runs streamFileUpload as a
 * file task and waits for its result. streamFileSteps does the sending: full chunks already on
 * disk first, then a size check at intervals that queues what was added, then the partial tail and
 * finalizeFile. Size, chunk index and loopErr are shared by its lambdas, and the item's context
 * ends the loops on a pause or a failed chunk.
 */
#include <sys/stat.h>

#include <cerrno>

#include "engine/uploader/chunk_run.h"
#include "engine/uploader/run_helpers.h"
#include "pkg/base/ticker.h"
#include "pkg/base/uuid.h"
#include "pkg/files/file.h"

namespace vusk::uploader {

namespace {

using namespace std::chrono_literals;
using transfer::State;

// The quiet timeout is looked at on these ticks alone, so it is in effect rounded up: with 12s and
// no growth, the checks at 5s and 10s pass and the one at 15s ends the stream.
constexpr base::Duration kSizeCheckEvery = 5s;

errors::Result<int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return errors::New(
        "failed to read stream file size: " + files::NewPathError("stat", path, errno)->Message(),
        errors::kCodeStreamSize);
  }
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

// What the file task of one stream works with.
struct VuskUploader::streamFile {
  base::Context ctx;
  transfer::UploadPtr upload;
  transfer::ItemPtr item;
  // How long the size must stay unchanged before the file counts as finished; with 0 the first
  // check that finds no change ends it.
  base::Duration timeout;
  std::shared_ptr<progress::EventQueue> progressQueue;
  std::shared_ptr<chunks::Tracker> tracker;
};

// Returns null for a finished stream, and also for one that was paused, is already running or
// whose wait to start was cut short, so null does not prove completion. Only the first item of the
// upload is sent.
errors::ErrorPtr VuskUploader::Stream(const transfer::UploadPtr& upload, base::Duration streamTimeout,
                                      std::optional<uint64_t> ticket) {
  const std::string uploadID = upload->ID();
  // A ticket taken when the start was requested lets a pause that came before this task still win;
  // one taken here cannot know of earlier stops.
  const uint64_t stopsSeen = ticket ? *ticket : StartTicket(uploadID);
  if (!deferredStarts_.Await(rootCtx_, uploadID, resumeBackoff_, logger_)) return nullptr;
  auto items = upload->Items();
  if (items.empty()) return errors::New("upload has no items", errors::ErrUploadContainsNoItems->Code());
  const transfer::ItemPtr item = items.front();
  const std::string itemID = item->ID();

  // Both guards are held from reading the state until the item's context exists, so a second start
  // sees kTransferring and leaves. They must be released before the file task, as completing the
  // item takes its guard again.
  transfer::StateGuard uploadGuard = upload->GuardState();
  transfer::StateGuard itemGuard = item->GuardState();
  switch (upload->State()) {
    case State::kPaused:
      if (auto f = transfer::SetStatesWhenStored(*progressManager_, *upload, {item}, State::kTransferring,
                                                 false)) {
        return withPrefix(changeWhat(f.step), f.err);
      }
      logger_->Infof("Upload {} changing state to transferring", uploadID);
      break;
    case State::kTransferring:
      return nullptr;
    case State::kError: {
      if (auto recorded = upload->Error(); recorded && errors::IsErrorUnretriable(recorded)) return recorded;
      // Out of the error straight to transferring: the upload's and the item's rows in one change.
      if (auto f =
              transfer::SetStatesWhenStored(*progressManager_, *upload, {item}, State::kTransferring, true)) {
        return withPrefix(changeWhat(f.step), f.err);
      }
      logger_->Infof("Upload {} changing state to transferring", uploadID);
      progressManager_->AsyncAddUploadFIFORank(uploadID);
      break;
    }
    case State::kIdle:
    case State::kComplete:
      return errors::ErrUploadComplete;
    default:
      break;
  }

  struct stat st;
  if (::stat(item->Path().c_str(), &st) != 0) {
    auto missing = errors::New(fmt::format("transfer item {} not found on disk", item->Path()),
                               errors::kCodeFileMissing);
    if (auto f = transfer::FailItem(*progressManager_, *upload, item.get(), missing)) {
      return withPrefix(changeWhat(f.step), f.err);
    }
    itemGuard.Unlock();
    uploadGuard.Unlock();
    progressManager_->RemoveUploadFIFORank(uploadID);
    return missing;
  }

  const std::string key = base::NewUUID();
  // Handing over stopsSeen is what makes a run overtaken by a pause end without sending.
  ctxManager_->StartTransferContext(uploadID, key, stopsSeen);
  auto [itemCtx, ctxErr] = ctxManager_->CreateTransferItemContext(uploadID, key, itemID);
  itemGuard.Unlock();
  uploadGuard.Unlock();
  if (ctxErr) {
    ctxManager_->CancelTransferContext(uploadID, key);
    return errors::New(
        base::WrapFailure("failed to create transfer item context: " + ctxErr->Message(), ctxErr),
        ctxErr->Code());
  }

  auto progressQueue = progressQueueManager_->GetOrCreateQueue(uploadID);
  errors::ErrorPtr r;
  {
    transfer::FileTasks file(fileTasks_);
    // The task refers to locals of this function, so it must have ended before Stream returns.
    file.Go([&, itemCtx = itemCtx] {
      settleFileResult(upload, streamFileUpload(streamFile{.ctx = itemCtx,
                                                           .upload = upload,
                                                           .item = item,
                                                           .timeout = streamTimeout,
                                                           .progressQueue = progressQueue,
                                                           .tracker = std::make_shared<chunks::Tracker>()}));
    });
    r = endRun(itemCtx, upload, file);
  }
  // A pause is not a failure for the caller. Stream can compare with == because streamFileUpload
  // turns each form of cancellation into this one error.
  if (r == errors::ErrContextCancelled) {
    r = nullptr;
  } else if (!r && transfer::LockedState(*item) == State::kComplete) {
    if (auto [status, err] = service_->FinalizeUpload(itemCtx, upload); err) {
      logger_->Warningf("failed to automatically finalize stream upload {}: {}", uploadID, err->Message());
    }
  }
  // Comes after FinalizeUpload, which still needs itemCtx.
  ctxManager_->CancelTransferContext(uploadID, key);
  if (auto err = progressQueueManager_->UnregisterQueue(uploadID)) {
    logger_->Debugf("failed to release progress queue of upload {}: {}", uploadID, err);
  }
  return r;
}

fileUploadResult VuskUploader::streamFileUpload(const streamFile& f) {
  bool stored = false;
  errors::ErrorPtr err = streamFileSteps(f, stored);
  if (isCancelled(err)) err = errors::ErrContextCancelled;
  return fileUploadResult{.item = f.item, .err = err, .completionStored = !err && stored};
}

errors::ErrorPtr VuskUploader::streamFileSteps(const streamFile& f, bool& stored) {
  const auto& [ctx, upload, item, timeout, progressQueue, tracker] = f;
  auto [prepared, prepErr] = prepareFile(ctx, upload, item);
  if (prepErr) return prepErr;
  const StorageFile& sf = prepared.storageFile;
  const CollectorPtr& col = prepared.collector;

  auto [size, sizeErr] = FileSize(item->Path());
  if (sizeErr) return sizeErr;
  // Bytes already stored that the file no longer has cannot be part of what is finalised.
  auto shrank = [&](int64_t now, int64_t sent) {
    return errors::New(fmt::format("stream file {} shrank to {} bytes, below the {} bytes already sent",
                                   item->Path(), now, sent),
                       errors::kCodeStreamShrank);
  };
  // End is inclusive: with 0-1999 saved, a file of 2000 bytes passes and one of 1999 fails.
  if (auto saved = item->SavedProgress(); !saved.empty() && saved.back().End >= size) {
    return shrank(size, saved.back().End + 1);
  }
  // Each size is stored before memory takes it, the item's before the upload's. finalizeFile sends
  // item->Size(), so this must have run for the last size seen.
  auto record = [&](int64_t s) -> errors::ErrorPtr {
    if (auto err = progressManager_->UpdateTransferItemSize(item->ID(), s)) return err;
    item->SetSize(s);
    if (auto err = progressManager_->UpdateUploadSize(upload->ID(), s)) return err;
    upload->SetSize(s);
    return nullptr;
  };
  if (auto err = record(size)) return err;
  auto [c, cErr] = chunkSizeFor(upload->ChunkSize(), sf);
  if (cErr) return cErr;

  errors::ErrorPtr loopErr;
  bool finalizedRemotely = false;
  {
    // Declared before run and so destroyed after it: the handles are closed once the chunk run is
    // gone.
    handleCloser closer(fileHandleManager_, item, logger_,
                        "failed to close stream upload file handles for {}: {}");
    chunkRun run(*this, ctx, upload, item, col, kCollectorEntry);
    int64_t i = 0;  // the next chunk: bytes i*c to i*c + c - 1
    auto queue = [&](int64_t index, chunks::Chunk ch, const apiReqBlueprint& bp) {
      // A chunk saved before is not sent again.
      if (item->ProgressChunksMissing(ch.Start, ch.End).empty()) return;
      run.queue(chunkJobParams{.itemCtx = ctx,
                               .item = item,
                               .upload = upload,
                               .storageFile = sf,
                               .chunk = ch,
                               .index = index,
                               .blueprint = bp,
                               .tracker = tracker,
                               .progressQueue = progressQueue,
                               .lockFile = false});
    };
    // One blueprint for chunk i, then the chunk; false with loopErr set when the request fails.
    auto queueNext = [&](int64_t end) {
      auto [bps, err] = requestChunkBlueprints(ctx, item, upload, sf, col, i, 1);
      if (err) {
        loopErr = err;
        return false;
      }
      queue(i, {i * c, end}, bps[0]);
      ++i;
      return true;
    };

    // With 2500 bytes and chunks of 1000 this is 2: the last 500 bytes wait, since they may yet
    // grow into a full chunk.
    const int64_t full = size / c;
    auto [bps, bpErr] = requestChunkBlueprints(ctx, item, upload, sf, col, 0, full);
    if (bpErr == errors::ErrUploadItemAlreadyFinalized) {
      if (item->Verified()) return nullptr;
      finalizedRemotely = true;
    }
    for (; !finalizedRemotely && !ctx.Done() && i * c + c - 1 < size; ++i) {
      if (item->ProgressChunksMissing(i * c, i * c + c - 1).empty()) continue;
      // A failed request matters only once a chunk needs its blueprint; if the full chunks are all
      // saved, the stream goes on.
      if (bpErr) {
        loopErr = bpErr;
        break;
      }
      queue(i, {i * c, i * c + c - 1}, bps[static_cast<size_t>(i)]);
    }
    if (!loopErr && !finalizedRemotely && ctx.Done()) loopErr = errors::ErrContextCancelled;

    if (!loopErr && !finalizedRemotely) {
      base::Ticker ticker(kSizeCheckEvery, clock_);
      auto lastChange = clock_->Now();
      while (!loopErr) {
        if (!ticker.Wait(ctx)) {
          loopErr = errors::ErrContextCancelled;
          break;
        }
        // Saves what the chunks have stored so far, so a stop during a long stream keeps that
        // progress.
        run.drain();
        auto [now, err] = FileSize(item->Path());
        if (err) {
          loopErr = err;
          break;
        }
        if (now != size) {
          // i * c counts bytes queued as well as sent. With two chunks of 1000 queued, a cut to
          // 1500 fails, while one to 2200 is just another change of size.
          if (now < i * c) {
            loopErr = shrank(now, i * c);
            break;
          }
          // Taken before the requests below, so the time they need counts towards the quiet
          // period.
          auto noted = clock_->Now();
          // Growth from 2500 to 4100 queues 2000-2999 and 3000-3999 and holds back 4000-4099.
          while (i * c + c - 1 < now && queueNext(i * c + c - 1)) {
          }
          if (loopErr) break;
          if (auto rerr = record(now)) {
            loopErr = rerr;
            break;
          }
          size = now;
          lastChange = noted;
        } else if (clock_->Now() - lastChange >= timeout) {
          while (i * c + c - 1 < size && queueNext(i * c + c - 1)) {
          }
          // The tail is shorter than c, here 4000-4099; a size that is an exact multiple of c
          // leaves none.
          if (!loopErr && i * c < size) queueNext(size - 1);
          break;
        }
      }
    }
    // Runs after a loop error too. A shrink error stays the result even if a queued chunk then
    // fails because its bytes are gone.
    errors::ErrorPtr collectErr = run.collect();
    // A failed chunk cancels the item's context; the chunk's failure is the one to report.
    if (collectErr && (!loopErr || loopErr == errors::ErrContextCancelled)) loopErr = collectErr;
  }
  if (loopErr) return loopErr;
  // Also reached when the backend already holds the file finalised: finalizeFile takes that
  // refusal as success unless the backend's record contradicts it, for example with another size.
  return finalizeFile(ctx, item, upload, c, sf, col, stored);
}

}  // namespace vusk::uploader
