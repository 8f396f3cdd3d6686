/*
 * Turns the chunks of a file into storage requests and gathers their outcomes. Signed requests are
 * fetched in batches, and each chunk becomes a job that reads its bytes from the file, sends them
 * and judges the storage's answer by storage type. Jobs run through the transfer request manager,
 * while chunkRun does its bookkeeping on the caller's thread. The two sides meet in a channel that
 * carries the indexes of ended jobs, so the run's own maps and sets need no lock. A run is used by
 * calling queue, with drain in between if wanted, then collect, then takeHeld when the last save
 * was held back.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "client/files/files/files.h"
#include "engine/uploader/chunk_reader.h"
#include "engine/uploader/chunk_run.h"
#include "engine/uploader/redact.h"
#include "engine/uploader/registration.h"
#include "engine/uploader/run_helpers.h"
#include "net/multiconnect/manager.h"
#include "net/work/errors.h"
#include "pkg/base/text.h"
#include "pkg/base/uuid.h"
#include "pkg/jwt/package_token.h"
#include "pkg/md5/md5.h"

namespace vusk::uploader {

namespace {

using namespace std::chrono_literals;

// Counts sends in all, not retries after the first: attempts 0 and 1 go out, and the pass with
// attempt 2 gives up.
constexpr int kMaxChunkAttempts = 2;
using errors::kCodeBackend;
using errors::kCodeBlueprintsNotDecoded;
using errors::kCodeExtrasNotEncoded;
using errors::kCodeMD5Failed;
using errors::kCodeMD5Mismatch;
using errors::kCodeNoFileHandle;

// Turns the exception into an error result, because dump throws on strings that are not valid
// UTF-8.
errors::Result<std::string> EncodeExtras(const Extras& extras) {
  try {
    return nlohmann::json(extras).dump();
  } catch (const nlohmann::json::exception& e) {
    return errors::New(e.what(), kCodeExtrasNotEncoded);
  }
}

// Asks for count requests beginning at firstIndex; calibration, for instance, passes 0 and 1 to
// get a single one. The body must already be encoded JSON, since it is sent as it stands and its
// byte size becomes the content length.
errors::Result<httpRequest> BlueprintRequest(const std::string& apiBaseURL, const transfer::Upload& upload,
                                             const std::string& fileID, int64_t firstIndex, int64_t count,
                                             const std::string& body) {
  client::files::AddChunksParams params;
  params.Start = firstIndex;
  params.Count = count;
  params.FileID = fileID;
  params.PackageID = upload.PackageID();
  auto [uri, err] = client::runtime::OperationURL(apiBaseURL, client::files::kAddChunks, params);
  if (err) return err;
  return httpRequest{
      .id = upload.PackageID(),
      .method = "POST",
      .uri = std::move(uri),
      .headers = {{"Content-Type", "application/json"}, {"X-Package-Token", upload.PackageToken()}},
      .body = std::make_shared<transport::BytesBody>(body),
      .contentLength = static_cast<int64_t>(body.size()),
      .operation = &client::files::kAddChunks,
  };
}

// The digest of the chunk's bytes read through the pooled handle; stops when ctx ends.
base::Result<std::string> MD5PooledChunk(const base::Context& ctx, transfer::PooledFile& file,
                                         const chunks::Chunk& chunk) {
  return md5::MD5ChunkAt(
      ctx,
      md5::ChunkSource{.readAt = [&file](std::span<char> buf, int64_t at) { return file.ReadAt(buf, at); },
                       .sync = nullptr},
      chunk, false);
}

// An ETag header carries its value in double quotes, while the digest it is compared with has
// none: "9f3c" with its quotes becomes plain 9f3c.
std::string Unquoted(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  return s;
}

}  // namespace

// Gives exactly chunkCount blueprints or an error, so a caller can pair them with its chunks by
// position. The collector's extras go along as the request body, so the collector must already
// hold what the storage's create answer gave it.
errors::Result<std::vector<apiReqBlueprint>> VuskUploader::requestChunkBlueprints(
    const base::Context& ctx, const transfer::ItemPtr& item, const transfer::UploadPtr& upload,
    const StorageFile& storageFile, const CollectorPtr& c, int64_t firstIndex, int64_t chunkCount) {
  auto [body, encErr] = EncodeExtras(c->getExtras());
  if (encErr) return encErr;
  auto [req, reqErr] =
      BlueprintRequest(APIBaseURL(), *upload, storageFile.File.ID, firstIndex, chunkCount, body);
  if (reqErr) return reqErr;
  auto [resp, err] = queueAPIRequest(ctx, upload, item, "request chunk links", req);
  if (err) return err;
  // Tested before the body is decoded, so that the caller gets this case as its own error and not
  // as blueprints that could not be read.
  if (alreadyFinalized(resp.statusCode, resp.body)) {
    return errors::ErrUploadItemAlreadyFinalized;
  }
  // A refused token is checked locally to give a more exact error than the answer does. If the
  // check finds nothing wrong, the answer goes on to the decoding below like any other.
  if (resp.statusCode == 401) {
    if (auto tokenErr = jwt::ValidatePackageToken(upload->PackageToken(), clock_->WallNow())) return tokenErr;
  }
  std::vector<apiReqBlueprint> bps;
  if (jsonmodel::Decode(resp.body, bps)) return errors::New(quotedBody(resp.body), kCodeBlueprintsNotDecoded);
  // A short or long list would leave chunks without a link or shift the pairing, so it is refused
  // whole. With 10 chunks asked for and 9 blueprints returned, the request fails and none of the 9
  // is used.
  if (static_cast<int64_t>(bps.size()) != chunkCount) {
    return errors::New(
        fmt::format("chunk bp request returned an incorrect number of blueprints: expected {}, "
                    "actual {}: {}",
                    chunkCount, bps.size(), quotedBody(resp.body)),
        resp.statusCode == 400 ? errors::kCodeBadRequest : kCodeBackend);
  }
  return bps;
}

// Wraps runChunkJob so that the response lands in answer and the manager's result channel carries
// the outcome. The job keeps its own copy of p, so the caller may move or drop its copy
// afterwards, but it also keeps this engine's pointer, so the engine must outlive the job.
std::pair<work::JobID, work::ResultChan> VuskUploader::queueUploadChunk(
    const chunkJobParams& p, std::function<void()> done, const work::JobIDCallback& onID,
    const work::Output<httpResponse>& answer) {
  work::JobMetadata m = apiJobMetadata(p.upload);
  m.Chunk = p.chunk;
  auto job = answer.Of([this, p, done = std::move(done)](const base::Context& workerCtx,
                                                         const work::SetIfaceIDCallback& setIfaceID) {
    // The job has two parents, the worker's context and the item's. Deriving from the first and
    // hooking the second onto cancel lets either one stop the transfer.
    auto [jobCtx, cancel] = base::WithCancel(workerCtx);
    // The end of the item's context ends the job too.
    auto reg = p.itemCtx.OnCancel(cancel);
    auto result = runChunkJob(jobCtx, p, setIfaceID);
    cancel();
    // Runs before the job returns, so the receiver of this signal can be slightly ahead of the
    // result and still has to wait on the result channel. A job that is dropped without running
    // never gets here.
    done();
    return result;
  });
  if (p.runHere) return transferRequestManager_->RunOrQueueJob(p.itemCtx, std::move(job), std::move(m), onID);
  return transferRequestManager_->QueueJob(std::move(job), std::move(m), onID);
}

// Sends one chunk until the storage confirms it. Only an S3 digest mismatch leads to another pass
// of the loop; a transport error or an unexpected status ends the job at once.
errors::Result<httpResponse> VuskUploader::runChunkJob(const base::Context& jobCtx, const chunkJobParams& p,
                                                       const work::SetIfaceIDCallback& setIfaceID) {
  auto lease = fileHandleManager_->GetFile(jobCtx, p.item->ID(), p.item->Path());
  if (lease.Err) return errors::New(lease.Err, kCodeNoFileHandle);
  // Gives the handle back on every return below. It is set up after the lease's error check, so a
  // handle that was never obtained is not released.
  struct release {
    transfer::FileHandleManager& pool;
    std::string id;
    ~release() { pool.ReleaseFileHandle(id); }
  } released{*fileHandleManager_, lease.HandleID};

  const chunks::Chunk& ch = p.chunk;
  const bool s3 = p.storageFile.StorageType == "s3";
  // The loop has no condition of its own: it ends through the returns inside, the attempt limit
  // among them.
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kMaxChunkAttempts) {
      return errors::New(fmt::format("Chunk [{}-{}] md5 validation failed {} times, aborting", ch.Start,
                                     ch.End, kMaxChunkAttempts),
                         kCodeMD5Mismatch);
    }
    // Asked before each attempt and before the reader is made, so the interface ratios are settled
    // before the chunk's bytes start to flow.
    if (multiconnectManager_ && multiconnectManager_->RequiresOutgoingCalibration()) {
      if (auto calErr = calibrateOutgoing(jobCtx, p)) return calErr;
    }
    // Each attempt needs a fresh reader, because the previous one has already been read by the
    // request that failed the comparison.
    auto reader = newFileChunkReader({.ctx = p.itemCtx,
                                      .item = p.item,
                                      .file = lease.File,
                                      .chunk = ch,
                                      .chunkID = p.chunkID,
                                      .progressQueue = p.progressQueue,
                                      .watcher = fileWatcher_,
                                      .lockFile = p.lockFile,
                                      .logger = logger_,
                                      // Only S3's answer is checked against the digest; the block
                                      // storage's 201 is judged by its status alone.
                                      .md5Lanes = s3 ? md5Lanes_ : nullptr});
    httpRequest req{.id = std::to_string(p.index),
                    .method = p.blueprint.Method,
                    .uri = p.blueprint.URL,
                    .headers = p.blueprint.Headers,
                    .body = reader,
                    .contentLength = ch.Size()};
    // Without a tracker the request carries no chunk values, and the interface callback is not
    // passed on either.
    if (p.tracker) {
      req.chunk = transport::ChunkValues{.chunk_index = p.tracker->NextIndex(),
                                         .queued_chunks = p.tracker->QueuedChunks(),
                                         .iface_id_callback = setIfaceID};
    }
    auto [resp, err] =
        executeRequest(jobCtx, *storageHTTPClient_, req,
                       p.lockFile ? SourceFileCheck(p.item) : StreamSourceCheck(p.item, ch), *logger_);
    if (err) return err;
    if (s3 && resp.statusCode == 200) {
      // The digest of the bytes as they went out; an attempt that did not send them in one pass
      // (the transport jumped inside the body) is hashed from the file instead.
      std::string md5;
      // Taking the digest gathered while sending spares a second read of the chunk from disk; it
      // is absent also when no lanes were given to the reader.
      if (auto sent = reader->SentMD5()) {
        md5 = std::move(*sent);
      } else {
        auto [digest, md5Err] = MD5PooledChunk(jobCtx, *lease.File, ch);
        if (md5Err) {
          return errors::New(base::WrapFailure(fmt::format("failed to calculate md5sum for file {}: {}",
                                                           p.item->Path(), md5Err->Message()),
                                               md5Err),
                             kCodeMD5Failed);
        }
        md5 = std::move(digest);
      }
      std::string etag = Unquoted(resp.headers.Get("ETag"));
      if (etag == md5) return std::move(resp);
      logger_->Warningf("Chunk [{}-{}] md5 ({}) does not match etag response ({}), retrying chunk upload",
                        ch.Start, ch.End, md5, etag);
      // The bytes that arrived differ from those sent, so the whole chunk goes again. This is the
      // one path that uses up an attempt.
      continue;
    }
    // Only the storage kind's own success counts as stored: a 403 of an expired link or a 500
    // must not be recorded as a part.
    if (!s3 && resp.statusCode == 201) return std::move(resp);
    // Kept apart from the general case below so that the caller can recognise a missing upload or
    // object by its code.
    if (resp.statusCode == 404) return errors::New(quotedBody(resp.body), errors::kCodeNotFound);
    return errors::New(fmt::format("chunk [{}-{}] not stored: storage answered ({}) {}", ch.Start, ch.End,
                                   resp.statusCode, quotedBody(resp.body)),
                       errors::HTTPToBackendCode(resp.statusCode));
  }
}

// Prepares a throwaway upload and lets the multiconnect manager measure against it, so the real
// file's parts are not touched. The steps depend on each other: register a temporary file, create
// its storage object, read the upload ID, ask for one chunk link, then calibrate with it. A
// failure while preparing is returned and ends the chunk's job.
errors::ErrorPtr VuskUploader::calibrateOutgoing(const base::Context& jobCtx, const chunkJobParams& p) {
  // Puts the failed step in front of the message but keeps the original code, so callers that
  // decide by code see no difference.
  auto wrap = [](const std::string& prefix, const errors::ErrorPtr& err) {
    return errors::New(base::WrapFailure(prefix + err->Message(), err), err->Code());
  };
  std::string baseURL = APIBaseURL();
  auto [tmp, regErr] = createStorageFile(apiCall{jobCtx, *apiHTTPClient_, baseURL, *logger_}, *p.upload,
                                         ".vusk_calibration_temp_file", "", clock_->WallNow());
  if (regErr) return wrap("failed to fetch tmp calibration file blueprint: ", regErr);
  httpRequest create{.id = tmp.File.ID};
  if (tmp.CreateBlueprint) {
    const apiReqBlueprint& bp = *tmp.CreateBlueprint;
    create.method = bp.Method;
    create.uri = bp.URL;
    create.headers = bp.Headers;
    if (!bp.Body.empty()) {
      create.body = std::make_shared<transport::BytesBody>(std::string(bp.Body.begin(), bp.Body.end()));
      create.contentLength = static_cast<int64_t>(bp.Body.size());
    }
  }
  auto [created, createErr] = executeRequest(jobCtx, *apiHTTPClient_, create, nullptr, *logger_);
  if (createErr) return wrap("failed to create tmp calibration storage object: ", createErr);
  auto uploadID = s3UploadIDFrom(created.body);
  if (!uploadID) {
    return errors::New("failed to parse upload ID from chunk upload response: " + quotedBody(created.body),
                       errors::HTTPToBackendCode(created.statusCode));
  }
  // A collector of its own keeps the temporary upload's ID out of the real file's collector.
  CollectorPtr c = newCollector(p.storageFile.StorageType);
  // An empty method also covers the case where no create blueprint came, in which CreateBlueprint
  // must not be dereferenced. This call has to precede getExtras below, which reads from the same
  // collector.
  c->onCreate(create.method.empty() ? apiReqBlueprint{} : *tmp.CreateBlueprint, *uploadID);
  if (created.statusCode != 200) {
    return errors::New(fmt::format("non 200 status when attempting to create tmp calibration storage object: "
                                   "({}) {}",
                                   created.statusCode, quotedBody(created.body)),
                       kCodeBackend);
  }
  auto [body, encErr] = EncodeExtras(c->getExtras());
  if (encErr) return encErr;
  auto [bpReq, reqErr] = BlueprintRequest(baseURL, *p.upload, tmp.File.ID, 0, 1, body);
  if (reqErr) return reqErr;
  auto [resp, bpErr] = executeRequest(jobCtx, *apiHTTPClient_, bpReq, nullptr, *logger_);
  if (bpErr) return wrap("failed to fetch temp chunk blueprint for calibration: ", bpErr);
  if (resp.statusCode != 200) {
    return errors::New(fmt::format("non 200 status when attempting to fetch temp chunk blueprint: ({}) {}",
                                   resp.statusCode, quotedBody(resp.body)),
                       kCodeBackend);
  }
  std::vector<apiReqBlueprint> bps;
  if (auto decErr = jsonmodel::Decode(resp.body, bps)) {
    return errors::New("failed to unmarshal tmp chunk blueprints: " + decErr->Message(),
                       kCodeBlueprintsNotDecoded);
  }
  // Guards the bps[0] below; further entries would be ignored.
  if (bps.empty())
    return errors::New("temp chunk blueprint request returned no usable blueprints", kCodeBackend);
  auto [calibrated, calErr] = multiconnectManager_->CalibrateOutgoingInterfaceRatios(
      jobCtx, bps[0].Method, bps[0].URL, bps[0].Headers);
  // A failed measurement is logged and null is returned, so the chunk is still sent.
  if (calErr) {
    logger_->Errorf("failed to calibrate outgoing interface ratios: {}", calErr);
  } else if (calibrated) {
    std::string weights;
    // Joins the entries with a comma before each one but the first, so two interfaces give one
    // comma and a single interface gives none.
    for (const auto& [iface, w] : multiconnectManager_->GetOutgoingRatios()) {
      weights += fmt::format("{}{}: {}", weights.empty() ? "" : ", ", base::Quote(iface), w);
    }
    logger_->Debugf("Calibrated outgoing ratios: map[string]int64{{{}}}", weights);
  }
  return nullptr;
}

chunkRun::chunkRun(VuskUploader& engine, base::Context itemCtx, transfer::UploadPtr upload,
                   transfer::ItemPtr item, CollectorPtr c, std::string entryName)
    : engine_(engine),
      itemCtx_(std::move(itemCtx)),
      upload_(std::move(upload)),
      item_(std::move(item)),
      collector_(std::move(c)),
      entryName_(std::move(entryName)),
      ended_(std::make_shared<base::Channel<int64_t>>(SIZE_MAX)) {}

// Reached with chunks still pending when the caller leaves without collect. Their results are
// recorded as usual, so the engine, held here by reference, must still be alive.
chunkRun::~chunkRun() {
  if (pending_.empty()) return;
  cancelAll();
}

// An index must not be queued again while it is pending: the new entry would replace the old one,
// whose result would then go uncollected.
void chunkRun::queue(chunkJobParams p) {
  // Only S3's ETag is compared with the chunk's digest; the block-list kind's 201 checks none.
  hashVerified_ = DigestsCompared(p.storageFile);
  // The ID must be set and registered before the job is queued, because the job copies p and may
  // start at once on another thread.
  p.chunkID = base::NewUUID();
  if (p.progressQueue) p.progressQueue->RegisterChunk(p.chunkID);
  if (p.tracker) p.tracker->AllocateChunks(1);
  // The callback holds the channel itself and not this object, so a late signal has somewhere to
  // go even after the run is destroyed.
  auto ended = ended_;
  int64_t index = p.index;
  work::Output<httpResponse> answer;
  // The job can end before its entry is inserted below. Its index then simply waits in the
  // channel, which is read on this thread by drain and collect.
  auto [jobID, result] = engine_.queueUploadChunk(
      p, [ended, index] { ended->TrySend(index); },
      [ids = engine_.transferJobIDManager_, uploadID = upload_->ID(), itemID = item_->ID(),
       chunk = p.chunk](const work::JobID& id) { ids->AddJob(uploadID, itemID, chunk, id); },
      answer);
  pending_.insert_or_assign(index,
                            pending{.p = std::move(p), .jobID = jobID, .result = result, .answer = answer});
}

// Blocks until the job's result is there, so it is called for jobs that have signalled their end,
// have a ready result or were cancelled.
void chunkRun::process(std::map<int64_t, pending>::iterator it) {
  // The entry leaves the map before its result is recorded, so for the last chunk saveThrottled
  // already sees an empty map and can hold the save back.
  pending entry = std::move(it->second);
  pending_.erase(it);
  auto result = entry.result.Wait();
  engine_.transferJobIDManager_->RemoveJob(upload_->ID(), item_->ID(), entry.p.chunk);
  if (entry.p.progressQueue) entry.p.progressQueue->UnregisterChunk(entry.p.chunkID);
  chunkResult r{.chunk = entry.p.chunk, .index = entry.p.index, .blueprint = entry.p.blueprint};
  if (!result || !*result) {
    r.err = work::ErrJobCancelled;
  } else if ((*result)->Error) {
    r.err = (*result)->Error;
  } else if (auto resp = entry.answer.Take()) {
    r.resp = std::move(*resp);
  } else {
    // No error but no response either: without an answer there is nothing to hand to the
    // collector, so the chunk must not count as stored.
    r.err = work::ErrJobCancelled;
  }
  record(r);
}

void chunkRun::record(const chunkResult& r) {
  if (r.err) {
    // The first failure is kept, because cancelling the item makes the remaining jobs fail as well
    // and their errors would hide the cause.
    if (!fileErr_) {
      engine_.ctxManager_->CancelTransferItemContext(upload_->ID(), item_->ID());
      fileErr_ = r.err;
    }
    errors::Ignore(upload_->RemoveTemporaryProgress(item_->ID(), r.chunk),
                   "fails only for an item not in the upload");
    return;
  }
  // Chunk indexes start at 0 and part numbers at 1, so index 0 is collected as part 1.
  collector_->onChunkUpload(r.index + 1, r.blueprint, *r.resp);
  toSave_.AddChunk(r.chunk);
  errors::Ignore(upload_->AddProgress(item_->ID(), r.chunk), "fails only for an item not in the upload");
  saveThrottled();
}

void chunkRun::saveThrottled() {
  // These tests come before the throttler is asked, so a call with nothing to write does not ask
  // for a slot. With three chunks and a held save, the third finds no chunk pending and stays in
  // toSave_ for takeHeld.
  if (toSave_.Length() == 0 || (heldForCompletion() && pending_.empty())) return;
  if (!throttler_.RequestEvent("", 1s)) return;
  if (auto err = save()) {
    if (fileErr_) {
      engine_.logger_->Warningf("failed to save upload chunk completion: {}", err);
    } else {
      // A failed save counts as the file's failure even though its chunks were stored. It also
      // ends the holding back, so collect tries the save again itself.
      fileErr_ = errors::New(
          base::WrapFailure("failed to save upload chunk completion: " + err->Message(), err), err->Code());
    }
  }
}

errors::ErrorPtr chunkRun::save() {
  if (auto err =
          engine_.saveChunkCompletion(*upload_, *item_, entryName_, collector_,
                                      {.chunks = toSave_.GetChunks(), .hashVerified = hashVerified_})) {
    return err;
  }
  // Cleared after success only, so chunks of a failed save are part of the next one.
  toSave_.Clear();
  return nullptr;
}

// Meant for after collect. It empties the set, so a second call gives no chunks, and so does a
// call after a failed file, whose chunks collect has already dealt with.
lastChunks chunkRun::takeHeld() {
  lastChunks h{.chunks = toSave_.GetChunks(), .hashVerified = hashVerified_};
  toSave_.Clear();
  return h;
}

// All jobs are cancelled before the first wait, so they wind down together and not one after the
// other. A chunk that was stored before the cancel reached it is still recorded as stored.
void chunkRun::cancelAll() {
  for (const auto& [index, entry] : pending_) engine_.transferRequestManager_->CancelJob(entry.jobID, "");
  while (!pending_.empty()) process(pending_.begin());
}

void chunkRun::drain() {
  while (auto index = ended_->TryRecv()) {
    // An index may have no entry any more, since collect's sweep and cancelAll take results
    // without reading the channel.
    if (auto it = pending_.find(*index); it != pending_.end()) process(it);
  }
}

errors::ErrorPtr chunkRun::collect() {
  while (!pending_.empty()) {
    if (itemCtx_.Done()) {
      // Jobs that did not finish are recorded as failed, so an ended context does not pass for a
      // complete file.
      cancelAll();
      break;
    }
    // A bounded wait, so a job that a stopping work manager drops without running is noticed.
    auto [waitCtx, cancel] = base::WithTimeout(itemCtx_, 1s);
    auto index = ended_->Recv(waitCtx);
    cancel();
    // Tests whether an index came, not its value, so chunk 0 counts like the others.
    if (index) {
      if (auto it = pending_.find(*index); it != pending_.end()) process(it);
      continue;
    }
    // Chunks stored just before a stall are saved too, not only once the next chunk ends.
    saveThrottled();
    for (auto it = pending_.begin(); it != pending_.end();) {
      // Taken first because process erases the current entry; erasing from a map leaves its other
      // iterators valid.
      auto next = std::next(it);
      if (it->second.result.Ready()) process(it);
      it = next;
    }
  }
  // Stored chunks are saved also when the file failed: the item's progress in memory already
  // holds them, and a later run that skips them must find them in the stored collector too.
  if (toSave_.Length() > 0 && !heldForCompletion()) {
    if (auto err = save()) engine_.logger_->Warningf("failed to save upload chunk completion: {}", err);
    toSave_.Clear();
  }
  return fileErr_;
}

}  // namespace vusk::uploader
