#pragma once

// Fakes for the engine's tests (included by *_test.cpp only).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/transfer/upload.h"
#include "engine/uploader/uploader.h"
#include "net/work/errors.h"
#include "net/work/manager.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/uuid.h"
#include "pkg/logging/recording_logger.h"

namespace vusk::uploader::testing {

// The registry's stored values in memory; what survives a restart of the engine.
class FakeProgressManager final : public ProgressManager, public transfer::Holder {
 public:
  // The arguments of one SaveUploadChunkCompletion call. That method fills the struct by position,
  // so the order of the fields here must match the order in its braces.
  struct Completion {
    std::string uploadID, itemID, name;
    std::vector<uint8_t> data;
    std::vector<chunks::Chunk> chunks;
    int64_t total = 0;
    bool hashVerified = false;
  };

  // One write at a time; the states and errors are kept by id.
  transfer::ChangeFailure ApplyStateChange(const transfer::StateChange& change) override {
    {
      // This lock ends with the block, before ApplyOneByOne runs, because the callbacks below lock
      // mu again and would otherwise deadlock.
      std::lock_guard lk(mu);
      size_t starting = 0;
      for (const auto& item : change.items) starting += item.state == transfer::State::kTransferring ? 1 : 0;
      // One entry per change, not per item: a change with three items of which two go to
      // kTransferring adds a single 2, and a change that starts nothing adds no entry. A test can
      // thus tell one batched start from several separate ones.
      if (starting > 0) startWrites.push_back(starting);
    }
    // Stores a value in the map it is given and reports success. The lock is taken per value, so
    // another thread may see a change half applied.
    auto keep = [this](auto& byID, const std::string& id, const auto& value) {
      std::lock_guard lk(mu);
      byID[id] = value;
      return errors::ErrorPtr();
    };
    // Each part of the change goes to a callback, several of which are this class's own interface
    // methods. A part sent in a change therefore leaves the same trace as a direct call:
    // SaveTransferItemMetadata, for one, still counts in saves and can still fail with saveErr.
    return transfer::ApplyOneByOne(
        change,
        {.itemError = [&](const auto& id, const auto& err) { return keep(itemErrors, id, err); },
         .itemState =
             [&](const auto& id, auto state) {
               // The state is stored before the hook is fetched, so a hook that calls ItemState
               // already sees kComplete.
               auto err = keep(itemStates, id, state);
               std::function<void()> hook;
               if (state == transfer::State::kComplete) {
                 std::lock_guard lk(mu);
                 // Copied under the lock and called after it, which lets the hook use Entry,
                 // Called or the other locking helpers without deadlock.
                 hook = afterComplete;
               }
               if (hook) hook();
               return err;
             },
         .itemRange = [this](const auto& id, const auto& range) { return SaveTransferItemChunk(id, range); },
         .dropItemMetadata = [this](const auto& id,
                                    const auto& name) { return DeleteTransferItemMetadata(id, name); },
         .verifyItem = [this](const auto& item) { return VerifyTransferItemHashes(item); },
         .saveItemMetadata =
             [this](const auto& transferID, const auto& itemID, const auto& name, const auto& data) {
               return SaveTransferItemMetadata(transferID, itemID, name, data);
             },
         .itemFileID = [this](const auto& id,
                              const auto& fileID) { return UpdateTransferItemFileID(id, fileID); },
         .transferError = [&](const auto& id, const auto& err) { return keep(uploadErrors, id, err); },
         .transferState = [&](const auto& id, auto state) { return keep(uploadStates, id, state); },
         .verifiedRange =
             [this](const auto& id, const auto& range) {
               // Logged under this name with the id and range, for example "SaveHashVerifiedChunk
               // item-1 0-1024". Called and Count compare the whole string, so a change of format
               // here breaks the tests that look for it.
               Record(fmt::format("SaveHashVerifiedChunk {} {}-{}", id, range.Start, range.End));
               return errors::ErrorPtr();
             },
         .transferProgress =
             [this](const auto& id, auto total) {
               // Progress that arrives inside a state change is logged here, whereas the direct
               // UpdateUploadProgress below logs nothing. Finding this text in calls therefore
               // shows that the progress came with a change.
               Record(fmt::format("UpdateUploadProgress {} {}", id, total));
               return errors::ErrorPtr();
             }});
  }
  // Leaves no trace, unlike the asynchronous form on the next line, so a test can check only the
  // latter through calls.
  void AddUploadFIFORank(const std::string&) override {}
  void AsyncAddUploadFIFORank(const std::string& id) override { Record("AsyncAddUploadFIFORank " + id); }
  void AsyncRemoveUploadFIFORank(const std::string& id) override {
    Record("AsyncRemoveUploadFIFORank " + id);
  }
  void AsyncSendFIFORecalculateConcurrentUploadsEvent() override {
    Record("AsyncSendFIFORecalculateConcurrentUploadsEvent");
  }
  errors::ErrorPtr DeleteTransferItemMetadata(const std::string& itemID, const std::string& name) override {
    std::function<void()> hook;
    {
      std::lock_guard lk(mu);
      // Erasing an absent entry is not an error: the method still answers null and the hook still
      // runs.
      metadata.erase({itemID, name});
      hook = afterDelete;
    }
    if (hook) hook();
    return nullptr;
  }
  std::vector<transfer::Held<transfer::Upload>> GetInMemoryUploads() override {
    std::lock_guard lk(mu);
    // Counts one reference per upload handed out, to be compared with released, which Release
    // increments.
    taken += static_cast<int>(uploads.size());
    std::vector<transfer::Held<transfer::Upload>> out;
    // Each handle gets this object as its Holder, so the fake must outlive the handles. They are
    // built while mu is locked, so building one must not call back into a locking method here.
    for (const auto& u : uploads) out.emplace_back(*this, u);
    return out;
  }
  errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                const std::string& name) override {
    std::lock_guard lk(mu);
    auto it = metadata.find({itemID, name});
    // A missing entry is an error with the query code, not an empty value. An entry saved with no
    // bytes is found and returned as an empty vector.
    if (it == metadata.end())
      return errors::New("failed to load transfer item metadata: no rows", errors::kCodeQuery);
    return it->second;
  }
  void RemoveUploadFIFORank(const std::string& id) override { Record("RemoveUploadFIFORank " + id); }
  errors::ErrorPtr SaveTransferItemChunk(const std::string& itemID, const chunks::Chunk& c) override {
    Record(fmt::format("SaveTransferItemChunk {} {}-{}", itemID, c.Start, c.End));
    return nullptr;
  }
  errors::ErrorPtr SaveTransferItemMetadata(const std::string&, const std::string& itemID,
                                            const std::string& name,
                                            const std::vector<uint8_t>& data) override {
    std::lock_guard lk(mu);
    // Checked before anything is written, so a save that is told to fail leaves the old entry, the
    // saves counter and calls as they were.
    if (saveErr) return saveErr;
    metadata[{itemID, name}] = data;
    ++saves;
    calls.push_back(fmt::format("SaveTransferItemMetadata {} {}", itemID, name));
    return nullptr;
  }
  errors::ErrorPtr SaveUploadChunkCompletion(const std::string& uploadID, const std::string& itemID,
                                             const std::string& collName,
                                             const std::vector<uint8_t>& collData,
                                             const std::vector<chunks::Chunk>& chunksToSave,
                                             int64_t totalSavedProgress, bool hashVerified) override {
    std::lock_guard lk(mu);
    // The collector's data goes into the same map as SaveTransferItemMetadata uses, so a later
    // load sees it. This path ignores saveErr and touches neither saves nor calls; its trace is
    // the entry in completions.
    metadata[{itemID, collName}] = collData;
    completions.push_back(
        {uploadID, itemID, collName, collData, chunksToSave, totalSavedProgress, hashVerified});
    return nullptr;
  }
  void SendFIFORecalculateConcurrentUploadsEvent() override {}
  errors::ErrorPtr Release(const std::string&) override {
    std::lock_guard lk(mu);
    // Counts releases without looking at the id, so the total says how many references came back,
    // not which uploads they belonged to.
    ++released;
    return nullptr;
  }
  errors::ErrorPtr UpdateTransferItemFileID(const std::string& itemID, const std::string& fileID) override {
    std::lock_guard lk(mu);
    fileIDs[itemID] = fileID;
    return nullptr;
  }
  errors::ErrorPtr UpdateTransferItemSize(const std::string& itemID, int64_t size) override {
    Record(fmt::format("UpdateTransferItemSize {} {}", itemID, size));
    return nullptr;
  }
  errors::ErrorPtr UpdateUploadEnd(const std::string&, std::optional<base::Time>) override { return nullptr; }
  errors::ErrorPtr UpdateUploadProgress(const std::string&, int64_t) override { return nullptr; }
  errors::ErrorPtr UpdateUploadSize(const std::string& uploadID, int64_t size) override {
    Record(fmt::format("UpdateUploadSize {} {}", uploadID, size));
    return nullptr;
  }
  errors::ErrorPtr VerifyTransferItemHashes(const transfer::ItemPtr& item) override {
    Record("VerifyTransferItemHashes " + item->ID());
    return nullptr;
  }

  // The stored bytes as text. An absent entry and an empty one both give an empty string; use
  // LoadTransferItemMetadata to tell them apart.
  std::string Entry(const std::string& itemID, const std::string& name) {
    std::lock_guard lk(mu);
    auto it = metadata.find({itemID, name});
    return it == metadata.end() ? std::string() : std::string(it->second.begin(), it->second.end());
  }
  // Places an entry directly, as if an earlier run had saved it: saveErr does not apply, and saves
  // and calls stay unchanged.
  void SetEntry(const std::string& itemID, const std::string& name, const std::string& text) {
    std::lock_guard lk(mu);
    metadata[{itemID, name}] = std::vector<uint8_t>(text.begin(), text.end());
  }

  void Record(std::string call) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(call));
  }
  bool Called(const std::string& call) {
    std::lock_guard lk(mu);
    // Matches the full text, arguments included: "UpdateUploadSize upload-1 10" is not found by
    // searching for "UpdateUploadSize".
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  long Count(const std::string& call) {
    std::lock_guard lk(mu);
    return std::count(calls.begin(), calls.end(), call);
  }
  // Empty when no state was stored for the item, which differs from any state that was stored.
  std::optional<transfer::State> ItemState(const std::string& itemID) {
    std::lock_guard lk(mu);
    auto it = itemStates.find(itemID);
    return it == itemStates.end() ? std::nullopt : std::optional(it->second);
  }

  // Guards the records below. A test that reads them directly while an engine may still be running
  // has to take it too, and must let it go before calling a helper that locks.
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> metadata;
  std::vector<Completion> completions;
  int saves = 0;
  errors::ErrorPtr saveErr;
  // What the run stored, by id; calls without a stored value, in order.
  std::map<std::string, transfer::State> uploadStates, itemStates;
  std::vector<size_t> startWrites;  // per change that starts items, how many
  std::map<std::string, errors::ErrorPtr> uploadErrors, itemErrors;
  std::map<std::string, std::string> fileIDs;  // stored, by item id
  std::vector<std::string> calls;
  // Called after each deletion of an entry, without the lock held (a test snapshots there).
  std::function<void()> afterDelete;
  // Called after an item's complete state is stored, without the lock held.
  std::function<void()> afterComplete;
  // GetInMemoryUploads hands these out; taken and released count the references.
  std::vector<transfer::UploadPtr> uploads;
  int taken = 0;
  int released = 0;
};

// A watch-folder automation as the engine reads it.
class FakeWatchAutomation final : public automations::WatchFolderAutomation {
 public:
  FakeWatchAutomation(std::string dir, bool deleteAfter, std::string typeName = "TeamUploadAutomation")
      : dir_(std::move(dir)), deleteAfter_(deleteAfter), typeName_(std::move(typeName)) {}
  // FakeService::GetWatchFolder reports this name next to the folder itself.
  const std::string& TypeName() const { return typeName_; }
  bool DeleteFilesAfterUpload() override { return deleteAfter_; }
  std::string Directory() override { return dir_; }

 private:
  std::string dir_;
  bool deleteAfter_;
  std::string typeName_;
};

// The service's two calls: finalising marks an idle upload complete (or fails as told).
class FakeService final : public Service {
 public:
  errors::Refusal FinalizeUpload(const base::Context&, const transfer::UploadPtr& upload) override {
    // The upload's guard is taken before mu and held across both the state check and SetState, so
    // the two act as one step. Code that needs both locks must keep this order.
    transfer::StateGuard guard = upload->GuardState();
    std::lock_guard lk(mu);
    // Noted before the outcome is decided, so refused attempts are listed as well and a retry
    // shows up as a second entry.
    finalized.push_back(upload->ID());
    // Takes precedence over the state check and leaves the upload's state alone, so clearing
    // finalizeErr lets a later attempt on an idle upload succeed.
    if (finalizeErr) return {500, finalizeErr};
    if (upload->State() != transfer::State::kIdle)
      return {400, errors::New("upload is not complete", errors::kCodeUploadNotComplete)};
    upload->SetState(transfer::State::kComplete);
    return {};
  }
  errors::Result<automations::WatchFolderLookup> GetWatchFolder(const std::string& id) override {
    std::lock_guard lk(mu);
    // The id is used only in the error text: with an automation set, every id finds it, and with
    // none set, every lookup fails.
    if (!automation) return errors::New("automation not found: " + id, errors::kCodeAutomationNotFound);
    return automations::WatchFolderLookup{.typeName = automation->TypeName(), .folder = automation};
  }

  std::mutex mu;
  std::vector<std::string> finalized;
  errors::ErrorPtr finalizeErr;
  std::shared_ptr<FakeWatchAutomation> automation;
};

// A work manager that runs each job at once on the caller's thread, or (hold) keeps it queued
// until it is cancelled. Records the metadata of every job.
class FakeWorkManager final : public work::Manager {
 public:
  void CancelActiveJobsByInterfaceID(const std::string&) override {}
  void CancelJob(const work::JobID& jobID, const std::string&) override {
    std::lock_guard lk(mu);
    auto it = held.find(jobID);
    if (it != held.end()) {
      // Closing the channel ends the wait of whoever holds the other copy, without a result being
      // set. An id that is unknown or already cancelled is ignored.
      it->second.Close();
      held.erase(it);
    }
  }
  std::map<std::string, int64_t> DiskJobCounts() override { return {{"", 0}}; }
  bool FIFOModeEnabled() override { return false; }
  std::pair<work::JobID, work::ResultChan> QueueJob(work::Job job, work::JobMetadata metadata) override {
    work::JobID id = base::NewUUID();
    work::ResultChan ch;
    {
      std::lock_guard lk(mu);
      // The new id is written into the metadata before it is recorded, so a test can match an
      // entry in queued with the id the caller received.
      metadata.ID = id;
      queued.push_back(metadata);
      if (hold) {
        // Only the channel is kept and the job itself is dropped, so setting hold to false later
        // does not run jobs that were held before.
        held[id] = ch;
        return {id, ch};
      }
    }
    // Runs without mu held, since a job may queue or cancel another one on this same manager. The
    // result is set before the return, so a caller that waits on the channel finds it ready.
    auto err = job(base::Background(), nullptr);
    ch.Set(std::make_shared<const work::Result>(work::Result{.JobID = id, .Error = err}));
    return {id, ch};
  }
  void SetFIFOModeEnabled(bool) override {}
  void SetGetFIFOConcurrentRanksFunc(work::FIFOConcurrentRanksFunc) override {}
  void SetWorkerCount(uint32_t) override {}
  errors::ErrorPtr Start() override { return nullptr; }
  errors::ErrorPtr Stop() override { return nullptr; }
  void UpdateJobFIFORankingsByTransferID(const std::string&, int32_t) override {}
  void UpdateJobPrioritiesByTransferID(const std::string&, int32_t) override {}

  // How many jobs were queued under hold and not cancelled since.
  size_t Held() {
    std::lock_guard lk(mu);
    return held.size();
  }

  std::mutex mu;
  bool hold = false;
  std::vector<work::JobMetadata> queued;
  std::map<work::JobID, work::ResultChan> held;
};

// The real work manager with one worker, recording the metadata of every job; Block() keeps its
// worker busy until the answered function is called, so queued jobs wait for a test's step.
class RealWorkManager final : public work::Manager {
 public:
  RealWorkManager()
      : real_(work::NewManager(1, false, 0, work::NewDiskUsageTracker(), nullptr, nullptr, nullptr)) {
    // Started here and stopped in the destructor; the Start and Stop overrides below answer null
    // without reaching real_, so an engine calling them does not affect the worker.
    EXPECT_EQ(real_->Start(), nullptr);
  }
  // Stopping comes first, while mu and ranOn still exist, because the wrapped jobs reach them
  // through this.
  ~RealWorkManager() override { (void)real_->Stop(); }  // a failed stop shows in the tests' own checks
  void CancelActiveJobsByInterfaceID(const std::string& id) override {
    real_->CancelActiveJobsByInterfaceID(id);
  }
  void CancelJob(const work::JobID& jobID, const std::string& diskID) override {
    real_->CancelJob(jobID, diskID);
  }
  std::map<std::string, int64_t> DiskJobCounts() override { return real_->DiskJobCounts(); }
  bool FIFOModeEnabled() override { return real_->FIFOModeEnabled(); }
  std::pair<work::JobID, work::ResultChan> QueueJob(work::Job job, work::JobMetadata metadata) override {
    {
      std::lock_guard lk(mu);
      // Recorded before the job is handed over, so the entry is there even if the job starts at
      // once. The metadata is kept as the caller gave it: unlike in FakeWorkManager, the job's id
      // is not filled in and is found only in the returned pair.
      queued.push_back(metadata);
    }
    return real_->QueueJob(noted(std::move(job)), std::move(metadata));
  }
  std::pair<work::JobID, work::ResultChan> RunOrQueueJob(const base::Context& ctx, work::Job job,
                                                         work::JobMetadata metadata,
                                                         const work::JobIDCallback& onID) override {
    {
      std::lock_guard lk(mu);
      queued.push_back(metadata);
    }
    // Wrapped like a queued job, so ranOn shows which thread ran it; comparing that with the
    // caller's own thread id tells whether it ran in place.
    return real_->RunOrQueueJob(ctx, noted(std::move(job)), std::move(metadata), onID);
  }
  uint32_t IdleWorkers() { return real_->IdleWorkers(); }
  void SetFIFOModeEnabled(bool e) override { real_->SetFIFOModeEnabled(e); }
  void SetGetFIFOConcurrentRanksFunc(work::FIFOConcurrentRanksFunc f) override {
    real_->SetGetFIFOConcurrentRanksFunc(std::move(f));
  }
  void SetWorkerCount(uint32_t x) override { real_->SetWorkerCount(x); }
  errors::ErrorPtr Start() override { return nullptr; }
  errors::ErrorPtr Stop() override { return nullptr; }
  void UpdateJobFIFORankingsByTransferID(const std::string& id, int32_t rank) override {
    real_->UpdateJobFIFORankingsByTransferID(id, rank);
  }
  void UpdateJobPrioritiesByTransferID(const std::string& id, int32_t priority) override {
    real_->UpdateJobPrioritiesByTransferID(id, priority);
  }

  // Occupies the worker with a job that waits on a gate. The job goes straight to real_, so it
  // appears in neither queued nor ranOn. Call the returned function before the next Block: with a
  // single worker still held, the second call would wait without a deadline for its own job to
  // start.
  std::function<void()> Block() {
    // Both signals are shared pointers because the job and the returned function outlive this
    // call.
    auto gate = std::make_shared<base::OneShot<bool>>();
    auto running = std::make_shared<base::OneShot<bool>>();
    (void)real_->QueueJob(
        [gate, running](const base::Context& ctx, const work::SetIfaceIDCallback&) -> errors::ErrorPtr {
          (void)running->Set(true);
          (void)gate->Wait(ctx);
          return nullptr;
        },
        work::JobMetadata{});
    (void)running->Wait(base::Background());
    // Returned only after the job has reported that it is running, so the worker is surely taken
    // and jobs queued from now on have to wait. Waiting on the gate with the job's context also
    // lets a cancelled job leave without the gate being opened.
    return [gate] { (void)gate->Set(true); };
  }

  std::mutex mu;
  std::vector<work::JobMetadata> queued;
  std::vector<pid_t> ranOn;  // the thread of each job, in the order they started

 private:
  work::Job noted(work::Job job) {
    return [this, job = std::move(job)](const base::Context& ctx, const work::SetIfaceIDCallback& setIface) {
      {
        std::lock_guard lk(mu);
        // Noted when the job starts, not when it is queued, so a job cancelled before it starts
        // leaves an entry in queued but none here.
        ranOn.push_back(::gettid());
      }
      // The lock is released by now, so the job may queue more work through this manager.
      return job(ctx, setIface);
    };
  }

  std::shared_ptr<work::manager> real_;
};

// An upload owned by "team-1" with fixed values. A source id is given only along with a source, so
// the default call makes an upload that came from no automation.
inline transfer::UploadPtr MakeUpload(const std::string& source = "", const std::string& packageID = "pkg-1",
                                      const std::string& uploadID = "upload-1") {
  return std::make_shared<transfer::Upload>(transfer::UploadParams{.uploadID = uploadID,
                                                                   .ownerID = "team-1",
                                                                   .packageID = packageID,
                                                                   .packageName = "Package",
                                                                   .packageToken = "package-token",
                                                                   .name = "Package",
                                                                   .source = source,
                                                                   .sourceID = source.empty() ? "" : "auto-1",
                                                                   .priority = 7,
                                                                   .chunkSize = 1024});
}

// Everything an engine is built from, kept apart from the engine so that a test can drop one and
// build another over the same stored state. The fields are read when Engine is called: a clock, a
// replaced manager or realChunkJobs set afterwards reaches only engines made later.
struct EngineParts {
  std::shared_ptr<FakeProgressManager> progress = std::make_shared<FakeProgressManager>();
  std::shared_ptr<FakeWorkManager> apiJobs = std::make_shared<FakeWorkManager>();
  std::shared_ptr<FakeWorkManager> chunkJobs = std::make_shared<FakeWorkManager>();
  std::shared_ptr<work::Manager> realChunkJobs;  // set: chunks run there instead
  // Must stay above watcher, whose initializer uses it; members are initialized in the order of
  // their declaration.
  std::shared_ptr<logging::RecordingLogger> log = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  transfer::FileHandleManagerPtr files = transfer::NewFileHandleManager(O_RDONLY, 0, 8);
  filewatcher::WatcherPtr watcher = filewatcher::NewWatcher(log);
  base::TimeSourcePtr clock;  // null: the machine's

  // A new engine object over the same parts, as after a restart.
  VuskUploaderPtr Engine(const std::string& apiBaseURL) {
    // API requests go to apiJobs, which by default runs each job on the calling thread, and so do
    // chunk jobs on chunkJobs. With both left that way, work the engine queues is finished when
    // the queueing call returns.
    return NewVuskUploaderWithURL(UploaderParams{
        .rootCtx = base::Background(),
        .apiBaseURL = apiBaseURL,
        .customAPIHeaders = {{"X-Desktop-App-Version", {"1.2.3"}}, {"X-Extra", {"a", "b"}}},
        .userAgent = "vusk-agent-uploader/1.0",
        .fileWatcher = watcher,
        .service = service,
        .progressManager = progress,
        .apiRequestManager = apiJobs,
        .transferRequestManager = realChunkJobs ? realChunkJobs : std::shared_ptr<work::Manager>(chunkJobs),
        .fileHandleManager = files,
        .logger = log,
        .clock = clock,
    });
  }
};

// One plain request through the engine's storage client, for a test to read or complete what
// the engine stored; a failure to send fails the test.
inline std::pair<int, std::string> StorageCall(VuskUploader& engine, logging::Logger& log,
                                               const std::string& method, const std::string& url,
                                               const std::string& body = "") {
  httpRequest req{.id = "x", .method = method, .uri = url};
  // An empty body is left out altogether, so the request then carries neither a body object nor a
  // set content length.
  if (!body.empty()) {
    req.body = std::make_shared<transport::BytesBody>(body);
    req.contentLength = static_cast<int64_t>(body.size());
  }
  // Bounds the whole call, so a server that does not answer fails the test after a minute instead
  // of hanging it.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto [resp, err] = executeRequest(ctx, *engine.storageHTTPClient(), req, nullptr, log);
  cancel();
  // The message is evaluated only when the check fails, that is when err is not null, so reading
  // through err is fine on success. EXPECT lets the function go on to its return, so after a
  // failure the caller still receives a pair and should check the status.
  EXPECT_EQ(err, nullptr) << err->Message();
  return {resp.statusCode, resp.body};
}

}  // namespace vusk::uploader::testing
