/*
 * Collects progress events per transfer and hands them out in batches. Holders of a transfer share
 * one queue through the manager, which counts references and closes the queue with the last one.
 * Each GetQueue or GetOrCreateQueue that succeeds needs one matching UnregisterQueue.
 */
#include "net/progress/event_queue.h"

#include <utility>

namespace vusk::progress {

void EventQueue::RegisterChunk(const std::string& chunkID) {
  std::lock_guard lock(mu_);
  // Ids form a set: registering one twice still takes a single unregister to end it.
  chunkIDs_.insert(chunkID);
}

void EventQueue::UnregisterChunk(const std::string& chunkID) {
  std::lock_guard lock(mu_);
  chunkIDs_.erase(chunkID);
}

void EventQueue::Push(FileProgress event) {
  std::lock_guard lock(mu_);
  if (closed_ || !chunkIDs_.contains(event.ChunkID)) return;
  queue_.push_back(std::move(event));
}

std::vector<FileProgress> EventQueue::PopAll() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  // The swap happens under the lock, so an event is handed out by one call only.
  return std::exchange(queue_, {});
}

void EventQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
}

errors::Result<std::shared_ptr<EventQueue>> EventQueueManager::GetQueue(const std::string& transferID) {
  std::lock_guard lock(mu_);
  auto it = queues_.find(transferID);
  // Checked before counting, so an unknown id leaves no count behind.
  if (it == queues_.end()) return errors::New("queue not found", errors::kCodeTransferNotFound);
  ++refcounts_[transferID];
  return it->second;
}

std::shared_ptr<EventQueue> EventQueueManager::GetOrCreateQueue(const std::string& transferID) {
  std::lock_guard lock(mu_);
  auto& queue = queues_[transferID];
  if (!queue) queue = std::make_shared<EventQueue>();
  ++refcounts_[transferID];
  return queue;
}

errors::ErrorPtr EventQueueManager::UnregisterQueue(const std::string& transferID) {
  std::lock_guard lock(mu_);
  auto it = refcounts_.find(transferID);
  if (it == refcounts_.end()) return errors::New("queue not found", errors::kCodeTransferNotFound);
  // With two holders the first call lowers the count to 1 and the second closes the queue.
  if (it->second > 1) {
    --it->second;
    return nullptr;
  }
  refcounts_.erase(it);
  auto q = queues_.find(transferID);
  // Closed before it is forgotten, because a caller may still hold the shared pointer; its later
  // pushes are then ignored.
  q->second->Close();
  queues_.erase(q);
  return nullptr;
}

std::shared_ptr<EventQueueManager> NewProgressEventQueueManager() {
  return std::make_shared<EventQueueManager>();
}

}  // namespace vusk::progress
