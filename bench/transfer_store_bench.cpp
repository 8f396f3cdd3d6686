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
// FIFO: one new upload's add event applied as one batch, with no stored uploads or with the
// 10,000 finished ones beside it; the goal is the same cost either way (stored >= 0.8x the
// rate of none).

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "bench/process_cpu.h"
#include "bench/stored_transfers.h"
#include "engine/transfer/registry.h"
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
    (void)registry->UnregisterTransferInstance(id);
  }
  registry->Drain();
  task.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FIFOAddWithStored)->ArgNames({"stored_10000"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
