/*
 * Orders the unfinished transfers of each direction by rank and derives from those ranks the
 * window that the registry publishes. Senders only queue events; the FIFO task receives them,
 * gathers held and stored transfers for a batch, applies the events in order, publishes the window
 * and stores the ranks. A recalculation changes no rank and reuses a kept copy of the stored ones
 * until the epoch moves. Rank work runs under mu_, while asynchronous sending has its own lock and
 * thread. Rank -1 means unranked.
 */
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "engine/transfer/registry.h"

// The FIFO ranking of the registry: event senders, the FIFO task's batches and recalculations,
// the rank operations, the window and the clean-up.

namespace vusk::transfer {

// The working set of one direction. Its active list and its map share the same transfer objects,
// so a rank set through one is seen through the other. Whoever gathers a batch must hand its refs
// to release afterwards.
struct Manager::Batch {
  FIFODirection direction = kFIFODownload;
  std::vector<TransferPtr> active;                   // sorted by rank before each use
  std::unordered_map<std::string, TransferPtr> all;  // held, queued and named; held ones win
  int64_t total = 0;                                 // every transfer of the direction, loaded or not
  std::vector<std::string> refs;                     // references taken by the gathering
  std::map<std::string, TransferPtr> toSave;         // transfers whose rank was set
  bool readStore = false;                            // the stored ones were read
};

namespace {

bool OfDirection(const TransferPtr& t, FIFODirection direction) {
  return (std::dynamic_pointer_cast<Upload>(t) != nullptr) == (direction == kFIFOUpload);
}

// Uploads in error, idle or complete and downloads in error or complete are out of the queue.
bool Finished(FIFODirection direction, State s) {
  if (s == State::kError || s == State::kComplete) return true;
  return direction == kFIFOUpload && s == State::kIdle;
}

// Lowest rank first (unranked first of all); the ranks are read once, not during the sort.
void SortByRank(std::vector<TransferPtr>& list) {
  std::vector<std::pair<int32_t, TransferPtr>> keyed;
  keyed.reserve(list.size());
  for (auto& t : list) keyed.emplace_back(t->FIFORank(), std::move(t));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The pointers were moved out above, so the list holds nulls until this loop has refilled it.
  for (size_t i = 0; i < keyed.size(); ++i) list[i] = std::move(keyed[i].second);
}

// The clean-up's order: ranked transfers by rank, then the unranked ones by start time. The
// order of ranked against unranked ones has to be fixed one way for the sort to be sound.
void SortForCleanup(std::vector<TransferPtr>& list) {
  struct Key {
    int32_t rank;
    base::Time start;
    TransferPtr t;
  };
  std::vector<Key> keyed;
  keyed.reserve(list.size());
  // Braced initialisers are evaluated left to right, so the rank and start are read before the
  // pointer is moved away.
  for (auto& t : list) keyed.push_back({t->FIFORank(), t->GetStart(), std::move(t)});
  std::sort(keyed.begin(), keyed.end(), [](const Key& a, const Key& b) {
    bool aRanked = a.rank != -1;
    bool bRanked = b.rank != -1;
    if (aRanked != bRanked) return aRanked;
    if (aRanked) return a.rank < b.rank;
    return a.start.Before(b.start);
  });
  for (size_t i = 0; i < keyed.size(); ++i) list[i] = std::move(keyed[i].t);
}

}  // namespace

// Senders.

void Manager::sendFIFOEvent(FIFOEvent event) { fifoRankEventChan_.Send(std::move(event)); }

// Queues the event for a forwarding thread and returns without touching the channel. The closed
// check, the count and the queueing share one lock, so no event is counted once asyncClosed_ is
// set. The thread is started by the first event, and the lock keeps it to one.
void Manager::asyncSendFIFOEvent(FIFOEvent event) {
  std::lock_guard lk(asyncMu_);
  if (asyncClosed_) return;  // after Drain: nobody receives any more
  fifoEventCount_.Add(1);
  asyncPending_.push_back(std::move(event));
  if (!asyncSender_.joinable()) {
    asyncSender_ = std::jthread([this](std::stop_token stop) { forwardAsyncEvents(std::move(stop)); });
  }
  asyncCv_.notify_all();
}

// A single thread takes events from the front, so asynchronous events reach the channel in the
// order they were queued. They have no fixed order against events sent directly.
void Manager::forwardAsyncEvents(std::stop_token stop) {
  std::unique_lock lk(asyncMu_);
  for (;;) {
    // The wait does not watch the stop token by itself, so whoever requests a stop must also
    // notify asyncCv_. A stop goes before pending events: those still queued are not sent.
    asyncCv_.wait(lk, [&] { return stop.stop_requested() || !asyncPending_.empty(); });
    if (stop.stop_requested()) return;
    FIFOEvent event = std::move(asyncPending_.front());
    asyncPending_.pop_front();
    // The lock is dropped for the send, so other threads can go on queueing however long it takes.
    // The event was moved out first, so nothing in the queue is referred to meanwhile.
    lk.unlock();
    fifoRankEventChan_.Send(asyncCtx_, std::move(event));
    // Counted down only after the send returns, so the count covers an event that has left the
    // queue but is still being sent.
    fifoEventCount_.Done();
    lk.lock();
  }
}

void Manager::AddUploadFIFORank(const std::string& uploadID) {
  sendFIFOEvent({uploadID, FIFOOperation::kAddRank, kFIFOUpload, 0});
}
void Manager::AsyncAddUploadFIFORank(const std::string& uploadID) {
  asyncSendFIFOEvent({uploadID, FIFOOperation::kAddRank, kFIFOUpload, 0});
}
void Manager::RemoveUploadFIFORank(const std::string& uploadID) {
  sendFIFOEvent({uploadID, FIFOOperation::kRemoveRank, kFIFOUpload, 0});
}
void Manager::AsyncRemoveUploadFIFORank(const std::string& uploadID) {
  asyncSendFIFOEvent({uploadID, FIFOOperation::kRemoveRank, kFIFOUpload, 0});
}
void Manager::UpdateUploadFIFORank(const std::string& uploadID, int32_t fifoRank) {
  // The rank travels as requested; updateFIFOOperation fits it to the active list when the batch
  // is processed.
  sendFIFOEvent({uploadID, FIFOOperation::kUpdateRank, kFIFOUpload, fifoRank});
}
void Manager::SendFIFORecalculateConcurrentUploadsEvent() {
  sendFIFOEvent({"", FIFOOperation::kRecalculate, kFIFOUpload, 0});
}
void Manager::AsyncSendFIFORecalculateConcurrentUploadsEvent() {
  asyncSendFIFOEvent({"", FIFOOperation::kRecalculate, kFIFOUpload, 0});
}
void Manager::AddDownloadFIFORank(const std::string& downloadID) {
  sendFIFOEvent({downloadID, FIFOOperation::kAddRank, kFIFODownload, 0});
}
void Manager::AsyncAddDownloadFIFORank(const std::string& downloadID) {
  asyncSendFIFOEvent({downloadID, FIFOOperation::kAddRank, kFIFODownload, 0});
}
void Manager::RemoveDownloadFIFORank(const std::string& downloadID) {
  sendFIFOEvent({downloadID, FIFOOperation::kRemoveRank, kFIFODownload, 0});
}
void Manager::AsyncRemoveDownloadFIFORank(const std::string& downloadID) {
  asyncSendFIFOEvent({downloadID, FIFOOperation::kRemoveRank, kFIFODownload, 0});
}
void Manager::UpdateDownloadFIFORank(const std::string& downloadID, int32_t fifoRank) {
  sendFIFOEvent({downloadID, FIFOOperation::kUpdateRank, kFIFODownload, fifoRank});
}
void Manager::SendFIFORecalculateConcurrentDownloadsEvent() {
  sendFIFOEvent({"", FIFOOperation::kRecalculate, kFIFODownload, 0});
}
void Manager::AsyncSendFIFORecalculateConcurrentDownloadsEvent() {
  asyncSendFIFOEvent({"", FIFOOperation::kRecalculate, kFIFODownload, 0});
}

// Settings and windows.

void Manager::SetFIFOModeConcurrentUploadRanks(uint64_t ranks) {
  // Only the configured count changes here. FIFOConcurrentUploadCount keeps its old value until a
  // window is next published, for example by a recalculation event.
  std::lock_guard lk(mu_);
  fifoConcurrentUploadRanks_ = ranks;
}

void Manager::SetFIFOModeConcurrentDownloadRanks(uint64_t ranks) {
  std::lock_guard lk(mu_);
  fifoConcurrentDownloadRanks_ = ranks;
}

// Reads the last published window without taking mu_. Despite the member's name this is the
// configured count plus the paused transfers passed, not the paused ones alone.
uint64_t Manager::FIFOConcurrentUploadCount() const { return cachedFIFOPausedUploadCount_.load(); }
uint64_t Manager::FIFOConcurrentDownloadCount() const { return cachedFIFOPausedDownloadCount_.load(); }

// The FIFO task.

void Manager::ManageFIFORankings(base::Duration batchWindow, const base::TimeSourcePtr& clock) {
  RunFIFOEvents(fifoRankEventChan_, batchWindow, *clock,
                {[this](std::vector<FIFOEvent> batch) { processFIFOBatch(std::move(batch)); },
                 [this](FIFODirection direction) { recalculateFIFOWindow(direction); }});
  // Reached once the channel is closed and the last batch has been processed.
  routinesWG_.Done();
}

// Collects the transfers of one direction, with mu_ held by the caller. Held ones go in first, so
// that emplace keeps the live object when the store returns the same id. References are taken on
// the held ones only, and the caller must release them.
Manager::Batch Manager::gather(FIFODirection direction, const std::vector<std::string>& named,
                               bool withRanked) {
  Batch b;
  b.direction = direction;
  for (const auto& [id, t] : transfers_) {
    if (!OfDirection(t, direction)) continue;
    incRefcount(id);
    b.refs.push_back(id);
    b.all.emplace(id, t);
  }
  // Only what is queued or named is read from the store; the rest is counted.
  std::vector<std::string> unheld;
  for (const auto& id : named) {
    // A named transfer that is already held needs no reading, as its live object is in the map.
    if (!b.all.contains(id)) unheld.push_back(id);
  }
  auto [stored, err] = store_->LoadFIFOQueue(direction == kFIFOUpload, withRanked, unheld, b.refs);
  if (err) {
    if (direction == kFIFOUpload) {
      logger_->Warningf("failed to load uploads: {}", err);
    } else {
      logger_->Warningf("failed to load downloads: {}", err);
    }
    // Without the store only the held transfers are known, so they stand in for the total.
    // readStore stays false, which makes the next recalculation read again.
    b.total = static_cast<int64_t>(b.all.size());
  } else {
    for (const auto& t : stored.queued) b.all.emplace(t->ID(), t);  // never replaces a held one
    for (const auto& t : stored.named) b.all.emplace(t->ID(), t);
    b.total = stored.total;
    b.readStore = true;
  }
  for (const auto& [id, t] : b.all) {
    if (!Finished(direction, LockedState(*t))) b.active.push_back(t);
  }
  return b;
}

void Manager::release(const std::vector<std::string>& refs) {
  // Each reference was taken by the gathering and is held until here, so dropping it cannot fail.
  for (const auto& id : refs) errors::Ignore(releaseLocked(id), "each reference was taken by the gathering");
}

// Publishes a fresh window from two sources: kept rank and paused pairs for transfers that are not
// held, and the live ranks and states of those that are. Only the first source needs the store, so
// most of the cost is saved while the epoch stays the same.
void Manager::recalculateFIFOWindow(FIFODirection direction) {
  std::lock_guard lk(mu_);
  StoredQueue& stored = fifoStored_[direction == kFIFOUpload ? 1 : 0];
  if (!stored.read || stored.epoch != fifoStoredEpoch_) {
    // Read again: the held transfers are walked in memory below, the rest is kept.
    Batch b = gather(direction);
    release(b.refs);
    stored.active.clear();
    stored.read = b.readStore;
    stored.epoch = fifoStoredEpoch_;
    for (const auto& t : b.active) {
      // Held transfers are left out because the walk below adds them. A held, paused transfer kept
      // here as well would widen the window twice.
      if (!transfers_.contains(t->ID()))
        stored.active.emplace_back(t->FIFORank(), LockedState(*t) == State::kPaused);
    }
  }
  // A copy, since the held transfers are appended to it and the kept list must stay free of them
  // for the next call.
  std::vector<std::pair<int32_t, bool>> active = stored.active;
  for (const auto& [id, t] : transfers_) {
    if (!OfDirection(t, direction)) continue;
    State s = LockedState(*t);
    if (!Finished(direction, s)) active.emplace_back(t->FIFORank(), s == State::kPaused);
  }
  publishWindow(direction, std::move(active));
}

void Manager::processFIFOBatch(std::vector<FIFOEvent> events) {
  if (events.empty()) return;
  std::lock_guard lk(mu_);
  // Done before gathering, so a run of equal events names its transfer once. Updates of one
  // transfer to ranks 1 and then 4 leave only the 4.
  events = DropConsecutiveDuplicates(events);
  bool anyDownload = false, anyUpload = false;
  for (const auto& e : events) (e.Direction == kFIFOUpload ? anyUpload : anyDownload) = true;
  std::vector<std::string> namedDownloads, namedUploads;
  for (const auto& e : events) {
    if (!e.TransferID.empty())
      (e.Direction == kFIFOUpload ? namedUploads : namedDownloads).push_back(e.TransferID);
  }
  // A direction without events keeps its default batch, whose empty toSave and refs make the steps
  // after the loop pass over it.
  Batch downloads, uploads;
  if (anyDownload) downloads = gather(kFIFODownload, namedDownloads);
  if (anyUpload) uploads = gather(kFIFOUpload, namedUploads);

  for (const auto& e : events) {
    Batch& b = e.Direction == kFIFOUpload ? uploads : downloads;
    // The previous event may have changed ranks, and each operation relies on the sorted order: an
    // add reads the last entry, a removal numbers by position.
    SortByRank(b.active);
    switch (e.Operation) {
      case FIFOOperation::kAddRank:
        addFIFOOperation(b, e.TransferID);
        break;
      case FIFOOperation::kRemoveRank:
        removeFIFOOperation(b, e.TransferID);
        break;
      case FIFOOperation::kUpdateRank:
        updateFIFOOperation(b, e.TransferID, e.Rank);
        break;
      default:
        break;
    }
  }

  for (Batch* b : {&downloads, &uploads}) {
    // Without a rank set, the published window and the stored ranks are left as they are.
    if (b->toSave.empty()) continue;
    SortByRank(b->active);
    updateConcurrentCount(*b);
  }
  if (!downloads.toSave.empty()) storeBatchRanks(downloads);
  if (!uploads.toSave.empty()) storeBatchRanks(uploads);
  release(downloads.refs);
  release(uploads.refs);
}

// Rank operations; mu_ held, the active list sorted.

void Manager::setRank(Batch& b, const TransferPtr& t, int32_t rank) {
  // The callback runs with mu_ held and is not called for -1. As toSave is keyed by id, a transfer
  // moved several times in a batch is stored once, with its final rank.
  t->SetFIFORank(rank);
  const auto& callback =
      b.direction == kFIFOUpload ? updateUploadFIFOJobMetadata_ : updateDownloadFIFOJobMetadata_;
  if (rank >= 0 && callback) callback(t->ID(), rank);
  b.toSave[t->ID()] = t;
}

void Manager::addFIFOOperation(Batch& b, const std::string& transferID) {
  auto it = b.all.find(transferID);
  if (it == b.all.end()) return;
  int32_t rank = 0;
  // The new rank follows the highest active one: after ranks 0, 1 and 2 it is 3, and after only
  // unranked ones it is -1 + 1 = 0. A sole transfer gets 0 directly, so its own earlier rank is
  // not counted on.
  if (b.total != 1 && !b.active.empty()) rank = b.active.back()->FIFORank() + 1;
  setRank(b, it->second, rank);
}

void Manager::removeFIFOOperation(Batch& b, const std::string& transferID) {
  if (b.total == 0) return;
  if (auto it = b.all.find(transferID); it != b.all.end()) {
    it->second->SetFIFORank(-1);
    b.toSave[transferID] = it->second;
  }
  // Closes the gap by numbering the ranked transfers by position, less the unranked ones passed.
  // With A0 B1 C2 D3 and B removed, B is skipped at index 1, C becomes 2 - 1 = 1 and D becomes 3 -
  // 1 = 2. This relies on the order sorted before B lost its rank.
  int32_t skipped = 0;
  for (size_t i = 0; i < b.active.size(); ++i) {
    const auto& t = b.active[i];
    if (t->FIFORank() == -1) {
      ++skipped;
      continue;
    }
    setRank(b, t, static_cast<int32_t>(i) - skipped);
  }
}

// Moves a ranked, unfinished transfer and shifts those between its old and new place by one. An
// unknown, finished or unranked transfer is left alone, as is one already at the requested rank.
void Manager::updateFIFOOperation(Batch& b, const std::string& transferID, int32_t requested) {
  auto it = b.all.find(transferID);
  if (it == b.all.end()) return;
  if (Finished(b.direction, LockedState(*it->second))) return;
  int32_t old = it->second->FIFORank();
  requested = std::max(requested, 0);
  if (old == requested || old == -1) return;
  if (b.total == 1 || b.active.empty()) return;
  int32_t last = static_cast<int32_t>(b.active.size()) - 1;
  // With four active transfers the last rank is 3, so a request for 9 moves to 3.
  int32_t to = std::min(requested, last);
  int32_t from = std::min(old, last);
  int32_t low = std::min(to, from), high = std::max(to, from);
  // Moving D from 3 to 1 in A0 B1 C2 D3 gives low 1, high 3 and shift 1: B becomes 2, C becomes 3,
  // D becomes 1 and A is untouched. Moving down the queue shifts the others by -1 instead.
  int32_t shift = to < from ? 1 : -1;
  for (const auto& t : b.active) {
    int32_t r = t->FIFORank();
    if (r < low || r > high) continue;
    setRank(b, t, r == from ? to : r + shift);
  }
}

void Manager::updateConcurrentCount(const Batch& b) {
  std::vector<std::pair<int32_t, bool>> active;
  active.reserve(b.active.size());
  for (const auto& t : b.active) active.emplace_back(t->FIFORank(), LockedState(*t) == State::kPaused);
  publishWindow(b.direction, std::move(active));
}

// The window: the configured count plus the paused transfers met, in rank order, before the
// walk passes it. Transfers of equal rank are all met or none, so their order does not matter.
void Manager::publishWindow(FIFODirection direction, std::vector<std::pair<int32_t, bool>> active) {
  std::sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  uint64_t count = direction == kFIFOUpload ? fifoConcurrentUploadRanks_ : fifoConcurrentDownloadRanks_;
  // With a count of 2 and paused transfers at ranks 0 and 3, rank 0 raises it to 3, so rank 3 is
  // still reached and raises it to 4. Rank 5 would end the walk. Unranked transfers sort first and
  // count too when paused.
  for (const auto& [rank, paused] : active) {
    if (rank > static_cast<int32_t>(count)) break;
    if (paused) ++count;
  }
  (direction == kFIFOUpload ? cachedFIFOPausedUploadCount_ : cachedFIFOPausedDownloadCount_).store(count);
}

// Clean-up.

void Manager::CleanupFIFORankings() {
  std::lock_guard lk(mu_);
  Batch downloads = gather(kFIFODownload, {}, true);
  cleanupDirection(downloads);
  Batch uploads = gather(kFIFOUpload, {}, true);
  cleanupDirection(uploads);
  release(uploads.refs);
  release(downloads.refs);
}

void Manager::cleanupDirection(Batch& b) {
  // The set compares pointers, which works because the active list was filled from the same map.
  std::unordered_set<TransferPtr> active(b.active.begin(), b.active.end());
  for (const auto& [id, t] : b.all) {
    if (!active.contains(t) && t->FIFORank() != -1) {
      t->SetFIFORank(-1);
      b.toSave[id] = t;
    }
  }
  SortForCleanup(b.active);
  // Numbers from 0 without gaps, which also gives the unranked transfers a place: ranks 2, 5 and
  // -1 become 0, 1 and 2.
  for (size_t i = 0; i < b.active.size(); ++i) setRank(b, b.active[i], static_cast<int32_t>(i));
  storeBatchRanks(b);  // also an empty map
}

void Manager::storeBatchRanks(const Batch& b) {
  storedSetChanged();  // stored transfers not held may have new ranks
  if (b.direction == kFIFOUpload) {
    // A failed save is only logged. The transfers in memory keep their new ranks.
    if (auto err = store_->SaveUploadFIFORanks(b.toSave)) {
      logger_->Warningf("failed to save upload fifo ranks: {}", err);
    }
  } else if (auto err = store_->SaveDownloadFIFORanks(b.toSave)) {
    logger_->Warningf("failed to save download fifo ranks: {}", err);
  }
}

}  // namespace vusk::transfer
