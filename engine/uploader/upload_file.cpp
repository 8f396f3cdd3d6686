#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "client/files/files/files.h"
#include "engine/uploader/chunk_run.h"
#include "engine/uploader/redact.h"
#include "engine/uploader/run_helpers.h"
#include "net/work/errors.h"
#include "pkg/jwt/package_token.h"

namespace vusk::uploader {

namespace {

using errors::kCodeFinalizeNotEncoded;
using errors::kCodeFinalizeRejected;
using errors::kCodeMultipleGaps;

struct chunking {
  int64_t size = 0;   // c
  int64_t count = 0;  // n
};

// Chunk size and count of a file of s bytes.
errors::Result<chunking> ChunkingFor(int64_t s, int64_t uploadChunkSize, const StorageFile& sf) {
  if (s == 0) return chunking{};
  auto [c, err] = chunkSizeFor(uploadChunkSize, sf);
  if (err) return err;
  if (s < c) c = s;
  auto n = static_cast<int64_t>(std::ceil(static_cast<double>(s) / static_cast<double>(c)));
  if (sf.MaxChunksCount < n) {
    c = static_cast<int64_t>(std::ceil(static_cast<double>(s) / static_cast<double>(sf.MaxChunksCount)));
    n = sf.MaxChunksCount;
  }
  return chunking{.size = c, .count = n};
}

bool HeldSize(int64_t s) { return s > 0 && s <= transfer::kSavedWithCompletionMaxBytes; }

// A file of one chunk of at most kSavedWithCompletionMaxBytes: its chunk's save, and a new collector's, go
// with its completion. After a stop before that it is sent again, which costs less than the
// store writes of its own.
bool SavedWithItsCompletion(int64_t s, const chunking& ch) { return HeldSize(s) && ch.count == 1; }

bool SavedWithItsCompletion(int64_t s, int64_t uploadChunkSize, const StorageFile& sf) {
  if (!HeldSize(s)) return false;  // no chunking worked out for a file that cannot be held
  auto [ch, err] = ChunkingFor(s, uploadChunkSize, sf);
  return !err && SavedWithItsCompletion(s, ch);
}

}  // namespace

errors::Result<int64_t> chunkSizeFor(int64_t uploadChunkSize, const StorageFile& sf) {
  if (sf.MaxChunkSize <= 0 || sf.MaxChunksCount <= 0 || uploadChunkSize <= 0) {
    return errors::New(fmt::format("storage file {} has no usable chunk limits (size {}, count {})",
                                   sf.File.ID, sf.MaxChunkSize, sf.MaxChunksCount),
                       errors::kCodeNoChunkLimits);
  }
  return std::min(uploadChunkSize, sf.MaxChunkSize);
}

handleCloser::~handleCloser() {
  if (!files_) return;
  if (auto err = files_->CloseFile(item_->ID(), item_->Path()); err && !base::Is(err, base::Canceled())) {
    logger_->Warningf(fmt::runtime(what_), item_->Path(), err);
  }
}

errors::ErrorPtr VuskUploader::finalizeFile(const base::Context& ctx, const transfer::ItemPtr& item,
                                            const transfer::UploadPtr& upload, int64_t chunkSize,
                                            const StorageFile& storageFile, const CollectorPtr& c,
                                            bool& stored, const lastChunks& last) {
  auto [chunkExtras, extErr] = c->getChunkExtras();
  if (extErr) return extErr;
  apiFinalizeFileReq body{.Size = item->Size(),
                          .ChunkSize = chunkSize,
                          .FileExtras = c->getExtras(),
                          .ChunkExtras = std::move(chunkExtras)};
  auto [encoded, encErr] = jsonmodel::Encode(body);
  if (encErr) return errors::New(encErr, kCodeFinalizeNotEncoded);
  client::files::FinalizeFileParams params;
  params.FileID = storageFile.File.ID;
  params.PackageID = upload->PackageID();
  auto [uri, uriErr] = client::runtime::OperationURL(APIBaseURL(), client::files::kFinalizeFile, params);
  if (uriErr) return uriErr;
  httpRequest req{
      .id = storageFile.File.ID,
      .method = "POST",
      .uri = std::move(uri),
      .headers = {{"Content-Type", "application/json"}, {"X-Package-Token", upload->PackageToken()}},
      .body = std::make_shared<transport::BytesBody>(encoded),
      .contentLength = static_cast<int64_t>(encoded.size()),
      .operation = &client::files::kFinalizeFile,
  };
  auto client = apiHTTPClient_;
  auto logger = logger_;
  // The backend's refusal of a file it already holds finalised: a success to be checked.
  struct finalized {
    errors::ErrorPtr already;
  };
  auto [answer, err] = queueAPIJob<finalized>(
      ctx, upload, item, "finalize file",
      [=, this](const base::Context& jobCtx) -> errors::Result<finalized> {
        auto [resp, rerr] = executeRequest(jobCtx, *client, req, nullptr, *logger);
        if (rerr) return rerr;
        if (resp.statusCode == 401) {
          if (auto tokenErr = jwt::ValidatePackageToken(upload->PackageToken(), clock_->WallNow()))
            return tokenErr;
        }
        if (resp.statusCode == 200 || resp.statusCode == 204) return finalized{};
        auto refused = errors::New(fmt::format("finalize file backend request failed: ({}) {}",
                                               resp.statusCode, quotedBody(resp.body)),
                                   kCodeFinalizeRejected);
        if (alreadyFinalized(resp.statusCode, resp.body)) return finalized{refused};
        return refused;
      });
  if (err) return err;
  // A finalisation sent before a stop may have been done without its answer arriving.
  if (answer.already) {
    if (auto mismatch = checkFinalizedFile(ctx, item, upload, storageFile, answer.already)) return mismatch;
  }
  return completeItemStorage(upload, item, storageFile, stored, last);
}

errors::ErrorPtr VuskUploader::checkFinalizedFile(const base::Context& ctx, const transfer::ItemPtr& item,
                                                  const transfer::UploadPtr& upload,
                                                  const StorageFile& storageFile,
                                                  const errors::ErrorPtr& refused) {
  client::files::GetFileParams params;
  params.FileID = storageFile.File.ID;
  params.PackageID = upload->PackageID();
  auto [uri, uriErr] = client::runtime::OperationURL(APIBaseURL(), client::files::kGetFile, params);
  if (uriErr) return uriErr;
  httpRequest req{
      .id = storageFile.File.ID,
      .method = "GET",
      .uri = std::move(uri),
      .headers = {{"X-Package-Token", upload->PackageToken()}},
      .operation = &client::files::kGetFile,
  };
  auto [resp, err] = queueAPIRequest(ctx, upload, item, "get finalized file", req);
  if (err) {
    if (isCancelled(err)) return err;
    // The backend said it holds the file whole; a record it cannot give does not undo that.
    logger_->Warningf("could not check finalized file {}: {}", storageFile.File.ID, err);
    return nullptr;
  }
  auto record = nlohmann::json::parse(resp.body, nullptr, false);
  if (resp.statusCode != 200 || !record.is_object()) return nullptr;
  const auto completed = record.find("completed");
  const auto size = record.find("size");
  const bool whole = completed != record.end() && completed->is_boolean() && completed->get<bool>();
  const bool sameSize =
      size == record.end() || !size->is_number_integer() || size->get<int64_t>() == item->Size();
  return whole && sameSize ? nullptr : refused;
}

// The finalisation recorded: the item verified, complete and its two entries gone, in one
// transaction. The entry is not first rewritten as finalised, as it is deleted in the same
// write; a stop before it leaves both entries, and the next run learns from the backend that
// the file is finalised and comes here again.
errors::ErrorPtr VuskUploader::completeItemStorage(const transfer::UploadPtr& upload,
                                                   const transfer::ItemPtr& item,
                                                   const StorageFile& storageFile, bool& stored,
                                                   const lastChunks& last) {
  transfer::StateGuard itemGuard = item->GuardState();
  transfer::LastRanges ranges{.fileID = last.fileID};
  if (!last.empty()) {
    if (last.hashVerified) ranges.verified = last.chunks;
    ranges.transferProgress = upload->TotalSavedProgress();
  }
  // Block-list chunks carry no verified records (no digest is compared), so asking would fail
  // for every such file; a file without bytes has nothing to compare either way.
  const bool verify = DigestsCompared(storageFile) || item->Size() == 0;
  // A registration left to this write left its collector too: no entry of the item was stored.
  std::vector<std::string> entries;
  if (!last.fileID) entries = {kCollectorEntry, kStorageEntry};
  auto f = transfer::CompleteItem(*progressManager_, *upload, item, std::move(entries), verify, ranges);
  if (f) {
    if (f.step != transfer::ChangeStep::kItemMetadata) return withPrefix(changeWhat(f.step), f.err);
    // The entries alone could not go: store the completion, then delete them one by one (each
    // failure is logged there).
    f = transfer::CompleteItem(*progressManager_, *upload, item, {}, verify, ranges);
    if (f) return withPrefix(changeWhat(f.step), f.err);
    cleanupItemStorageMetadata(item->ID());
  }
  if (f.unverified) logger_->Warningf("failed to verify upload item hashes: {}", f.unverified);
  stored = true;
  return nullptr;
}

errors::ErrorPtr VuskUploader::saveChunkCompletion(const transfer::Upload& upload, const transfer::Item& item,
                                                   const std::string& entryName, const CollectorPtr& c,
                                                   const lastChunks& stored) {
  auto [bytes, encErr] = MarshalCollector(c);
  if (encErr) return encErr;
  return progressManager_->SaveUploadChunkCompletion(upload.ID(), item.ID(), entryName, bytes, stored.chunks,
                                                     upload.TotalSavedProgress(), stored.hashVerified);
}

void VuskUploader::noteSentFile(const transfer::Upload& upload, const transfer::Item& item) {
  const std::string source = upload.Source();
  if (source != automations::kSourceTeamUpload && source != automations::kSourcePortalUpload) return;
  struct stat st {};
  if (::stat(item.Path().c_str(), &st) != 0) return;  // the source check fails the file
  std::lock_guard lk(mu_);
  sentFiles_[item.ID()] = fileIdentity{.device = st.st_dev, .inode = st.st_ino};
}

void VuskUploader::cleanupItemStorageMetadata(const std::string& itemID) {
  if (auto err = progressManager_->DeleteTransferItemMetadata(itemID, kCollectorEntry)) {
    logger_->Warningf("failed to delete collector upload item metadata: {}", err);
  }
  if (auto err = progressManager_->DeleteTransferItemMetadata(itemID, kStorageEntry)) {
    logger_->Warningf("failed to delete storageFile upload item metadata: {}", err);
  }
}

fileUploadResult VuskUploader::uploadFileResult(const base::Context& ctx, const transfer::UploadPtr& upload,
                                                const transfer::ItemPtr& item,
                                                const std::shared_ptr<progress::EventQueue>& progressQueue,
                                                const std::shared_ptr<chunks::Tracker>& tracker) {
  bool stored = false;
  errors::ErrorPtr err = uploadFileSteps(ctx, upload, item, progressQueue, tracker, stored);
  if (isCancelled(err)) err = errors::ErrContextCancelled;
  ctxManager_->CancelTransferItemContext(upload->ID(), item->ID());
  return fileUploadResult{.item = item, .err = err, .completionStored = !err && stored};
}

errors::ErrorPtr VuskUploader::uploadFile(const base::Context& ctx, const transfer::UploadPtr& upload,
                                          const transfer::ItemPtr& item,
                                          const std::shared_ptr<progress::EventQueue>& progressQueue,
                                          base::Channel<fileUploadResult>& fileResults,
                                          const std::shared_ptr<chunks::Tracker>& tracker) {
  fileUploadResult r = uploadFileResult(ctx, upload, item, progressQueue, tracker);
  errors::ErrorPtr err = r.err;
  fileResults.Send(std::move(r));
  return err;
}

errors::Result<VuskUploader::preparedFile> VuskUploader::prepareFile(const base::Context& ctx,
                                                                     const transfer::UploadPtr& upload,
                                                                     const transfer::ItemPtr& item,
                                                                     bool leaveRegistration) {
  std::vector<uint8_t> entry;
  auto [sf, sfErr] = loadOrCreateStorageFile(ctx, item, upload, entry);
  if (sfErr) return sfErr;
  const bool held = SavedWithItsCompletion(item->Size(), upload->ChunkSize(), sf);
  auto record = [&]() -> errors::ErrorPtr {
    auto f = saveRegistration(*upload, *item, sf.File.ID, std::move(entry));
    if (f.step == transfer::ChangeStep::kItemFileID) return withPrefix("failed to update fileID: ", f.err);
    return f.err;
  };
  // A small file's new registration waits for its collector: when that is new too, both go
  // with the completion. A kill before it leaves the registration to the run's end, which deletes
  // the ones made again.
  const bool leave = leaveRegistration && held && !entry.empty();
  if (entry.empty()) {
    item->SetFileID(sf.File.ID);
    if (auto err = progressManager_->UpdateTransferItemFileID(item->ID(), sf.File.ID)) {
      return withPrefix("failed to update fileID: ", err);
    }
  } else if (!leave) {
    if (auto err = record()) return err;
  }
  bool unsaved = false;
  auto [col, colErr] =
      loadOrCreateCollector(ctx, item, upload, sf, sf.CreateBlueprint, held ? &unsaved : nullptr);
  if (leave && (colErr || !unsaved)) {
    // A stored collector, or none: the registration is stored now, as without the wait.
    if (auto err = record()) return err;
  }
  if (colErr) return colErr;
  preparedFile prepared{
      .storageFile = std::move(sf), .collector = std::move(col), .collectorUnsaved = unsaved};
  if (leave && unsaved) prepared.registration = std::move(entry);
  return prepared;
}

transfer::ChangeFailure VuskUploader::saveRegistration(transfer::Upload& upload, transfer::Item& item,
                                                       const std::string& fileID,
                                                       std::vector<uint8_t> entry) {
  return transfer::RecordItemFile(*progressManager_, upload, item,
                                  {.fileID = fileID, .saveMetadata = {{kStorageEntry, std::move(entry)}}});
}

errors::ErrorPtr VuskUploader::uploadFileSteps(const base::Context& ctx, const transfer::UploadPtr& upload,
                                               const transfer::ItemPtr& item,
                                               const std::shared_ptr<progress::EventQueue>& progressQueue,
                                               const std::shared_ptr<chunks::Tracker>& tracker,
                                               bool& stored) {
  auto [prepared, prepErr] = prepareFile(ctx, upload, item, true);
  if (prepErr) return prepErr;
  noteSentFile(*upload, *item);
  lastChunks last;
  errors::ErrorPtr err = sendPreparedFile(ctx, upload, item, prepared, progressQueue, tracker, stored, last);
  // Without its completion, the registration is stored first (a collector without it would
  // be read with the next one)...
  if (err && !stored && !prepared.registration.empty()) {
    if (auto saveErr =
            saveRegistration(*upload, *item, prepared.storageFile.File.ID, prepared.registration).err) {
      logger_->Warningf("failed to save upload file registration: {}", saveErr);
      return err;
    }
  }
  // ...then the stored collector is brought up to what memory holds: the chunks whose save was
  // left to the completion, or a collector never stored.
  if (err && !stored && (!last.empty() || prepared.collectorUnsaved)) {
    if (auto saveErr = saveChunkCompletion(*upload, *item, kCollectorEntry, prepared.collector, last))
      logger_->Warningf("failed to save upload chunk completion: {}", saveErr);
  }
  return err;
}

errors::ErrorPtr VuskUploader::sendPreparedFile(const base::Context& ctx, const transfer::UploadPtr& upload,
                                                const transfer::ItemPtr& item, const preparedFile& prepared,
                                                const std::shared_ptr<progress::EventQueue>& progressQueue,
                                                const std::shared_ptr<chunks::Tracker>& tracker, bool& stored,
                                                lastChunks& last) {
  const auto& sf = prepared.storageFile;
  const auto& col = prepared.collector;

  const int64_t s = item->Size();
  auto [ch, chErr] = ChunkingFor(s, upload->ChunkSize(), sf);
  if (chErr) return chErr;
  if (!prepared.registration.empty()) last.fileID = sf.File.ID;

  if (s > 0) {
    auto [bps, bpErr] = requestChunkBlueprints(ctx, item, upload, sf, col, 0, ch.count);
    if (bpErr == errors::ErrUploadItemAlreadyFinalized) {
      if (!item->Verified()) {
        if (auto err = completeItemStorage(upload, item, sf, stored, last)) return err;
      }
      return nullptr;
    }
    if (bpErr) return bpErr;

    errors::ErrorPtr loopErr;
    errors::ErrorPtr collectErr;
    {
      handleCloser closer(fileHandleManager_, item, logger_,
                          "failed to close upload file handles for {}: {}");
      chunkRun run(*this, ctx, upload, item, col, kCollectorEntry);
      for (int64_t i = 0; i * ch.size < s; ++i) {
        int64_t start = i * ch.size;
        int64_t end = std::min(start + ch.size - 1, s - 1);
        auto missing = item->ProgressChunksMissing(start, end);
        if (missing.empty()) continue;
        if (missing.size() > 1) {
          loopErr =
              errors::New(fmt::format("Upload chunk {}-{} contains multiple incomplete pieces", start, end),
                          kCodeMultipleGaps);
          break;
        }
        // A chunk with a saved head is sent again whole.
        chunks::Chunk part{start, missing[0].End};
        run.queue(chunkJobParams{.itemCtx = ctx,
                                 .item = item,
                                 .upload = upload,
                                 .storageFile = sf,
                                 .chunk = part,
                                 .index = i,
                                 .blueprint = bps[static_cast<size_t>(i)],
                                 .tracker = tracker,
                                 .progressQueue = progressQueue,
                                 .lockFile = true,
                                 .runHere = ch.count == 1});
      }
      // Larger chunks keep their saves.
      if (!loopErr && SavedWithItsCompletion(s, ch)) run.holdLastSave();
      collectErr = run.collect();
      auto held = run.takeHeld();
      last.chunks = std::move(held.chunks);
      last.hashVerified = held.hashVerified;
    }
    if (loopErr) return loopErr;
    if (collectErr) return collectErr;
    // The chunks' last save goes with the completion (the caller writes it when none comes).
    return finalizeFile(ctx, item, upload, ch.size, sf, col, stored, last);
  }
  return finalizeFile(ctx, item, upload, ch.size, sf, col, stored, last);
}

}  // namespace vusk::uploader
