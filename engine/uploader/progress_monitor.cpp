/*
 * Turns queued chunk events into in-flight ranges and a speed for each running upload, and sends
 * the resulting figures to the upload's publishers. Within a tick the events are applied before
 * publishing, so what is published includes them. Both steps walk the in-memory uploads while
 * holding references to them and skip those that are not transferring. The loop runs until the
 * monitor's context ends.
 */
#include <cstdio>
#include <cstdlib>
#include <map>

#include "engine/uploader/uploader.h"
#include "pkg/base/ticker.h"

namespace vusk::uploader {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kEventTick = 500ms;
constexpr base::Duration kDefaultPublishInterval = 30s;
// At 500 ms a tick this is 2.5 s: four idle ticks let the speed decay, the fifth sets it to zero.
constexpr int kIdleTicks = 5;

// Holds the references GetInMemoryUploads took and gives each back, on every path; one that
// a delete took meanwhile is logged.
struct heldUploads {
  logging::Logger& logger;
  std::vector<transfer::Held<transfer::Upload>> uploads;
  ~heldUploads() {
    for (auto& u : uploads) {
      if (auto err = u.Release()) logger.Warningf("failed to release upload {}: {}", u->ID(), err);
    }
  }
};

bool Transferring(transfer::Upload& u) { return transfer::LockedState(u) == transfer::State::kTransferring; }

}  // namespace

// One ticker of 500 ms drives both: the events on every tick, publishing on the first tick at
// or after each publish interval (a setting of zero or less falls back to 30 s).
void VuskUploader::MonitorProgress() {
  progressWG_.Add(1);
  base::Duration publishEvery =
      progressPublishInterval_ > base::Duration(0) ? progressPublishInterval_ : kDefaultPublishInterval;
  // Idle ticks in a row by upload ID, kept here because the count has to outlast a single tick.
  std::map<std::string, int> idle;
  auto last = clock_->Now();
  auto nextPublish = last + publishEvery;
  base::Ticker ticker(kEventTick, clock_);
  while (ticker.Wait(progressMonitorCtx_)) {
    auto now = clock_->Now();
    // Measured, not assumed to be 500 ms, so a late tick does not inflate the speed: 5000000 bytes
    // over 1 s count as 40 Mbit/s, not 80.
    auto elapsed = now - last;
    last = now;
    // The speed is divided by this time. When none has passed, the events stay queued for a later
    // tick.
    if (elapsed > base::Duration(0)) applyProgressEvents(idle, elapsed);
    if (now >= nextPublish) {
      // Counted from now, so a late tick causes no burst of overdue publishes. With a 600 ms
      // interval, publishes fall at 1000 ms and 2000 ms.
      nextPublish = now + publishEvery;
      publishProgress();
    }
  }
  progressWG_.Done();
}

void VuskUploader::applyProgressEvents(std::map<std::string, int>& idle, base::Duration elapsed) {
  heldUploads held{*logger_, progressManager_->GetInMemoryUploads()};
  double seconds = std::chrono::duration<double>(elapsed).count();
  for (const auto& u : held.uploads) {
    if (!Transferring(*u)) continue;
    auto [queue, qerr] = progressQueueManager_->GetQueue(u->ID());
    if (qerr) {
      transfer::StateGuard guard = u->GuardState();
      u->ZeroCurrentSpeed();
      continue;
    }
    // The reference GetQueue took goes back at once: the run holds its own.
    auto events = queue->PopAll();
    if (auto err = progressQueueManager_->UnregisterQueue(u->ID())) {
      logger_->Debugf("failed to release progress queue of upload {}: {}", u->ID(), err);
    }
    if (!events.empty()) {
      int64_t sum = 0;
      for (const auto& e : events) {
        // An item that left the upload meanwhile has nothing to count.
        if (e.Progress >= 0) {
          if (e.ChunkProgress > 0) {
            // Ranges include their end: start 0 with 2000 bytes gives {0, 1999}. Zero bytes would
            // put the end before the start, hence the test above.
            static_cast<void>(
                u->AddTemporaryProgress(e.ItemID, {e.Chunk.Start, e.Chunk.Start + e.ChunkProgress - 1}));
          }
        } else {
          // Bytes were taken back: for chunk {0, 3999} now at 1000, the range {1000, 3999} is
          // removed and {0, 999} stays.
          static_cast<void>(
              u->RemoveTemporaryProgress(e.ItemID, {e.Chunk.Start + e.ChunkProgress, e.Chunk.End}));
        }
        sum += e.Progress;
      }
      transfer::StateGuard guard = u->GuardState();
      // Bytes become bits per second: 1000 bytes in 0.5 s give 16000.
      u->UpdateCurrentSpeed(static_cast<float>(static_cast<double>(sum) * 8 / seconds));
      idle.erase(u->ID());
      continue;
    }
    int& n = idle[u->ID()];
    // Starts from 0 for a new ID and stops at the limit, so a long idle upload cannot overflow it.
    n = std::min(n + 1, kIdleTicks);
    transfer::StateGuard guard = u->GuardState();
    if (n < kIdleTicks) {
      u->UpdateCurrentSpeed(0);
    } else {
      u->ZeroCurrentSpeed();
    }
  }
}

void VuskUploader::publishProgress() {
  heldUploads held{*logger_, progressManager_->GetInMemoryUploads()};
  for (const auto& u : held.uploads) {
    if (!Transferring(*u)) continue;
    float speed = u->CurrentSpeed();
    // Also keeps the division for the ETA below from dividing by zero.
    if (speed == 0) continue;
    if (u->TotalProgress() == u->Size()) continue;
    float eta = static_cast<float>(u->Size() - u->TotalProgress()) * 8 / speed;
    char text[64];
    // Printing and parsing back rounds the ETA to three decimals: 138.19444 becomes 138.194.
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(eta));
    char* end = nullptr;
    double rounded = std::strtod(text, &end);
    if (end == text || *end != '\0') continue;
    progress::ProgressStats stats{.Completed = u->TotalProgress(),
                                  .Total = u->Size(),
                                  .ETA = static_cast<float>(rounded),
                                  .Speed = u->CurrentSpeed()};
    for (const auto& p : u->ProgressPublishers()) {
      if (auto err = p->Publish(stats)) logger_->Warningf("failed to publish upload update: {}", err);
    }
  }
}

}  // namespace vusk::uploader
