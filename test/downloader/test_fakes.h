#pragma once

// The download engine's test parts: a storage emulation on the loopback fixture serving ranged
// reads and manifests, an in-memory ProgressManager, blueprints naming the fixture, and a work
// manager that runs every job on a thread of its own.

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/downloader/downloader.h"
#include "engine/transfer/download.h"
#include "net/work/errors.h"
#include "pkg/base/uuid.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/md5/md5.h"
#include "test/http_server.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::downloader::testing {

// Files served at /files/<id> with ranged GETs, manifests at /manifests/<id>.
class Storage {
 public:
  struct File {
    std::string data;
    int64_t cs = 0;  // manifest chunk size; 0: no manifest route
    std::string manifestOverride{};
    // Called with the range's start and the body about to be sent; may change it (corrupt it)
    // or the answer (drop it mid-body).
    std::function<void(int64_t start, test::Response&)> tamper{};
  };

  explicit Storage(bool acceptRanges = true) : acceptRanges_(acceptRanges) {
    server.Route("GET", "/files/*", [this](const test::Request& r) { return serve(r); });
    server.Route("GET", "/manifests/*", [this](const test::Request& r) { return manifest(r); });
  }
  // The server's threads read the files: they stop before the files go.
  ~Storage() { server.Stop(); }

  void Put(const std::string& id, File f) {
    std::lock_guard lk(mu_);
    files_[id] = std::move(f);
  }
  // The Range headers asked for the file, in order.
  std::vector<std::string> Ranges(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) {
      if (r.path == "/files/" + id) out.push_back(r.Header("Range"));
    }
    return out;
  }

  test::Server server;

 private:
  test::Response serve(const test::Request& r) {
    std::function<void(int64_t, test::Response&)> tamper;
    long long s = 0;
    test::Response resp = answer(r, tamper, s);
    // Without the lock: a tamper may hold one answer back while others are served.
    if (tamper) tamper(s, resp);
    return resp;
  }
  test::Response answer(const test::Request& r, std::function<void(int64_t, test::Response&)>& tamper,
                        long long& s) {
    std::lock_guard lk(mu_);
    auto it = files_.find(r.path.substr(7));
    if (it == files_.end()) return test::Response(404);
    const std::string& data = it->second.data;
    if (r.Header("Range").empty()) return test::Response(200, data);  // a whole read (calibration)
    long long e = 0;
    if (sscanf(r.Header("Range").c_str(), "bytes=%lld-%lld", &s, &e) != 2 || s > e ||
        e >= static_cast<long long>(data.size())) {
      return test::Response(416);
    }
    test::Response resp(206, data.substr(static_cast<size_t>(s), static_cast<size_t>(e - s + 1)));
    if (acceptRanges_) resp.Header("Accept-Ranges", "bytes");
    tamper = it->second.tamper;
    return resp;
  }
  test::Response manifest(const test::Request& r) {
    std::lock_guard lk(mu_);
    auto it = files_.find(r.path.substr(11));
    if (it == files_.end()) return test::Response(404);
    if (!it->second.manifestOverride.empty()) return test::Response(200, it->second.manifestOverride);
    if (it->second.cs <= 0) return test::Response(403, "no manifest");
    std::string hashes;
    const auto& data = it->second.data;
    for (size_t off = 0; off < data.size(); off += static_cast<size_t>(it->second.cs)) {
      if (!hashes.empty()) hashes += ",";
      hashes += "\"" + md5::MD5String(data.substr(off, static_cast<size_t>(it->second.cs))) + "\"";
    }
    return test::Response(
        200, "{\"cs\":" + std::to_string(it->second.cs) + ",\"h\":[" + hashes + "],\"t\":\"md5\"}");
  }

  bool acceptRanges_;
  mutable std::mutex mu_;
  std::map<std::string, File> files_;
};

// Addresses on the fixture; RefreshItem moves a file to its "fresh" address when one is set.
class FakeBlueprints final : public DownloadBlueprintManager {
 public:
  explicit FakeBlueprints(std::string base) : base_(std::move(base)) {}
  errors::ErrorPtr AddDownload(const transfer::DownloadPtr&) override { return nullptr; }
  errors::ErrorPtr AddItem(const transfer::DownloadPtr&, const transfer::ItemPtr&) override {
    return nullptr;
  }
  errors::ErrorPtr FetchPendingFiles(const base::Context&, const transfer::DownloadPtr&) override {
    ++fetches;
    return nullptr;
  }
  errors::Result<std::string> GetStorageURL(const base::Context&, const transfer::DownloadPtr&,
                                            const std::string& fileID) override {
    std::lock_guard lk(mu);
    if (storageFailure) return storageFailure;
    auto it = storageIDs.find(fileID);
    return base_ + "/files/" + (it == storageIDs.end() ? fileID : it->second);
  }
  errors::Result<std::string> GetManifestURL(const base::Context&, const transfer::DownloadPtr&,
                                             const std::string& fileID) override {
    return base_ + "/manifests/" + fileID;
  }
  void RefreshItem(const transfer::DownloadPtr&, const std::string& fileID) override {
    std::lock_guard lk(mu);
    ++refreshes;
    if (auto it = fresh.find(fileID); it != fresh.end()) storageIDs[fileID] = it->second;
  }
  void RemoveItem(const transfer::DownloadPtr&, const std::string&) override {}
  void RemoveDownload(const transfer::DownloadPtr&) override {}

  std::mutex mu;
  std::map<std::string, std::string> storageIDs;  // file id -> id served at /files/
  std::map<std::string, std::string> fresh;       // what a refresh hands out
  int refreshes = 0;
  std::atomic<int> fetches = 0;
  errors::ErrorPtr storageFailure;  // what GetStorageURL answers when set

 private:
  std::string base_;
};

// The store's download side in memory: saved and verified ranges per item, the rename of a
// finished file that never overwrites.
class FakeProgressManager final : public ProgressManager, public transfer::Holder {
 public:
  // States and errors are not kept: the tests read them in memory.
  transfer::ChangeFailure ApplyStateChange(const transfer::StateChange& change) override {
    if (onStateChange) onStateChange(change);
    {
      std::lock_guard lk(mu);
      size_t starting = 0;
      for (const auto& item : change.items) starting += item.state == transfer::State::kTransferring ? 1 : 0;
      if (starting > 0) startWrites.push_back(starting);
    }
    auto none = [](const auto&, const auto&) { return errors::ErrorPtr(); };
    return transfer::ApplyOneByOne(
        change,
        {.itemError = none,
         .itemState = none,
         .saveItemMetadata = [this](const auto&, const auto& itemID, const auto& name,
                                    const auto& data) { return saveMetadata(itemID, name, data); },
         .itemPath = [this](const auto& id, const auto& path) { return UpdateTransferItemPath(id, path); },
         .transferError = none,
         .transferState = none});
  }
  void AsyncAddDownloadFIFORank(const std::string&) override {}
  void AsyncRemoveDownloadFIFORank(const std::string&) override {}
  void AsyncSendFIFORecalculateConcurrentDownloadsEvent() override {}
  errors::ErrorPtr ClearTransferItemChunk(const std::string& itemID, const chunks::Chunk& c) override {
    std::lock_guard lk(mu);
    cleared[itemID].push_back(c);
    return nullptr;
  }
  errors::ErrorPtr DeleteTransferItem(const std::string& transferID, const std::string& itemID) override {
    std::lock_guard lk(mu);
    deleted.push_back(itemID);
    for (const auto& d : inMemory) {
      if (d->ID() != transferID) continue;
      auto [item, err] = d->Item(itemID);
      if (err) return err;
      return d->RemoveItem(item);
    }
    return nullptr;
  }
  std::vector<transfer::Held<transfer::Download>> GetInMemoryDownloads() override {
    std::lock_guard lk(mu);
    references += static_cast<int>(inMemory.size());
    std::vector<transfer::Held<transfer::Download>> out;
    for (const auto& d : inMemory) out.emplace_back(*this, d);
    return out;
  }
  errors::Result<std::vector<uint8_t>> LoadTransferItemMetadata(const std::string& itemID,
                                                                const std::string& name) override {
    std::lock_guard lk(mu);
    ++metadataReads[name];
    auto it = metadata.find({itemID, name});
    if (it == metadata.end()) return errors::ErrDatabaseNotFound;
    return it->second;
  }
  errors::Result<std::set<std::string>> TransferItemsWithMetadata(const std::vector<std::string>& itemIDs,
                                                                  const std::string& name) override {
    std::lock_guard lk(mu);
    std::set<std::string> held;
    for (const auto& id : itemIDs) {
      if (metadata.count({id, name}) > 0) held.insert(id);
    }
    return held;
  }
  errors::ErrorPtr SaveTransferItemMetadata(const std::string&, const std::string& itemID,
                                            const std::string& name,
                                            const std::vector<uint8_t>& data) override {
    {
      std::lock_guard lk(mu);
      ++metadataWritesAlone[name];
    }
    return saveMetadata(itemID, name, data);
  }
  errors::Result<bool> IsChunkHashVerified(const std::string& itemID, const chunks::Chunk& c) override {
    std::lock_guard lk(mu);
    ++verifiedQueries;
    const auto& v = verified[itemID];
    return std::find(v.begin(), v.end(), c) != v.end();
  }
  void RemoveDownloadFIFORank(const std::string& id) override {
    if (onRemoveRank) onRemoveRank(id);
  }
  errors::ErrorPtr SaveDownloadChunkCompletion(const std::string&, const std::string& itemID,
                                               const std::vector<chunks::Chunk>& saved,
                                               const std::vector<chunks::Chunk>& valid, int64_t) override {
    std::lock_guard lk(mu);
    if (onSave) onSave(itemID, valid);
    for (const auto& c : saved) this->saved[itemID].push_back(c);
    for (const auto& c : valid) verified[itemID].push_back(c);
    return nullptr;
  }
  errors::ErrorPtr SaveDownloadChunkCompletionAndVerify(
      const std::string& downloadID, const transfer::ItemPtr& item, const std::vector<chunks::Chunk>& saved,
      const std::vector<chunks::Chunk>& valid, int64_t total, errors::ErrorPtr& unverified) override {
    unverified = nullptr;
    if (auto e = SaveDownloadChunkCompletion(downloadID, item->ID(), saved, valid, total)) return e;
    std::lock_guard lk(mu);
    ++verifiedWithSave;
    item->SetVerified(true);
    return nullptr;
  }
  void SendFIFORecalculateConcurrentDownloadsEvent() override {}
  errors::ErrorPtr Release(const std::string&) override {
    std::lock_guard lk(mu);
    --references;
    return nullptr;
  }
  transfer::Storage::BatchProgressErrors UpdateBatchDownloadProgress(
      const std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems>& updateMap) override {
    std::lock_guard lk(mu);
    batchSaves.push_back(updateMap);
    return batchFailures ? batchFailures(updateMap) : transfer::Storage::BatchProgressErrors{};
  }
  errors::ErrorPtr UpdateDownloadCompleteFile(const transfer::DownloadPtr&, const transfer::ItemPtr& item,
                                              const std::string& finalName, const transfer::FileCheck&,
                                              const std::vector<chunks::Chunk>& checked) override {
    if (beforeComplete) {
      if (auto e = beforeComplete(item)) return e;
    }
    if (!checked.empty()) {
      std::lock_guard lk(mu);
      if (onSave) onSave(item->ID(), checked);
      for (const auto& c : checked) saved[item->ID()].push_back(c);
      for (const auto& c : checked) verified[item->ID()].push_back(c);
      ++verifiedWithCompletion;
      item->SetVerified(true);
    }
    std::string p = item->Path();
    if (item->FileKind() != transfer::kFileKindDirectory && p.size() > 4 && p.ends_with(".tmp")) {
      std::string final =
          finalName.empty() ? p.substr(0, p.size() - 4) : p.substr(0, p.rfind('/') + 1) + finalName;
      if (::renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        return errors::New("failed to rename tmp file", errors::kCodeRename);
      }
      item->SetPath(final);
    }
    item->SetState(transfer::State::kComplete);
    return nullptr;
  }
  errors::ErrorPtr UpdateDownloadEnd(const std::string&, std::optional<base::Time>) override {
    return nullptr;
  }
  errors::ErrorPtr UpdateDownloadPackageToken(const std::string&, const std::string&) override {
    return nullptr;
  }
  errors::ErrorPtr UpdateDownloadProgress(const std::string&, int64_t) override { return nullptr; }
  errors::ErrorPtr UpdateDownloadSize(const std::string&, int64_t size) override {
    std::lock_guard lk(mu);
    sizes.push_back(size);
    return nullptr;
  }
  errors::ErrorPtr UpdateTransferItemPath(const std::string& itemID, const std::string& path) override {
    if (onItemPath) onItemPath(itemID, path);
    return path.empty() ? nullptr : pathFailure;
  }
  errors::ErrorPtr VerifyDownloadHashes(const transfer::DownloadPtr&) override { return nullptr; }
  errors::ErrorPtr VerifyTransferItemHashes(const transfer::ItemPtr&) override {
    std::lock_guard lk(mu);
    ++verifiedAlone;
    return nullptr;
  }

  std::mutex mu;
  std::map<std::string, std::vector<chunks::Chunk>> saved, verified, cleared;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> metadata;  // by item and name
  std::map<std::string, int> metadataReads;                                      // by name
  std::map<std::string, int> metadataWritesAlone;  // by name: blobs stored in a write of their own
  // Sees each blob as it is stored, alone or in a state change.
  std::function<void(const std::string& itemID, const std::string& name, const std::vector<uint8_t>& data)>
      onMetadata;
  std::vector<transfer::DownloadPtr> inMemory;  // what GetInMemoryDownloads hands out
  int references = 0;                           // taken and not given back
  int verifiedWithSave = 0;                     // items verified in their last save
  int verifiedAlone = 0;                        // items verified in a write of their own
  int verifiedWithCompletion = 0;               // items stored verified with their move
  int verifiedQueries = 0;                      // asks whether a piece was verified before
  std::vector<std::string> deleted;
  std::vector<int64_t> sizes;
  std::vector<std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems>> batchSaves;
  std::function<transfer::Storage::BatchProgressErrors(
      const std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems>&)>
      batchFailures;
  // Called with the state locks held, as the registry's rank task and file rename are.
  std::function<void(const std::string& downloadID)> onRemoveRank;
  std::function<errors::ErrorPtr(const transfer::ItemPtr&)> beforeComplete;  // an error fails the rename
  std::vector<size_t> startWrites;  // per change that starts items, how many
  errors::ErrorPtr pathFailure;     // what a write of a new path answers when set
  std::function<void(const std::string& itemID, const std::string& path)> onItemPath;  // before it is set
  // Sees each chunk completion's verified ranges as it is stored, under mu.
  std::function<void(const std::string& itemID, const std::vector<chunks::Chunk>& verified)> onSave;
  // Sees each state change before it is written, with the writer's state locks held.
  std::function<void(const transfer::StateChange&)> onStateChange;

 private:
  errors::ErrorPtr saveMetadata(const std::string& itemID, const std::string& name,
                                const std::vector<uint8_t>& data) {
    if (onMetadata) onMetadata(itemID, name, data);
    std::lock_guard lk(mu);
    metadata[{itemID, name}] = data;
    return nullptr;
  }
};

// Whether another thread can take a record's state lock. The probing thread waits for the lock
// as long as it takes, so the probe must outlive whatever holds it.
class LockProbe {
 public:
  explicit LockProbe(transfer::StateLocker& record)
      : thread_([this, &record] {
          transfer::StateGuard guard = record.GuardState();
          got_ = true;
        }) {}
  bool Got(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return test::WaitFor([this] { return got_.load(); }, timeout);
  }

 private:
  std::atomic<bool> got_ = false;
  std::jthread thread_;
};

// Runs every job at once on a thread of its own (the handle pools are sized for that); CancelJob cancels a
// running job and closes its channel.
class ThreadWorkManager final : public work::Manager {
 public:
  ~ThreadWorkManager() override {
    std::vector<std::thread> ts;
    {
      std::lock_guard lk(mu_);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }
  void CancelActiveJobsByInterfaceID(const std::string&) override {}
  void CancelJob(const work::JobID& id, const std::string&) override {
    std::lock_guard lk(mu_);
    if (auto it = jobs_.find(id); it != jobs_.end()) {
      it->second.first();
      it->second.second.Close();
    }
  }
  std::map<std::string, int64_t> DiskJobCounts() override { return {{"", 0}}; }
  bool FIFOModeEnabled() override { return false; }
  std::pair<work::JobID, work::ResultChan> QueueJob(work::Job job, work::JobMetadata metadata) override {
    work::JobID id = base::NewUUID();
    work::ResultChan ch;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::lock_guard lk(mu_);
    metadata.ID = id;
    queued.push_back(metadata);
    jobs_[id] = {cancel, ch};
    threads_.emplace_back([job = std::move(job), ctx, ch, id]() mutable {
      auto err = job(ctx, nullptr);
      ch.Set(std::make_shared<const work::Result>(work::Result{.JobID = id, .Error = err}));
    });
    return {id, ch};
  }
  // Queued as any job, so the tests that hold or cancel jobs see them; counted as asked here.
  std::pair<work::JobID, work::ResultChan> RunOrQueueJob(const base::Context&, work::Job job,
                                                         work::JobMetadata metadata,
                                                         const work::JobIDCallback& onID) override {
    ++askedHere;
    return work::Manager::QueueJob(std::move(job), std::move(metadata), onID);
  }
  void SetFIFOModeEnabled(bool) override {}
  void SetGetFIFOConcurrentRanksFunc(work::FIFOConcurrentRanksFunc) override {}
  void SetWorkerCount(uint32_t) override {}
  errors::ErrorPtr Start() override { return nullptr; }
  errors::ErrorPtr Stop() override { return nullptr; }
  void UpdateJobFIFORankingsByTransferID(const std::string&, int32_t) override {}
  void UpdateJobPrioritiesByTransferID(const std::string&, int32_t) override {}

  std::vector<work::JobMetadata> queued;
  std::atomic<int> askedHere = 0;

 private:
  std::mutex mu_;
  std::map<work::JobID, std::pair<base::CancelFunc, work::ResultChan>> jobs_;
  std::vector<std::thread> threads_;
};

// One engine over the fakes; the progress manager can be shared by a second engine.
struct EngineParts {
  explicit EngineParts(Storage& storage, const std::shared_ptr<FakeProgressManager>& pm = nullptr)
      : progress(pm ? pm : std::make_shared<FakeProgressManager>()),
        blueprints(std::make_shared<FakeBlueprints>(storage.server.BaseURL())),
        base_(storage.server.BaseURL()) {}

  VuskDownloaderPtr Engine(DownloaderParams extra = {}, bool fakeBlueprints = true) {
    extra.rootCtx = base::Background();
    extra.userAgent = "vusk-agent-downloader/1.0";
    extra.progressManager = progress;
    if (fakeBlueprints) extra.blueprintManager = blueprints;
    extra.apiRequestManager = std::make_shared<ThreadWorkManager>();
    extra.md5RequestManager = md5Jobs;
    extra.transferRequestManager = chunkJobs;
    extra.fileHandleManager = NewDownloadFileHandleManager(64);
    extra.md5FileHandleManager = NewMD5FileHandleManager(64);
    extra.logger = logger;
    if (!extra.vuskClient) extra.vuskClient = client::New(client::NewTransportForURL(base_));
    if (extra.apiBaseURL.empty()) extra.apiBaseURL = base_;
    return NewVuskDownloaderWithURL(std::move(extra));
  }

  std::shared_ptr<FakeProgressManager> progress;
  std::shared_ptr<FakeBlueprints> blueprints;
  std::shared_ptr<ThreadWorkManager> chunkJobs = std::make_shared<ThreadWorkManager>();
  std::shared_ptr<ThreadWorkManager> md5Jobs = std::make_shared<ThreadWorkManager>();
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();

 private:
  std::string base_;
};

inline transfer::DownloadPtr MakeDownload(const std::string& dst, int64_t chunkSize = 4) {
  transfer::DownloadParams p;
  p.id = "download-1";
  p.packageID = "pkg";
  p.linkID = "link";
  p.linkSecret = "secret";
  p.dstFolder = dst;
  p.chunkSize = chunkSize;
  return transfer::newDownload(std::move(p));
}

inline transfer::ItemPtr AddFile(const transfer::DownloadPtr& d, const std::string& id,
                                 const std::string& packagePath, int64_t size,
                                 const std::string& kind = "file") {
  auto item = transfer::NewItem(id, "", packagePath, id, transfer::State::kPaused, base::Time(), kind, size);
  (void)d->AddItem(item);  // each test gives its files distinct ids and paths
  return item;
}

// A download of one file "f" ("abcd", one manifest chunk) into dir/dst, over its own storage.
struct OneFileDownload {
  Storage storage;
  test::TempDir dir;
  transfer::DownloadPtr download = MakeDownload(dir.Join("dst"));
  transfer::ItemPtr item = AddFile(download, "f", "f.bin", 4);
  OneFileDownload() { storage.Put("f", {.data = "abcd", .cs = 4}); }
};

// Two files of four bytes, a.bin ("aaaa") and b.bin ("bbbb").
struct TwoFileDownload {
  Storage storage;
  test::TempDir dir;
  transfer::DownloadPtr download = MakeDownload(dir.Join("dst"));
  transfer::ItemPtr a = AddFile(download, "a", "a.bin", 4);
  transfer::ItemPtr b = AddFile(download, "b", "b.bin", 4);
  TwoFileDownload() {
    storage.Put("a", {.data = "aaaa", .cs = 4});
    storage.Put("b", {.data = "bbbb", .cs = 4});
  }
};

}  // namespace vusk::downloader::testing
