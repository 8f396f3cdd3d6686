#pragma once

// Fakes for the engine's tests (included by *_test.cpp only).

#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "pkg/base/uuid.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/transfer/upload.h"
#include "pkg/uploader/uploader.h"
#include "pkg/work/errors.h"

namespace vusk::uploader::testing {

// The registry's stored values in memory; what survives a restart of the engine.
class FakeProgressManager final : public ProgressManager {
 public:
  struct Completion {
    std::string uploadID, itemID, name;
    std::vector<uint8_t> data;
    std::vector<chunks::Chunk> chunks;
    int64_t total = 0;
  };

  void AddUploadFIFORank(const std::string&) override {}
  void AsyncAddUploadFIFORank(const std::string&) override {}
  void AsyncRemoveUploadFIFORank(const std::string&) override {}
  void AsyncSendFIFORecalculateConcurrentUploadsEvent() override {}
  errors::ErrorPtr DeleteTransferItemMetadata(const std::string& itemID, const std::string& name) override {
    std::lock_guard lk(mu);
    metadata.erase({itemID, name});
    return nullptr;
  }
  std::vector<transfer::UploadPtr> GetInMemoryUploads() override { return {}; }
  errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                const std::string& name) override {
    std::lock_guard lk(mu);
    auto it = metadata.find({itemID, name});
    if (it == metadata.end()) return errors::New("failed to load transfer item metadata: no rows", 0x30010);
    return it->second;
  }
  void RemoveUploadFIFORank(const std::string&) override {}
  errors::ErrorPtr SaveTransferItemChunk(const std::string&, const chunks::Chunk&) override {
    return nullptr;
  }
  errors::ErrorPtr SaveTransferItemMetadata(const std::string&, const std::string& itemID,
                                            const std::string& name,
                                            const std::vector<uint8_t>& data) override {
    std::lock_guard lk(mu);
    if (saveErr) return saveErr;
    metadata[{itemID, name}] = data;
    ++saves;
    return nullptr;
  }
  errors::ErrorPtr SaveUploadChunkCompletion(const std::string& uploadID, const std::string& itemID,
                                             const std::string& collName,
                                             const std::vector<uint8_t>& collData,
                                             const std::vector<chunks::Chunk>& chunksToSave,
                                             int64_t totalSavedProgress) override {
    std::lock_guard lk(mu);
    metadata[{itemID, collName}] = collData;
    completions.push_back({uploadID, itemID, collName, collData, chunksToSave, totalSavedProgress});
    return nullptr;
  }
  void SendFIFORecalculateConcurrentUploadsEvent() override {}
  errors::ErrorPtr UnregisterTransferInstance(const std::string&) override { return nullptr; }
  errors::ErrorPtr UpdateTransferItemError(const std::string&, const errors::ErrorPtr&) override {
    return nullptr;
  }
  errors::ErrorPtr UpdateTransferItemFileID(const std::string&, const std::string&) override {
    return nullptr;
  }
  errors::ErrorPtr UpdateTransferItemSize(const std::string&, int64_t) override { return nullptr; }
  errors::ErrorPtr UpdateTransferItemState(const std::string&, transfer::State) override { return nullptr; }
  errors::ErrorPtr UpdateUploadEnd(const std::string&, std::optional<base::Time>) override { return nullptr; }
  errors::ErrorPtr UpdateUploadError(const std::string&, const errors::ErrorPtr&) override { return nullptr; }
  errors::ErrorPtr UpdateUploadProgress(const std::string&, int64_t) override { return nullptr; }
  errors::ErrorPtr UpdateUploadSize(const std::string&, int64_t) override { return nullptr; }
  errors::ErrorPtr UpdateUploadState(const std::string&, transfer::State) override { return nullptr; }
  errors::ErrorPtr VerifyTransferItemHashes(const transfer::ItemPtr&) override { return nullptr; }

  std::string Entry(const std::string& itemID, const std::string& name) {
    std::lock_guard lk(mu);
    auto it = metadata.find({itemID, name});
    return it == metadata.end() ? std::string() : std::string(it->second.begin(), it->second.end());
  }
  void SetEntry(const std::string& itemID, const std::string& name, const std::string& text) {
    std::lock_guard lk(mu);
    metadata[{itemID, name}] = std::vector<uint8_t>(text.begin(), text.end());
  }

  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> metadata;
  std::vector<Completion> completions;
  int saves = 0;
  errors::ErrorPtr saveErr;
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
      metadata.ID = id;
      queued.push_back(metadata);
      if (hold) {
        held[id] = ch;
        return {id, ch};
      }
    }
    auto [data, err] = job(base::Background(), nullptr);
    ch.Set(std::make_shared<const work::Result>(
        work::Result{.JobID = id, .Data = std::move(data), .Error = err}));
    return {id, ch};
  }
  void SetFIFOModeEnabled(bool) override {}
  void SetGetFIFOConcurrentRanksFunc(work::FIFOConcurrentRanksFunc) override {}
  void SetWorkerCount(uint32_t) override {}
  errors::ErrorPtr Start() override { return nullptr; }
  errors::ErrorPtr Stop() override { return nullptr; }
  void UpdateJobFIFORankingsByTransferID(const std::string&, int32_t) override {}
  void UpdateJobPrioritiesByTransferID(const std::string&, int32_t) override {}

  size_t Held() {
    std::lock_guard lk(mu);
    return held.size();
  }

  std::mutex mu;
  bool hold = false;
  std::vector<work::JobMetadata> queued;
  std::map<work::JobID, work::ResultChan> held;
};

inline transfer::UploadPtr MakeUpload(const std::string& source = "",
                                      const std::string& packageID = "pkg-1") {
  return std::make_shared<transfer::Upload>(transfer::UploadParams{.uploadID = "upload-1",
                                                                   .ownerID = "team-1",
                                                                   .packageID = packageID,
                                                                   .packageName = "Package",
                                                                   .packageToken = "package-token",
                                                                   .name = "Package",
                                                                   .source = source,
                                                                   .priority = 7,
                                                                   .chunkSize = 1024});
}

struct EngineParts {
  std::shared_ptr<FakeProgressManager> progress = std::make_shared<FakeProgressManager>();
  std::shared_ptr<FakeWorkManager> apiJobs = std::make_shared<FakeWorkManager>();
  std::shared_ptr<FakeWorkManager> chunkJobs = std::make_shared<FakeWorkManager>();
  std::shared_ptr<logging::RecordingLogger> log = std::make_shared<logging::RecordingLogger>();
  transfer::FileHandleManagerPtr files = transfer::NewFileHandleManager(O_RDONLY, 0, 8);
  filewatcher::WatcherPtr watcher = filewatcher::NewWatcher(log);

  // A new engine object over the same parts, as after a restart.
  VuskUploaderPtr Engine(const std::string& apiBaseURL) {
    return NewVuskUploaderWithURL(UploaderParams{
        .rootCtx = base::Background(),
        .apiBaseURL = apiBaseURL,
        .customAPIHeaders = {{"X-Desktop-App-Version", {"1.2.3"}}, {"X-Extra", {"a", "b"}}},
        .userAgent = "vusk-agent-uploader/1.0",
        .fileWatcher = watcher,
        .progressManager = progress,
        .apiRequestManager = apiJobs,
        .transferRequestManager = chunkJobs,
        .fileHandleManager = files,
        .logger = log,
    });
  }
};

// One plain request through the engine's storage client, for a test to read or complete what
// the engine stored; a failure to send fails the test.
inline std::pair<int, std::string> StorageCall(VuskUploader& engine, logging::Logger& log,
                                               const std::string& method, const std::string& url,
                                               const std::string& body = "") {
  httpRequest req{.id = "x", .method = method, .uri = url};
  if (!body.empty()) {
    req.body = std::make_shared<transport::BytesBody>(body);
    req.contentLength = static_cast<int64_t>(body.size());
  }
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto [resp, err] = executeRequest(ctx, *engine.storageHTTPClient(), req, nullptr, log);
  cancel();
  EXPECT_EQ(err, nullptr) << err->Message();
  return {resp.statusCode, resp.body};
}

}  // namespace vusk::uploader::testing
