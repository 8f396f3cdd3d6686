#include "engine/downloader/downloader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "client/core/runtime/outcome.h"
#include "engine/downloader/blueprint_manager.h"
#include "engine/downloader/errors.h"
#include "engine/downloader/file_writer.h"
#include "engine/downloader/paths.h"
#include "engine/downloader/write_mode.h"
#include "engine/transfer/state.h"
#include "engine/transfer/state_change.h"
#include "net/multiconnect/manager.h"
#include "net/transport/request.h"
#include "net/work/errors.h"
#include "net/work/helpers.h"
#include "pkg/base/text.h"
#include "pkg/base/uuid.h"
#include "pkg/errors/error.h"
#include "pkg/files/beneath.h"
#include "pkg/files/file.h"
#include "pkg/files/fs.h"

namespace vusk::downloader {

namespace {

constexpr size_t kMaxFileTasks = 100;
constexpr size_t kSerialWriteBuffer = 4 * 1024 * 1024;
constexpr auto kManifestMaxWait = std::chrono::seconds(60);
constexpr auto kManifest404Deadline = std::chrono::minutes(10);
// Checked pieces wait at most this long for the flush that lets them be stored as verified: a
// stop in between costs their bytes again, but each flush writes back every dirty page of the
// file, and one per piece cost more than a tenth of a fast download's throughput.
constexpr auto kVerifiedStoreInterval = std::chrono::seconds(1);

// A manifest holds 35 bytes or so per chunk: this is a file of millions of chunks. An answer
// that is not the manifest is kept only as far as an error text needs it.
constexpr size_t kManifestBodyCap = size_t{64} << 20;
// A file's MD5 manifest, at the address its record gives; counted with the backend's calls.
constexpr client::runtime::OperationInfo kGetManifest{"getManifest", "GET", "{manifest}"};
constexpr size_t kStatusBodyPrefix = 512;

struct manifestAnswer {
  int status = 0;
  std::string body{};
  bool cut = false;  // the body went on beyond what was kept
};

// Reads at most cap bytes of body; cut tells whether more was there.
base::Result<manifestAnswer> readAnswer(transport::Response& resp, size_t cap) {
  manifestAnswer out{.status = resp.status_code};
  char buf[16 * 1024];
  for (;;) {
    auto r = resp.body->Read(buf);
    const size_t keep = std::min(r.n, cap - out.body.size());
    out.body.append(buf, keep);
    if (keep < r.n) {
      out.cut = true;
      return {std::move(out), nullptr};
    }
    if (r.err == readers::Eof()) return {std::move(out), nullptr};
    if (r.err) return {std::move(out), r.err};
  }
}

}  // namespace

struct VuskDownloader::fileRun {
  base::Context itemCtx{};
  transfer::DownloadPtr download{};
  transfer::ItemPtr item{};
  std::string path{};           // the temporary file
  transfer::FileOpener open{};  // its file below the destination folder, never another one
  std::string diskID{};
  std::shared_ptr<progress::EventQueue> progressQueue{};
  std::shared_ptr<chunks::Tracker> tracker{};
  disk::DiskWriteMode mode = disk::kDiskWriteModeParallel;
  std::optional<MD5Manifest> manifest{};
  int64_t size = 0;
  int64_t chunkSize = 0;  // the manifest's (or the download's), at most the file's size
  // The writer of a file of several chunks; its thread starts with the first write (see
  // downloadChunk).
  std::shared_ptr<fileWriter> writes = std::make_shared<fileWriter>();
  // Pieces that matched the manifest, stored as saved and verified only after the next flush of
  // the file (storeChecked), and when the last such store was.
  std::vector<chunks::Chunk> checked{};
  base::Clock::time_point storedAt{};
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
      md5Lanes_(std::make_shared<md5Lanes>(p.clock)),  // before clock_ takes p.clock
      vuskClient_(p.vuskClient),
      packageTokens_(std::move(p.packageTokens)),
      diskManager_(std::move(p.diskManager)),
      multiconnectManager_(std::move(p.multiconnectManager)),
      settingsManager_(std::move(p.settingsManager)),
      writeMode_(std::move(p.writeMode)),
      fileInfected_(std::move(p.fileInfected)),
      fileHandleManager_(std::move(p.fileHandleManager)),
      md5FileHandleManager_(std::move(p.md5FileHandleManager)),
      ctxManager_(std::make_shared<transfer::DefaultContextManager>(p.rootCtx)),
      rootCtx_(p.rootCtx),
      clock_(p.clock ? p.clock : base::SystemTimeSource()),
      resumeThrottler_(clock_),
      progressQueueManager_(progress::NewProgressEventQueueManager()),
      batchSaveThrottler_(clock_),
      logger_(std::move(p.logger)),
      flushStage_(p.flushStageCap > 0 ? p.flushStageCap : kFlushStageCap) {
  std::tie(progressMonitorCtx_, progressMonitorStop_) = base::WithCancel(rootCtx_);
  if (!writeMode_ && diskManager_ && settingsManager_) {
    writeMode_ = NewWriteModeFunc(WriteModeSourcesFrom(diskManager_, settingsManager_), logger_);
  }
  if (!blueprintManager_) {
    blueprintManager_ = std::make_shared<DefaultDownloadBlueprintManager>(BlueprintManagerParams{
        .ctx = progressMonitorCtx_,
        .logger = logger_,
        .apiRequestManager = apiRequestManager_,
        .progressManager = progressManager_,
        .vuskClient = vuskClient_,
        .apiHTTPClient = apiHTTPClient_,
        .clock = clock_,
    });
  }
}

// Never through a link put where a temporary file was, and only a regular file (files::OpenFile).
transfer::FileHandleManagerPtr NewDownloadFileHandleManager(uint32_t maxFileHandles) {
  return transfer::NewFileHandleManager(O_WRONLY | O_NOFOLLOW, 0666, maxFileHandles);
}

transfer::FileHandleManagerPtr NewMD5FileHandleManager(uint32_t maxFileHandles) {
  return transfer::NewFileHandleManager(O_RDONLY | O_NOFOLLOW, 0, maxFileHandles);
}

VuskDownloaderPtr NewVuskDownloaderWithURL(DownloaderParams p) {
  return std::make_shared<VuskDownloader>(std::move(p));
}

void VuskDownloader::Stop() {
  progressMonitorStop_();
  progressWG_.Wait();
  fileTasks_.Stop();
  flushStage_.Stop();
}

disk::DiskWriteMode VuskDownloader::GetWriteMode(const base::Context& ctx, const std::string& diskID,
                                                 const std::string& calibrationFilePath) {
  if (!diskManager_ || !settingsManager_) return disk::kDiskWriteModeParallel;
  return downloader::GetWriteMode(WriteModeSourcesFrom(diskManager_, settingsManager_), *logger_, ctx, diskID,
                                  calibrationFilePath);
}

void VuskDownloader::SetAPIBaseURL(const std::string& apiBaseURL) {
  std::lock_guard lk(mu_);
  apiBaseURL_ = apiBaseURL;
}

std::string VuskDownloader::APIBaseURL() const {
  std::lock_guard lk(mu_);
  return apiBaseURL_;
}

void VuskDownloader::CancelDownload(const std::string& downloadID) {
  ctxManager_->StopTransfer(downloadID);
  deferredStarts_.Cancel(downloadID);
}

bool VuskDownloader::CancelDownloadItem(const std::string& downloadID, const std::string& itemID) {
  return ctxManager_->CancelTransferItemContext(downloadID, itemID);
}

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

errors::Result<MD5Manifest> VuskDownloader::fetchFileManifest(const base::Context& itemCtx,
                                                              const transfer::DownloadPtr& download,
                                                              const std::string& fileID) {
  auto [url, urlErr] = blueprintManager_->GetManifestURL(itemCtx, download, fileID);
  if (urlErr) return urlErr;
  const auto start = clock_->Now();
  base::Duration wait{0};
  for (;;) {
    if (wait.count() > 0 && !clock_->SleepFor(itemCtx, wait)) return errors::ErrContextCancelled;
    if (itemCtx.Done()) return errors::ErrContextCancelled;
    work::ValueJob<manifestAnswer> job =
        [client = manifestHTTPClient_, url, fileID, itemCtx](
            const base::Context&, const work::SetIfaceIDCallback&) -> errors::Result<manifestAnswer> {
      transport::Request req;
      req.method = "GET";
      req.url = url;
      req.ctx = itemCtx;
      auto [resp, err] = client->Do(req);
      auto& counts = client::runtime::CallCounts::Process();
      if (err) {
        counts.Count(kGetManifest, client::runtime::OutcomeOf(0, itemCtx.Done()));
        return errors::New(fmt::format("failed to GET manifest ({}): {}", fileID, err->Message()),
                           errors::kCodeBackendCallFailed);
      }
      auto [answer, readErr] =
          readAnswer(*resp, resp->status_code == 200 ? kManifestBodyCap : kStatusBodyPrefix);
      errors::Ignore(resp->body->Close(), "the answer is already read");
      counts.Count(kGetManifest, client::runtime::OutcomeOf(readErr ? 0 : resp->status_code, itemCtx.Done()));
      if (readErr) {
        return errors::New(fmt::format("failed to GET manifest ({}): {}", fileID, readErr->Message()),
                           errors::kCodeBackendCallFailed);
      }
      return answer;
    };
    work::Output<manifestAnswer> got;
    auto [result, waitErr] = work::QueueAndWaitForJob(itemCtx, *apiRequestManager_, got.Of(std::move(job)),
                                                      jobMetadata(download, "", {}));
    if (waitErr) return waitErr;
    wait = wait.count() == 0 ? base::Duration(std::chrono::seconds(1))
                             : std::min<base::Duration>(wait * 2, kManifestMaxWait);
    if (result->Error) {
      logger_->Debugf("{}", result->Error);
      continue;
    }
    const std::optional<manifestAnswer> ans = got.Take();
    if (!ans) return work::ErrJobCancelled;
    if (ans->status == 200) {
      if (ans->cut) {
        return errors::New(
            fmt::format("failed to unmarshal manifest: larger than {} bytes", kManifestBodyCap),
            errors::kCodeBadManifest);
      }
      return parseManifest(ans->body);
    }
    if (ans->status == 404) {
      if (clock_->Now() - start >= kManifest404Deadline) {
        return errors::New(
            fmt::format("failed to GET manifest ({}): 404 responses exceeded 10m0s deadline", fileID),
            errors::kCodeBackendCallFailed);
      }
      continue;
    }
    if (ans->status == 400 || ans->status == 408 || (ans->status >= 500 && ans->status <= 599)) continue;
    return errors::New(
        fmt::format("failed to GET manifest ({}): invalid status ({}): {}", fileID, ans->status, ans->body),
        errors::kCodeBackendCallFailed);
  }
}

VuskDownloader::pendingJob VuskDownloader::queueChunk(fileRun& run, const chunks::Chunk& chunk, bool here) {
  const size_t bufferSize = run.mode == disk::kDiskWriteModeSerial ? kSerialWriteBuffer : 0;
  const std::string chunkID = base::NewUUID();
  if (run.progressQueue) run.progressQueue->RegisterChunk(chunkID);
  if (run.tracker) run.tracker->AllocateChunks(1);
  // The job holds what it uses: a cancelled job may still be ending after its file is done.
  work::ValueJob<std::string> job =
      [itemCtx = run.itemCtx, download = run.download, itemID = run.item->ID(), fileID = run.item->FileID(),
       path = run.path, open = run.open, writes = run.size > chunk.Size() ? run.writes : nullptr, chunk,
       bufferSize, chunkID, progressQueue = run.progressQueue, tracker = run.tracker,
       multiconnect = multiconnectManager_, handles = fileHandleManager_, blueprints = blueprintManager_,
       client = downloadHTTPClient_, lanes = md5Lanes_,
       logger = logger_](const base::Context& workerCtx,
                         const work::SetIfaceIDCallback& setIfaceID) -> errors::Result<std::string> {
    auto [jobCtx, cancel] = base::WithCancel(workerCtx);
    auto reg = itemCtx.OnCancel(cancel);
    if (multiconnect && multiconnect->RequiresIncomingCalibration()) {
      if (auto e = calibrateIncoming(*multiconnect, *blueprints, *logger, jobCtx, download, fileID)) return e;
    }
    chunkReport report{.progressQueue = progressQueue, .itemID = itemID, .chunkID = chunkID};
    if (tracker) {
      report.chunkValues = transport::ChunkValues{.chunk_index = tracker->NextIndex(),
                                                  .queued_chunks = tracker->QueuedChunks(),
                                                  .iface_id_callback = setIfaceID};
    }
    auto lease = handles->GetFile(jobCtx, itemID, path, open);
    if (lease.Err) return errors::New(lease.Err, errors::kCodeNoFileHandle);
    struct Release {
      transfer::FileHandleManager& pool;
      std::string id;
      ~Release() { pool.ReleaseFileHandle(id); }
    } release{*handles, lease.HandleID};
    auto [url, urlErr] = blueprints->GetStorageURL(jobCtx, download, fileID);
    if (urlErr) return urlErr;
    auto [copy, err] = downloadChunk(jobCtx, client, url, chunk, *lease.File, bufferSize, *lanes,
                                     writes.get(), *logger, report);
    cancel();
    if (err) return err;
    if (copy.copied != chunk.Size()) {
      return errors::New(
          fmt::format("bytes copied ({}) does not match chunk size ({})", copy.copied, chunk.Size()),
          errors::kCodeShortChunk);
    }
    return std::move(copy.md5);
  };
  auto onID = [ids = transferJobIDManager_, downloadID = run.download->ID(), itemID = run.item->ID(),
               chunk](const work::JobID& id) { ids->AddJob(downloadID, itemID, chunk, id); };
  work::JobMetadata md = jobMetadata(run.download, run.diskID, chunk);
  work::Output<std::string> md5;
  auto [jobID, result] =
      here ? transferRequestManager_->RunOrQueueJob(run.itemCtx, md5.Of(std::move(job)), std::move(md), onID)
           : transferRequestManager_->QueueJob(md5.Of(std::move(job)), std::move(md), onID);
  return pendingJob{.chunk = chunk, .id = jobID, .result = result, .md5 = md5, .chunkID = chunkID};
}

errors::ErrorPtr calibrateIncoming(multiconnect::Manager& multiconnect, DownloadBlueprintManager& blueprints,
                                   logging::Logger& logger, const base::Context& jobCtx,
                                   const transfer::DownloadPtr& download, const std::string& fileID) {
  auto [url, urlErr] = blueprints.GetStorageURL(jobCtx, download, fileID);
  if (urlErr) {
    return errors::New(
        fmt::format("fetch blueprint url for incoming interface calibration: {}", urlErr->Message()),
        errors::kCodeCalibrationURL);
  }
  auto [calibrated, err] = multiconnect.CalibrateIncomingInterfaceRatios(jobCtx, url);
  if (err) {
    logger.Errorf("failed to calibrate incoming interface ratios: {}", err);
  } else if (calibrated) {
    std::string weights;
    for (const auto& [iface, w] : multiconnect.GetIncomingRatios()) {
      weights += fmt::format("{}{}: {}", weights.empty() ? "" : ", ", base::Quote(iface), w);
    }
    logger.Debugf("Calibrated incoming ratios: map[string]int64{{{}}}", weights);
  }
  return nullptr;
}

void VuskDownloader::finishJob(fileRun& run, const pendingJob& job) {
  transferJobIDManager_->RemoveJob(run.download->ID(), run.item->ID(), job.chunk);
  if (run.progressQueue) run.progressQueue->UnregisterChunk(job.chunkID);
}

void VuskDownloader::cancelPending(fileRun& run, std::vector<pendingJob>& jobs) {
  for (auto& job : jobs) {
    transferRequestManager_->CancelJob(job.id, run.diskID);
    job.result.Wait();
    finishJob(run, job);
  }
  jobs.clear();
}

errors::ErrorPtr VuskDownloader::waitChunk(fileRun& run, pendingJob job, std::string& md5) {
  bool refreshed = false;
  for (;;) {
    // A slow read does not keep checked pieces from their store beyond the store interval.
    while (!run.checked.empty() && !job.result.Ready() && !run.itemCtx.Done()) {
      auto [until, stopWait] = clock_->WithDeadline(run.itemCtx, run.storedAt + kVerifiedStoreInterval);
      const bool ended = job.result.Wait(until).has_value() || job.result.Ready();
      stopWait();
      if (ended || run.itemCtx.Done()) break;
      if (auto e = storeChecked(run, true)) {
        transferRequestManager_->CancelJob(job.id, run.diskID);
        job.result.Wait();
        finishJob(run, job);
        return e;
      }
    }
    auto got = job.result.Wait(run.itemCtx);
    if (!got && !job.result.Ready()) {
      transferRequestManager_->CancelJob(job.id, run.diskID);
      got = job.result.Wait();
    }
    finishJob(run, job);
    if (!got || !*got) return run.itemCtx.Done() ? errors::ErrContextCancelled : work::ErrJobCancelled;
    errors::ErrorPtr err = (*got)->Error;
    if (!err) {
      if (auto hash = job.md5.Take()) md5 = std::move(*hash);
      return nullptr;
    }
    if (err == errors::ErrIfaceDisabled) {
      job = queueChunk(run, job.chunk);
      continue;
    }
    // An expired presigned address: one more try with fresh blueprints, unless the backend
    // flagged the file, whose reads stay refused.
    if (err->Code() == errors::kCodeForbidden && !refreshed && !run.itemCtx.Done() &&
        !fileInfected(run.itemCtx, run.download, run.item->FileID())) {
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

errors::ErrorPtr VuskDownloader::saveChunkProgress(fileRun& run, const std::vector<chunks::Chunk>& saved,
                                                   const std::vector<chunks::Chunk>& verified,
                                                   errors::ErrorPtr* unverified) {
  if (saved.empty() && verified.empty()) return nullptr;
  for (const auto& c : saved) {
    if (auto e = run.download->AddProgress(run.item->ID(), c)) return e;
  }
  const std::string& id = run.download->ID();
  const int64_t total = run.download->TotalSavedProgress();
  if (auto e = unverified ? progressManager_->SaveDownloadChunkCompletionAndVerify(
                                id, run.item, saved, verified, total, *unverified)
                          : progressManager_->SaveDownloadChunkCompletion(id, run.item->ID(), saved, verified,
                                                                          total)) {
    return errors::New(fmt::format("failed to update db download chunk completion: {}", e->Message()),
                       e->Code());
  }
  return nullptr;
}

errors::ErrorPtr VuskDownloader::clearChunkProgress(fileRun& run, const chunks::Chunk& chunk) {
  errors::Ignore(run.download->RemoveProgress(run.item->ID(), chunk),
                 "fails only for an item not in the download");
  if (auto e = progressManager_->ClearTransferItemChunk(run.item->ID(), chunk)) {
    return errors::New(fmt::format("failed to clear download chunk progress: {}", e->Message()), e->Code());
  }
  if (auto e =
          progressManager_->UpdateDownloadProgress(run.download->ID(), run.download->TotalSavedProgress())) {
    return errors::New(fmt::format("failed to update download progress: {}", e->Message()), e->Code());
  }
  return nullptr;
}

// A descriptor of its own: the pools' handles may all be held by the file's jobs. The data and
// what reading it back needs (its size, its blocks) are what "verified" speaks of, so the times
// are left to the next flush of the file system.
errors::ErrorPtr flushFile(const std::string& path, const transfer::FileOpener& open) {
  auto [file, err] = open(path, O_RDONLY | O_NOFOLLOW, 0);
  if (!err && ::fdatasync(file.Fd()) != 0) err = base::NewFailure("fdatasync: " + base::ErrnoText(errno));
  if (err)
    return errors::New(fmt::format("failed to flush file {}: {}", path, err->Message()),
                       errors::kCodeDiskWrite);
  return nullptr;
}

errors::ErrorPtr VuskDownloader::storeChecked(fileRun& run, bool now) {
  if (run.checked.empty()) return nullptr;
  const auto at = clock_->Now();
  if (!now && at - run.storedAt < kVerifiedStoreInterval) return nullptr;
  auto [pieces, err] = flushChecked(run, at);
  if (err) return err;
  return saveChunkProgress(run, pieces, pieces);
}

errors::Result<std::vector<chunks::Chunk>> VuskDownloader::flushChecked(fileRun& run,
                                                                        base::Clock::time_point at) {
  // A hash of the received stream says nothing of what reached the disk, and the flush of a
  // hash read back may have failed unseen: one flush makes every checked piece durable before
  // any of them is stored as verified.
  if (auto e = flushFile(run.path, run.open)) return e;
  run.storedAt = at;
  return std::exchange(run.checked, {});
}

namespace {

// A small file whose every piece was checked by this run and none stored before: after a stop
// before its completion it is read again.
bool checkedWhole(const std::vector<chunks::Chunk>& checked, const transfer::Item& item) {
  const int64_t size = item.Size();
  if (item.FileKind() != transfer::kFileKindFile || size <= 0 ||
      size > transfer::kSavedWithCompletionMaxBytes)
    return false;
  if (item.TotalSavedProgress() != 0) return false;
  auto set = chunks::NewChunkSet(checked);
  return set->Length() == 1 && set->GetChunks().front() == chunks::Chunk{0, size - 1};
}

}  // namespace

errors::ErrorPtr VuskDownloader::storeCheckedAndVerify(fileRun& run) {
  errors::ErrorPtr unverified;
  if (run.checked.empty()) {
    unverified = progressManager_->VerifyTransferItemHashes(run.item);
  } else {
    auto [pieces, err] = flushChecked(run, clock_->Now());
    if (err) return err;
    if (auto e = saveChunkProgress(run, pieces, pieces, &unverified)) return e;
  }
  if (unverified)
    logger_->Warningf("failed to verify download item {} hashes: {}", run.item->PackagePath(), unverified);
  return nullptr;
}

errors::ErrorPtr VuskDownloader::verifyPiece(fileRun& run, const chunks::Chunk& piece, std::string md5) {
  const auto& want = run.manifest->h[static_cast<size_t>(piece.Start / run.chunkSize)];
  for (int attempt = 0;; ++attempt) {
    if (md5.empty()) {
      // Hashed back from the disk on the MD5 work manager, which applies the disk's write mode.
      work::ValueJob<std::string> job = [itemCtx = run.itemCtx, itemID = run.item->ID(), path = run.path,
                                         open = run.open, piece, handles = md5FileHandleManager_](
                                            const base::Context& workerCtx,
                                            const work::SetIfaceIDCallback&) -> errors::Result<std::string> {
        auto [jobCtx, cancel] = base::WithCancel(workerCtx);
        auto reg = itemCtx.OnCancel(cancel);
        if (jobCtx.Done()) return errors::ErrContextCancelled;
        auto lease = handles->GetFile(jobCtx, itemID, path, open);
        if (lease.Err) return errors::New(lease.Err, errors::kCodeNoFileHandle);
        auto [sum, err] = md5PooledFileChunk(jobCtx, *lease.File, piece);
        handles->ReleaseFileHandle(lease.HandleID);
        if (err) {
          return errors::New(
              base::WrapFailure(
                  fmt::format("failed to calculate md5sum for file {}: {}", path, err->Message()), err),
              errors::kCodeMD5Failed);
        }
        return std::move(sum);
      };
      auto [sum, err] = work::QueueAndWaitFor(run.itemCtx, *md5RequestManager_, std::move(job),
                                              jobMetadata(run.download, run.diskID, piece));
      if (run.itemCtx.Done()) return errors::ErrContextCancelled;
      if (err) return err;
      md5 = std::move(sum);
    }
    // Compared as text: the manifest gives lower-case hexadecimal.
    if (md5 == want) {
      run.checked.push_back(piece);
      return storeChecked(run, false);
    }
    if (auto e = clearChunkProgress(run, piece)) return e;
    if (run.itemCtx.Done()) return errors::ErrContextCancelled;
    if (attempt >= 1) {
      return errors::New(
          fmt::format("Chunk [{}-{}] md5 validation failed {} times, aborting", piece.Start, piece.End, 2),
          errors::kCodeMD5Mismatch);
    }
    logger_->Warningf("Chunk [{}-{}] md5 ({}) does not match manifest value ({}), retrying chunk download",
                      piece.Start, piece.End, md5, want);
    md5.clear();
    if (auto e = waitChunk(run, queueChunk(run, piece), md5)) return e;
  }
}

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
  for (int64_t start = window.Start; start <= window.End;
       start = pieceAt(start, run.chunkSize, run.size).End + 1) {
    const chunks::Chunk piece = pieceAt(start, run.chunkSize, run.size);
    // A record for bytes read in this run is stale (the file was started again): they are
    // checked all the same.
    const bool readNow = std::any_of(read.begin(), read.end(), [&](const chunks::Chunk& c) {
      return c.Start <= piece.End && piece.Start <= c.End;
    });
    // Only a piece not read now may be passed over, so only then is the store asked.
    if (!readNow) {
      auto [verified, err] = progressManager_->IsChunkHashVerified(run.item->ID(), piece);
      if (err) return err;
      if (verified) continue;
    }
    std::string md5;
    if (auto it = hashes.find(piece.Start); it != hashes.end() && it->second.first == piece)
      md5 = it->second.second;
    if (auto e = verifyPiece(run, piece, md5)) return e;
  }
  // Bytes of a window read in ranges that were verified by piece are saved with their pieces.
  return nullptr;
}

std::optional<VuskDownloader::reservation> VuskDownloader::reservationOf(const transfer::ItemPtr& item) {
  auto [data, err] = progressManager_->LoadTransferItemMetadata(item->ID(), kReservingEntry);
  if (err || data.empty()) return std::nullopt;
  // Up to the identity a recorded file's entry holds.
  const std::string entry(data.begin(), std::find(data.begin(), data.end(), uint8_t{0}));
  const size_t space = entry.find(' ');
  long long sec = 0;
  unsigned nsec = 0;
  if (space == std::string::npos || std::sscanf(entry.c_str(), "%lld.%u", &sec, &nsec) != 2)
    return std::nullopt;
  return reservation{.sec = sec, .path = entry.substr(space + 1)};
}

std::vector<uint8_t> VuskDownloader::reservingEntry(const base::Time& now, const std::string& path) {
  const std::string entry = fmt::format("{}.{:09d} {}", now.UnixSeconds(), now.Nanosecond(), path);
  return {entry.begin(), entry.end()};
}

std::vector<uint8_t> VuskDownloader::recordedEntry(std::vector<uint8_t> entry, const fileIdentity& identity) {
  const std::string id = identityText(identity);
  entry.push_back(0);
  entry.insert(entry.end(), id.begin(), id.end());
  return entry;
}

void VuskDownloader::removeUnrecordedFile(const transfer::DownloadPtr& download,
                                          const transfer::ItemPtr& item) {
  const auto reserved = reservationOf(item);
  if (!reserved) return;
  const long long sec = reserved->sec;
  const std::string& path = reserved->path;
  auto [root, rootErr] = transfer::OpenDownloadFolder(*download);
  struct statx st {};
  if (rootErr || root->Stat(path, st, STATX_TYPE | STATX_SIZE | STATX_BTIME)) return;
  // Its name was free when the entry was written; a file there made since (a second of slack for
  // the file system's coarser clock) that holds nothing is the one that run made.
  if (!S_ISREG(st.stx_mode) || st.stx_size != 0 || !(st.stx_mask & STATX_BTIME) ||
      st.stx_btime.tv_sec + 1 < sec) {
    return;
  }
  if (auto e = root->Unlink(path); e && files::ErrnoOf(e) != ENOENT) {
    logger_->Warningf("failed to remove unrecorded temporary file {}: {}", path, e);
    return;
  }
  logger_->Infof("removed temporary file {} made by a run that stopped before recording it", path);
}

errors::ErrorPtr VuskDownloader::downloadFile(const base::Context& itemCtx,
                                              const transfer::DownloadPtr& download,
                                              const transfer::ItemPtr& item,
                                              const std::shared_ptr<progress::EventQueue>& progressQueue,
                                              const std::shared_ptr<chunks::Tracker>& tracker,
                                              heldPieces* held, const std::optional<plannedName>& planned) {
  auto body = [&]() -> errors::ErrorPtr {
    if (item->FileKind() == transfer::kFileKindDirectory) {
      auto [path, err] = createItemDirectory(download, item);
      if (err) return err;
      item->SetPath(path);
      return progressManager_->UpdateTransferItemPath(item->ID(), path);
    }
    auto reserve = [&]() -> errors::ErrorPtr {
      // A reservation stored with the item's start is this run's: no earlier run's file to look
      // for, and nothing to write while its name is free.
      if (!planned) removeUnrecordedFile(download, item);
      std::vector<uint8_t> entry;  // of the name taken
      auto [reserved, err] = reserveNextAvailableItemPath(
          itemCtx, download, item, [&](const std::string& path) -> errors::ErrorPtr {
            if (planned && path == planned->path) {
              entry = planned->entry;
              return nullptr;
            }
            // Compared later with the file's birth time: the agent's clock is the machine's.
            entry = reservingEntry(clock_->WallNow(), path);
            return progressManager_->SaveTransferItemMetadata(download->ID(), item->ID(), kReservingEntry,
                                                              entry);
          });
      if (err) return err;
      // A delete that read the item's path before it was set, or ended before this file task
      // began, never saw this file: take it back. The registry marks the download before the
      // delete reads any path, and the run's own failure may since have replaced its error.
      auto takenBack = [&] {
        if (!download->Removed()) return false;
        if (auto [root, rootErr] = transfer::OpenDownloadFolder(*download); !rootErr) {
          errors::Ignore(root->Unlink(reserved.path), "a file already gone is what the delete wants");
        }
        return true;
      };
      // The path, the file's identity (so that a later run knows this file under its final
      // name, see checkInProgressFiles) and a cut final name are recorded in one write; the
      // identity goes into the entry that reserved the name, written again in place.
      transfer::ItemFile file{
          .path = reserved.path,
          .saveMetadata = {{kReservingEntry, recordedEntry(std::move(entry), reserved.identity)}}};
      madeFile made{.identity = reserved.identity, .finalName = std::nullopt};
      if (!reserved.path.ends_with("/" + reserved.name + ".tmp")) {
        file.saveMetadata.emplace_back(kFinalNameEntry,
                                       std::vector<uint8_t>(reserved.name.begin(), reserved.name.end()));
        made.finalName = reserved.name;
      }
      if (auto f = transfer::RecordItemFile(*progressManager_, *download, *item, std::move(file))) {
        if (takenBack()) return errors::ErrContextCancelled;
        // Nothing records the file: it is not left behind to push the next run to another name.
        if (auto [root, rootErr] = transfer::OpenDownloadFolder(*download); !rootErr) {
          errors::Ignore(root->Unlink(reserved.path), "the write's failure is the one returned");
        }
        return f.err;
      }
      if (takenBack()) return errors::ErrContextCancelled;
      rememberMadeFile(item->ID(), std::move(made));
      return nullptr;
    };
    fileRun run{.itemCtx = itemCtx,
                .download = download,
                .item = item,
                .progressQueue = progressQueue,
                .tracker = tracker,
                .size = item->Size()};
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
      } else if (!itemCtx.Done() && err != work::ErrJobCancelled && !base::Is(err, base::Canceled())) {
        logger_->Warningf("failed to fetch file manifest for {}: {}", item->PackagePath(), err);
      }
    }
    if (itemCtx.Done()) return errors::ErrContextCancelled;
    if (run.manifest) {
      if (auto e = checkManifest(*run.manifest, run.size, item->Path())) return e;
      run.chunkSize = run.manifest->cs;
    } else {
      // The download's chunk size stands in for the manifest's, under the same bounds.
      run.chunkSize = download->ChunkSize();
      if (run.chunkSize <= 0 || run.chunkSize > kMaxManifestChunkSize) {
        return errors::New(fmt::format("download chunk size ({}) must be above 0 and at most {}",
                                       run.chunkSize, kMaxManifestChunkSize),
                           errors::kCodeBadManifest);
      }
    }
    if (item->Path().empty()) {
      if (auto e = reserve()) return e;
    }
    run.path = item->Path();
    auto [root, rootErr] = transfer::OpenDownloadFolder(*download);
    if (rootErr) {
      return errors::New(
          fmt::format("failed to open download folder {}: {}", download->DstFolder(), rootErr->Message()),
          errors::kCodeNoFileHandle);
    }
    run.open = itemFileOpener(root, recordedIdentity(item));
    const std::string dir = run.path.substr(0, run.path.rfind('/'));
    auto [diskID, diskErr] = files::GetDiskIdentifier(dir);
    if (diskErr) {
      return errors::New(
          fmt::format("failed to fetch disk identifier for file {}: {}", run.path, diskErr->Message()),
          errors::kCodeDiskID);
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

    const int64_t windowChunks = run.mode == disk::kDiskWriteModeSerial ? 10 : 1;
    const std::vector<chunks::Chunk> planned = fileWindows(run.size, run.chunkSize, windowChunks);
    run.chunkSize = std::min(run.chunkSize, run.size);

    // Every window's missing ranges are queued at once; the windows are then finished in order.
    run.storedAt = clock_->Now();
    std::vector<std::pair<chunks::Chunk, std::vector<pendingJob>>> windows;
    for (const chunks::Chunk& window : planned) {
      std::vector<pendingJob> jobs;
      const std::vector<chunks::Chunk> missing = item->ProgressChunksMissing(window.Start, window.End);
      // A file read in one job reads it on its own thread when a worker would take it at once.
      const bool alone = planned.size() == 1 && missing.size() == 1;
      for (const auto& range : missing) jobs.push_back(queueChunk(run, range, alone));
      if (jobs.empty() && !run.manifest) continue;
      windows.emplace_back(window, std::move(jobs));
    }
    errors::ErrorPtr failure;
    for (auto& [window, jobs] : windows) {
      if (failure) {
        cancelPending(run, jobs);
        continue;
      }
      if ((failure = finishWindow(run, window, std::move(jobs))))
        ctxManager_->CancelTransferItemContext(download->ID(), item->ID());
    }
    // A whole file's last pieces and its verified flag go in one write, a small file's with its
    // completion.
    if (!failure && !itemCtx.Done() && (run.manifest || item->FileKind() != transfer::kFileKindFile)) {
      if (held && checkedWhole(run.checked, *item)) {
        *held = heldPieces{.pieces = std::exchange(run.checked, {}), .path = run.path, .open = run.open};
        return nullptr;
      }
      if (auto e = storeCheckedAndVerify(run)) return e;
      if (itemCtx.Done()) return errors::ErrContextCancelled;
      return nullptr;
    }
    // Pieces checked before a failure or a pause are kept too, once flushed.
    if (auto e = storeChecked(run, true)) {
      if (!failure) return e;
      logger_->Warningf("failed to save download chunk completion: {}", e);
    }
    if (failure) return failure;
    if (itemCtx.Done()) return errors::ErrContextCancelled;
    return nullptr;
  };

  errors::ErrorPtr err = body();
  if (base::Is(err, base::Canceled())) err = errors::ErrContextCancelled;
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
