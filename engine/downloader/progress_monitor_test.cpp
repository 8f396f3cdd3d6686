/*
 * Tests the progress monitor against a fake registry and a fake clock. Most cases push events into
 * a download's queue and call monitorTick directly, then look at the item ranges, the speed, the
 * batches the fake received or the resulting states. The last one runs the real loop on a thread
 * to see that stopping waits for it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/downloader/downloader.h"
#include "test/downloader/test_fakes.h"
#include "test/temp_dir.h"

namespace vusk::downloader {
namespace {

using testing::AddFile;
using testing::EngineParts;
using testing::MakeDownload;
using testing::Storage;
using transfer::State;

// Handed to monitorTick as the elapsed time, so the speed does not depend on the fake clock; that
// clock matters for the spacing of the saves.
constexpr auto kTick = std::chrono::milliseconds(500);

// An engine whose monitor sees one transferring download with two items and its progress queue.
struct Monitor {
  Monitor() {
    download = MakeDownload("/nonexistent");
    a = AddFile(download, "a", "a.bin", 1 << 21);
    b = AddFile(download, "b", "b.bin", 100);
    parts.progress->inMemory = {download};
    DownloaderParams extra;
    extra.clock = clock;
    engine = parts.Engine(std::move(extra));
    setState(State::kTransferring);
    queue = engine->progressQueueManager()->GetOrCreateQueue(download->ID());
    // The events pushed below carry this chunk ID. The same queue serves the whole test, although
    // each tick that reads it also asks to unregister it.
    queue->RegisterChunk("c1");
  }
  void setState(State s) {
    // Set directly under the state lock, without the registry's operations, so only the monitor's
    // reaction is tested.
    transfer::StateGuard g = download->GuardState();
    download->SetState(s);
  }
  // chunkProgress is the total since the start of the chunk, progress the bytes added by this
  // event; the first moves the ranges, the second the speed.
  void push(const std::string& item, chunks::Chunk chunk, int64_t chunkProgress, int64_t progress) {
    queue->Push({.ItemID = item,
                 .Chunk = chunk,
                 .ChunkID = "c1",
                 .ChunkProgress = chunkProgress,
                 .Progress = progress});
  }

  Storage storage;
  // Built from storage and therefore declared after it; members are made in the order of their
  // declaration.
  EngineParts parts{storage};
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
  transfer::DownloadPtr download;
  transfer::ItemPtr a, b;
  VuskDownloaderPtr engine;
  std::shared_ptr<progress::EventQueue> queue;
};

TEST(MonitorProgress, EventsBecomeProgressAndSpeed) {
  Monitor m;
  m.push("a", {0, (1 << 20) - 1}, 1 << 19, 1 << 19);
  // The second event repeats the chunk with its full length, so the ranges overlap while each
  // event adds only its own 524288 bytes to the speed.
  m.push("a", {0, (1 << 20) - 1}, 1 << 20, 1 << 19);
  m.push("gone", {0, 9}, 10, 10);  // an item no longer in the download: dropped, not counted
  m.engine->monitorTick(kTick);
  EXPECT_EQ(m.a->ProgressChunksMissing(0, (1 << 20) - 1), std::vector<chunks::Chunk>{});
  // Two times 524288 bytes are 1048576, times 8 bits, over 0.5 s.
  EXPECT_FLOAT_EQ(m.download->CurrentSpeed(), 16777216.0f);
  EXPECT_EQ(m.parts.progress->references, 0) << "every reference given back";

  // A tick without events is a sample of 0: the smoothed speed falls to 0.8 of its value.
  m.engine->monitorTick(kTick);
  EXPECT_FLOAT_EQ(m.download->CurrentSpeed(), 16777216.0f * 0.8f);

  // A download that is not transferring keeps its events queued and changes nothing.
  m.setState(State::kPaused);
  m.push("b", {0, 99}, 50, 50);
  m.engine->monitorTick(kTick);
  // The whole range is still missing, so the event was not applied while paused.
  EXPECT_EQ(m.b->ProgressChunksMissing(0, 99), (std::vector<chunks::Chunk>{{0, 99}}));
  m.setState(State::kTransferring);
  m.engine->monitorTick(kTick);
  // The event queued during the pause is applied now: 50 bytes cover 0 to 49.
  EXPECT_EQ(m.b->ProgressChunksMissing(0, 99), (std::vector<chunks::Chunk>{{50, 99}}));
  EXPECT_EQ(m.parts.progress->references, 0);
}

// Only the fake clock moves the throttle, so the exact bound can be tested: 5 s after the first
// save is still held back, 6 s is not.
TEST(MonitorProgress, BatchedSavesAtMostEveryFiveSecondsKeepHeldBackChanges) {
  Monitor m;
  m.push("a", {0, 99}, 100, 100);
  m.engine->monitorTick(kTick);  // the first tick saves at once
  ASSERT_EQ(m.parts.progress->batchSaves.size(), 1u);
  ASSERT_EQ(m.parts.progress->batchSaves[0].size(), 1u);
  EXPECT_EQ(m.parts.progress->batchSaves[0].begin()->second.size(), 1u);
  EXPECT_EQ(m.parts.progress->batchSaves[0].begin()->second.begin()->first, m.a);

  m.push("b", {0, 99}, 10, 10);
  m.clock->Advance(std::chrono::seconds(5));
  m.engine->monitorTick(kTick);  // not more than 5 s later: memory only
  EXPECT_EQ(m.parts.progress->batchSaves.size(), 1u);
  EXPECT_EQ(m.b->ProgressChunksMissing(0, 99), (std::vector<chunks::Chunk>{{10, 99}}));

  m.clock->Advance(std::chrono::seconds(1));
  m.engine->monitorTick(kTick);  // the held-back change is saved now, not dropped
  ASSERT_EQ(m.parts.progress->batchSaves.size(), 2u);
  ASSERT_EQ(m.parts.progress->batchSaves[1].size(), 1u);
  // Only b is in the second batch, because the first save emptied the map of a.
  EXPECT_EQ(m.parts.progress->batchSaves[1].begin()->second.begin()->first, m.b);

  m.clock->Advance(std::chrono::seconds(6));
  m.engine->monitorTick(kTick);  // nothing changed since: no save
  EXPECT_EQ(m.parts.progress->batchSaves.size(), 2u);
}

TEST(MonitorProgress, AFailedSavePutsTheDownloadIntoError) {
  // The store can refuse a download as a whole or one of its items; both must end the download,
  // but only the second marks the item.
  for (bool itemFailed : {false, true}) {
    Monitor m;
    auto err = errors::New("disk I/O error", 0x30011);
    m.parts.progress->batchFailures = [&](const auto& updateMap) {
      transfer::Storage::BatchProgressErrors out;
      for (const auto& [t, items] : updateMap) {
        if (itemFailed) {
          out.itemErrors[t][items.begin()->first] = err;
        } else {
          out.downloadErrors[t] = err;
        }
      }
      return out;
    };
    // Stands for a running transfer, which the failed save has to cancel.
    auto runCtx = m.engine->ctxManager()->GetOrCreateTransferContext(m.download->ID(), "key");
    m.push("a", {0, 99}, 100, 100);
    m.engine->monitorTick(kTick);
    EXPECT_TRUE(runCtx.Done()) << "the download's contexts end";
    EXPECT_EQ(transfer::LockedState(*m.download), State::kError);
    EXPECT_EQ(m.download->Error(), err);
    EXPECT_EQ(m.download->FIFORank(), -1);
    // Without an error of its own the item is paused along with its failed download.
    EXPECT_EQ(transfer::LockedState(*m.a), itemFailed ? State::kError : State::kPaused);
    EXPECT_EQ(m.a->Error(), itemFailed ? err : nullptr);
  }
}

// The loop runs on a real thread here, with the fake clock holding it in its sleep.
TEST(MonitorProgress, StopWaitsForTheRunningMonitor) {
  Storage storage;
  EngineParts parts(storage);
  auto clock = std::make_shared<base::FakeTimeSource>();
  DownloaderParams extra;
  extra.clock = clock;
  auto engine = parts.Engine(std::move(extra));
  std::thread monitor([&] { engine->MonitorProgress(); });
  // Stopped once it is waiting for its next tick: Stop returns only after it has left.
  ASSERT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(10)));
  engine->Stop();
  // Checked before the join: had Stop returned early, the monitor could still be counted as
  // sleeping.
  EXPECT_EQ(clock->Sleepers(), 0);
  monitor.join();
}

}  // namespace
}  // namespace vusk::downloader
