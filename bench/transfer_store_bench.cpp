// Storing chunk completions: each is one short transaction on the database's single writer. A
// batch of 1,000 completions on one item should take well under a second. The writer is its own
// thread, so the times are real times and process_cpu_per_item is the whole process's CPU.
//
// Listing: one page of 100 of 10,000 or 100,000 stored transfers (half of them uploads) of one
// file each, in the API's default order (start time), at offsets through the list, from both
// directions or one; the goal at 100,000 is well under 20 ms at any offset.
//
// A new upload's writes: its row, then what the scan of one file adds (the item, the empty
// folders, the size), with 10,000 transfers stored; the scan as the three jobs it once was or as
// one (joined 1). Real time: the writer is its own thread.
//
// A small file's store writes, the download side: 2,000 files of one chunk, 100 in flight, one
// task queueing them as slots free up as the engine does; each file marked transferring, its
// temporary file recorded (path, identity), its verified chunk saved, its hashes checked, then
// stored complete. As the jobs they once were (merged 0: one start job per file, the record in
// two) or merged (1: the files that find slots together started in one job, the record in one).
// Counted: the writer's transactions and their seconds per file (begin to commit), and the
// whole process's CPU per file. Goal: at most 0.3 ms of writer time per file.
//
// FIFO: one new upload's add event applied as one batch, with no stored uploads or with the
// 10,000 finished ones beside it; the goal is the same cost either way (stored >= 0.8x the
// rate of none).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.h"
#include "bench/stored_transfers.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/state_change.h"
#include "engine/transfer/storage.h"
#include "pkg/errors/error.h"
#include "pkg/storage/testing.h"
#include "test/transfer/fifo_test_util.h"

namespace {

using vusk::base::Time;
using vusk::transfer::NewItem;
using vusk::transfer::State;
using vusk::transfer::Storage;

constexpr int kCompletions = 1000;
constexpr int64_t kChunk = 1 << 20;

struct Store {
  vusk::storage::testing::TestDatabase db;
  std::unique_ptr<Storage> store;
  Store() { store = std::move(vusk::transfer::NewStorage(*db.manager, db.logger).value); }
};

// Inserts a new item of kCompletions chunks into the transfer and gives its id.
std::string NewStoredItem(Storage& store, const vusk::transfer::TransferPtr& transfer, int n) {
  std::string id = "item-" + std::to_string(n);
  auto item =
      NewItem(id, "/src/" + id, id, "", State::kTransferring, Time::Now(), "file", kCompletions * kChunk);
  vusk::errors::Ignore(store.SaveTransferItemInfos(transfer, {item}), "the writes below fail without it");
  return id;
}

void BM_UploadChunkCompletions(benchmark::State& state) {
  Store s;
  auto upload = vusk::transfer::newTeamUpload({.uploadID = "u1",
                                               .teamID = "team",
                                               .packageID = "pkg",
                                               .packageName = "Package",
                                               .packageToken = "tok",
                                               .chunkSize = kChunk},
                                              "name");
  if (auto err = s.store->SaveUploadInfo({.uploadID = "u1",
                                          .state = State::kTransferring,
                                          .start = Time::Now(),
                                          .ownerID = "team",
                                          .name = "name",
                                          .packageID = "pkg",
                                          .packageName = "Package",
                                          .packageToken = "tok",
                                          .chunkSize = kChunk}))
    state.SkipWithError(err->Message().c_str());
  const std::vector<uint8_t> collector(200, 'c');  // the size of a typical parts record
  int n = 0;
  vusk::bench::ProcessCPU cpu;
  for (auto _ : state) {
    state.PauseTiming();
    std::string itemID = NewStoredItem(*s.store, upload, n++);
    state.ResumeTiming();
    cpu.Start();
    for (int i = 0; i < kCompletions; ++i) {
      const vusk::chunks::Chunk chunk{i * kChunk, (i + 1) * kChunk - 1};
      if (auto err = s.store->SaveUploadChunkCompletion("u1", itemID, "collector", collector, {chunk},
                                                        (i + 1) * kChunk)) {
        state.SkipWithError(err->Message().c_str());
        return;
      }
    }
    cpu.Stop();
  }
  state.SetItemsProcessed(state.iterations() * kCompletions);
  state.counters["process_cpu_per_item"] =
      vusk::bench::PerItem(cpu.Seconds(), state.iterations() * kCompletions);
}
BENCHMARK(BM_UploadChunkCompletions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadChunkCompletions(benchmark::State& state) {
  Store s;
  auto download = vusk::transfer::newDownload({.id = "d1",
                                               .packageID = "pkg",
                                               .packageName = "Package",
                                               .packageToken = "tok",
                                               .name = "name",
                                               .dstFolder = "/dst",
                                               .linkID = "link",
                                               .linkSecret = "secret",
                                               .chunkSize = kChunk});
  if (auto err = s.store->SaveDownloadInfo({.transferID = "d1",
                                            .state = State::kTransferring,
                                            .start = Time::Now(),
                                            .name = "name",
                                            .packageID = "pkg",
                                            .packageName = "Package",
                                            .packageToken = "tok",
                                            .linkID = "link",
                                            .linkSecret = "secret",
                                            .dstFolder = "/dst",
                                            .chunkSize = kChunk}))
    state.SkipWithError(err->Message().c_str());
  int n = 0;
  vusk::bench::ProcessCPU cpu;
  for (auto _ : state) {
    state.PauseTiming();
    std::string itemID = NewStoredItem(*s.store, download, n++);
    state.ResumeTiming();
    cpu.Start();
    for (int i = 0; i < kCompletions; ++i) {
      const vusk::chunks::Chunk chunk{i * kChunk, (i + 1) * kChunk - 1};
      if (auto err = s.store->SaveDownloadChunkCompletion("d1", itemID, {chunk}, {chunk}, (i + 1) * kChunk)) {
        state.SkipWithError(err->Message().c_str());
        return;
      }
    }
    cpu.Stop();
  }
  state.SetItemsProcessed(state.iterations() * kCompletions);
  state.counters["process_cpu_per_item"] =
      vusk::bench::PerItem(cpu.Seconds(), state.iterations() * kCompletions);
}
BENCHMARK(BM_DownloadChunkCompletions)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSmallFiles = 2000;
constexpr int kInFlight = 100;

// The store's commits so far: how many, and their seconds.
std::pair<uint64_t, double> Commits(const vusk::storage::Manager& m) {
  const auto c = m.CommitSeconds();
  return {std::accumulate(c.buckets.begin(), c.buckets.end(), uint64_t{0}), c.sum};
}

void BM_SmallFileWrites(benchmark::State& state) {
  const bool merged = state.range(0) == 1;
  vusk::bench::ProcessCPU cpu;
  uint64_t commits = 0;
  double commitSeconds = 0;
  int64_t files = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store s;
    const std::string id = fmt::format("d{}", round++);
    auto download =
        vusk::transfer::newDownload({.id = id, .packageName = "P", .dstFolder = "/dst", .chunkSize = kChunk});
    if (auto err = s.store->SaveDownloadInfo({.transferID = id,
                                              .state = State::kTransferring,
                                              .start = Time::Now(),
                                              .name = "name",
                                              .dstFolder = "/dst",
                                              .chunkSize = kChunk})) {
      state.SkipWithError(err->Message().c_str());
      return;
    }
    std::vector<vusk::transfer::ItemPtr> items;
    for (int i = 0; i < kSmallFiles; ++i) {
      std::string itemID = fmt::format("i{}", i);
      items.push_back(NewItem(itemID, "", itemID, "f" + itemID, State::kPaused, Time::Now(), "file", 4096));
      vusk::errors::Ignore(download->AddItem(items.back()), "ids are unique");
    }
    if (auto err = s.store->SaveTransferItemInfos(download, items)) {
      state.SkipWithError(err->Message().c_str());
      return;
    }
    const auto [commits0, seconds0] = Commits(*s.db.manager);
    state.ResumeTiming();
    cpu.Start();
    std::mutex mu;
    std::condition_variable cv;
    int free = kInFlight;
    std::deque<vusk::transfer::ItemPtr> ready;
    bool done = false;
    const std::vector<uint8_t> identity(40, 'x');
    auto fileTask = [&](const vusk::transfer::ItemPtr& item) {
      const std::string path = "/dst/" + item->ID() + ".tmp";
      if (merged) {
        vusk::errors::Ignore(
            vusk::transfer::RecordItemFile(*s.store, *download, *item,
                                           {.path = path, .saveMetadata = {{"file_identity", identity}}})
                .err,
            "timed only");
      } else {
        vusk::errors::Ignore(s.store->UpdateTransferItemPath(item->ID(), path), "timed only");
        vusk::errors::Ignore(s.store->SaveTransferItemMetadata(id, item->ID(), "file_identity", identity),
                             "timed only");
      }
      const vusk::chunks::Chunk whole{0, 4095};
      vusk::errors::Ignore(s.store->SaveDownloadChunkCompletion(id, item->ID(), {whole}, {whole}, 4096),
                           "timed only");
      vusk::errors::Ignore(s.store->VerifyTransferItemHashes(item), "timed only");
      vusk::errors::Ignore(
          s.store
              ->ApplyStateChange({.upload = false,
                                  .transferID = id,
                                  .items = {{.itemID = item->ID(), .state = State::kComplete}}})
              .err,
          "timed only");
    };
    std::vector<std::thread> workers;
    workers.reserve(kInFlight);
    for (int w = 0; w < kInFlight; ++w) {
      workers.emplace_back([&] {
        for (;;) {
          vusk::transfer::ItemPtr item;
          {
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return done || !ready.empty(); });
            if (ready.empty()) return;
            item = ready.front();
            ready.pop_front();
          }
          fileTask(item);
          std::lock_guard lk(mu);
          ++free;
          cv.notify_all();
        }
      });
    }
    // The queueing task: waits for one slot, takes every other that is free.
    for (size_t next = 0; next < items.size();) {
      std::vector<vusk::transfer::ItemPtr> group;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return free > 0; });
        while (free > 0 && next < items.size()) {
          --free;
          group.push_back(items[next++]);
        }
      }
      if (merged) {
        vusk::errors::Ignore(
            vusk::transfer::SetItemStates(*s.store, *download, group, State::kTransferring).err,
            "timed only");
      } else {
        for (const auto& item : group) {
          vusk::errors::Ignore(vusk::transfer::SetItemState(*s.store, *item, State::kTransferring).err,
                               "timed only");
        }
      }
      std::lock_guard lk(mu);
      for (auto& item : group) ready.push_back(std::move(item));
      cv.notify_all();
    }
    {
      std::lock_guard lk(mu);
      done = true;
      cv.notify_all();
    }
    for (auto& w : workers) w.join();
    cpu.Stop();
    state.PauseTiming();
    const auto [commits1, seconds1] = Commits(*s.db.manager);
    commits += commits1 - commits0;
    commitSeconds += seconds1 - seconds0;
    files += kSmallFiles;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(files);
  state.counters["commits_per_file"] = static_cast<double>(commits) / static_cast<double>(files);
  state.counters["writer_s_per_file"] = vusk::bench::PerItem(commitSeconds, files);
  state.counters["process_cpu_per_file"] = vusk::bench::PerItem(cpu.Seconds(), files);
}
BENCHMARK(BM_SmallFileWrites)
    ->ArgNames({"merged"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 10,000 uploads of one file each, started a second apart, in one store.
constexpr int kStoredUploads = 10000;

vusk::errors::ErrorPtr StoreUploads(Storage& store) {
  const Time first = Time::Date(2024, 3, 4, 5, 6, 0, 0, 0);
  for (int i = 0; i < kStoredUploads; ++i) {
    const std::string id = "upload-" + std::to_string(i), name = "stored-" + std::to_string(i);
    if (auto err = store.SaveUploadInfo({.uploadID = id,
                                         .state = State::kComplete,
                                         .start = first.Add(std::chrono::seconds(i)),
                                         .ownerID = "team",
                                         .name = name,
                                         .packageID = "pkg-" + id,
                                         .packageName = "Package",
                                         .packageToken = "tok",
                                         .chunkSize = kChunk})) {
      return err;
    }
    auto upload = vusk::transfer::newTeamUpload({.uploadID = id,
                                                 .teamID = "team",
                                                 .packageID = "pkg-" + id,
                                                 .packageName = "Package",
                                                 .chunkSize = kChunk},
                                                name);
    auto item = NewItem(id + "-item", "/src/one.bin", "one.bin", "", State::kComplete, first, "file", 4096);
    if (auto err = store.SaveTransferItemInfos(upload, {item})) return err;
  }
  return nullptr;
}

// One page of 100 at the start, the middle and the end of the stored transfers in the API's
// default order (start time), from both directions or one.
void BM_ListTransfersPage(benchmark::State& state) {
  const int64_t stored = state.range(0);
  Store s;
  if (auto err = vusk::bench::FillStored(*s.db.manager, stored)) {
    state.SkipWithError(err->Message().c_str());
    return;
  }
  const char* types[] = {"", "upload", "download"};
  const int64_t listed = state.range(1) ? stored / 2 : stored;
  const vusk::transfer::TransferQuery query{.transferTypeFilter = types[state.range(1)],
                                            .offset = listed * state.range(2) / 100,
                                            .limit = 100,
                                            .sortField = "Start"};
  for (auto _ : state) {
    auto [page, err] = s.store->LoadPaginatedTransfers(query);
    if (err || page.Transfers.size() != 100 || page.Total != listed) {
      state.SkipWithError(err ? err->Message().c_str() : "short page");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListTransfersPage)
    ->ArgNames({"stored", "type", "offset_pct"})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 0, 50})
    ->Args({100000, 0, 0})
    ->Args({100000, 0, 50})
    ->Args({100000, 0, 99})
    ->Args({100000, 1, 50})
    ->Args({100000, 2, 99})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StoreNewUpload(benchmark::State& state) {
  Store s;
  if (auto err = vusk::bench::FillStored(*s.db.manager, 10000)) {
    state.SkipWithError(err->Message().c_str());
    return;
  }
  const bool joined = state.range(0) != 0;
  int n = 0;
  vusk::bench::ProcessCPU cpu;
  cpu.Start();
  for (auto _ : state) {
    const std::string id = "new-" + std::to_string(n++);
    auto upload = vusk::transfer::newTeamUpload(
        {.uploadID = id, .teamID = "team", .packageID = "pkg-" + id, .packageName = "P", .chunkSize = kChunk},
        "name");
    auto item =
        NewItem(id + "-item", "/src/one.bin", "one.bin", "", State::kPaused, Time::Now(), "file", 4096);
    vusk::errors::ErrorPtr err = s.store->SaveUploadInfo({.uploadID = id,
                                                          .start = Time::Now(),
                                                          .ownerID = "team",
                                                          .name = "name",
                                                          .packageID = "pkg-" + id,
                                                          .packageName = "P",
                                                          .chunkSize = kChunk});
    if (!err && joined) err = s.store->SaveUploadScan(upload, {item}, 4096);
    if (!err && !joined) err = s.store->SaveTransferItemInfos(upload, {item});
    if (!err && !joined) err = s.store->SaveUploadEmptyDirectories(upload);
    if (!err && !joined) err = s.store->UpdateUploadSize(id, 4096);
    if (err) {
      state.SkipWithError(err->Message().c_str());
      return;
    }
  }
  cpu.Stop();
  state.SetItemsProcessed(state.iterations());
  state.counters["process_cpu_per_item"] = vusk::bench::PerItem(cpu.Seconds(), state.iterations());
}
BENCHMARK(BM_StoreNewUpload)
    ->ArgNames({"joined"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_FIFOAddWithStored(benchmark::State& state) {
  Store s;
  if (state.range(0)) {
    if (auto err = StoreUploads(*s.store)) {
      state.SkipWithError(err->Message().c_str());
      return;
    }
  }
  auto registry = vusk::transfer::NewManager(std::move(s.store), 0, 0, nullptr, nullptr);
  auto clock = std::make_shared<vusk::base::FakeTimeSource>();
  registry->AddRoutineCounts(1);
  std::thread task([&] { registry->ManageFIFORankings(std::chrono::seconds(1), clock); });
  int n = 0;
  for (auto _ : state) {
    const std::string id = "new-" + std::to_string(n);
    auto [upload, err] = registry->NewTeamUpload(
        {.uploadID = id, .teamID = "team", .packageID = "pkg", .packageName = "P", .chunkSize = kChunk});
    if (err || !vusk::transfer::testing::FlushBatch(*clock, ++n)) {
      state.SkipWithError("the add event was not applied");
      break;
    }
  }
  registry->Drain();
  task.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FIFOAddWithStored)->ArgNames({"stored_10000"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
