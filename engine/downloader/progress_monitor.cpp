// The progress monitor: turns the chunk writers' events into item progress and a speed, and
// stores the changed progress of every running download in one batched write.

#include <algorithm>
#include <map>
#include <optional>

#include "engine/downloader/downloader.h"
#include "engine/transfer/state.h"
#include "engine/transfer/state_change.h"

namespace vusk::downloader {

namespace {

constexpr auto kProgressTick = std::chrono::milliseconds(500);
// Progress in memory moves with each tick; this only spaces out the writes to the store.
constexpr auto kBatchSaveGrace = std::chrono::seconds(5);

}  // namespace

// Runs on the calling thread until progressMonitorCtx_ ends. The wait group entry lets Stop wait
// for it, and the local guard gives that entry back on every way out.
void VuskDownloader::MonitorProgress() {
  progressWG_.Add();
  struct done {
    base::WaitGroup& wg;
    ~done() { wg.Done(); }
  } finished{progressWG_};
  auto previous = clock_->Now();
  for (;;) {
    if (!clock_->SleepFor(progressMonitorCtx_, kProgressTick)) return;
    const auto now = clock_->Now();
    // The measured time, not the nominal tick, goes into the speed, so a late wake-up does not
    // inflate it.
    const base::Duration elapsed = now - previous;
    previous = now;
    monitorTick(elapsed);
  }
}

void VuskDownloader::updateDownloadSpeed(const transfer::DownloadPtr& download, float bps) {
  // The state may have changed since monitorTick looked at it; checking again under the lock keeps
  // a stopped download from showing a speed.
  transfer::StateGuard lock = download->GuardState();
  if (download->State() == transfer::State::kTransferring) {
    download->UpdateCurrentSpeed(bps);
  } else {
    download->ZeroCurrentSpeed();
  }
}

void VuskDownloader::monitorTick(base::Duration elapsed) {
  const std::vector<transfer::Held<transfer::Download>> downloads = progressManager_->GetInMemoryDownloads();
  // Nothing is popped yet, so the events wait for the next tick, and the speed below never divides
  // by zero.
  if (elapsed <= base::Duration::zero()) return;

  // A member, so that changes held back by the throttle survive to a later tick. An item changed
  // many times is one entry.
  std::map<transfer::TransferPtr, transfer::Storage::BatchProgressItems>& updateMap = unsavedProgress_;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  for (const auto& download : downloads) {
    if (transfer::LockedState(*download) != transfer::State::kTransferring) continue;
    auto [queue, queueErr] = progressQueueManager_->GetQueue(download->ID());
    if (queueErr) {
      updateDownloadSpeed(download, 0);
      continue;
    }
    std::vector<progress::FileProgress> events = queue->PopAll();
    errors::Ignore(progressQueueManager_->UnregisterQueue(download->ID()), "the queue may be gone already");
    int64_t bytes = 0;
    for (const auto& ev : events) {
      auto [item, itemErr] = download->Item(ev.ItemID);
      if (itemErr) continue;
      // ChunkProgress counts from the start of the chunk and the range includes its end: start 100
      // with 50 bytes gives 100 to 149. Zero would put the end before the start.
      if (ev.ChunkProgress > 0) {
        errors::Ignore(
            download->AddProgress(ev.ItemID, {ev.Chunk.Start, ev.Chunk.Start + ev.ChunkProgress - 1}),
            "fails only for an item not in the download");
      }
      updateMap[download][item] = true;
      bytes += ev.Progress;
    }
    // In bits per second: 1048576 bytes in half a second give 16777216.
    updateDownloadSpeed(download, static_cast<float>(static_cast<double>(bytes) * 8 / seconds));
  }

  // An empty map is tested first, so an idle tick does not use up the throttle's turn.
  if (updateMap.empty() || !batchSaveThrottler_.RequestEvent("", kBatchSaveGrace)) return;
  // A download that left memory since (deleted, finished) has nothing more to save here.
  std::erase_if(updateMap, [&](const auto& entry) {
    return std::find(downloads.begin(), downloads.end(), entry.first) == downloads.end();
  });
  auto failures = progressManager_->UpdateBatchDownloadProgress(updateMap);
  // Failed entries are dropped as well; their downloads are put into error below instead of being
  // tried again.
  updateMap.clear();
  for (const auto& [transfer, err] : failures.downloadErrors) {
    if (auto download = std::dynamic_pointer_cast<transfer::Download>(transfer))
      failSave(download, nullptr, err);
  }
  for (const auto& [transfer, items] : failures.itemErrors) {
    auto download = std::dynamic_pointer_cast<transfer::Download>(transfer);
    if (!download || items.empty()) continue;
    // One item is enough to fail the download, so the first stands for the rest.
    failSave(download, items.begin()->first, items.begin()->second);
  }
}

// Cancels the running transfers before the state changes. The inner block ends both state locks,
// download before item in taking them, ahead of the throttle and rank calls. A null item means
// that the save failed for the download as a whole.
void VuskDownloader::failSave(const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
                              const errors::ErrorPtr& err) {
  const std::string id = download->ID();
  ctxManager_->CancelAllTransferContexts(id);
  {
    transfer::StateGuard downloadLock = download->GuardState();
    std::optional<transfer::StateGuard> itemLock;
    if (item) itemLock.emplace(item->GuardState());
    if (auto f = transfer::FailItem(*progressManager_, *download, item.get(), err))
      logger_->Warningf("{}{}", transfer::ChangeWhat(f.step, "download"), f.err);
  }
  resumeThrottler_.ClearEvent(id);
  progressManager_->RemoveDownloadFIFORank(id);
}

}  // namespace vusk::downloader
