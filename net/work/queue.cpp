/*
 * Keeps a priority heap and a job count beside it in step. Jobs enter through Push, whether new or
 * queued again, and leave through PopJob, CancelJob or Clear; each of these adjusts size_ itself.
 * The FIFO settings are held twice, here and in the heap, so that Clear can build a fresh heap
 * from the local pair.
 */
#include "net/work/queue.h"

#include <utility>

#include "pkg/base/uuid.h"

namespace vusk::work {

Queue::Queue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks)
    : pq_(NewPriorityQueue(fifoModeEnabled, fifoModeConcurrentRanks)),
      fifoModeEnabled_(fifoModeEnabled),
      fifoModeConcurrentRanks_(fifoModeConcurrentRanks) {}

std::unique_ptr<Queue> NewQueue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks) {
  return std::make_unique<Queue>(fifoModeEnabled, fifoModeConcurrentRanks);
}

JobID Queue::QueueJob(Job job, JobMetadata metadata) {
  metadata.ID = base::NewUUID();
  // Copied out first, because the metadata is moved away on the next line.
  JobID id = metadata.ID;
  RequeueJob(std::move(job), std::move(metadata));
  return id;
}

void Queue::RequeueJob(Job job, JobMetadata metadata) {
  auto item = std::make_unique<Item>();
  item->job = std::move(job);
  item->metadata = std::move(metadata);
  Push(std::move(item));
}

void Queue::Push(std::unique_ptr<Item> item) {
  if (!item) return;
  pq_->HeapPush(std::move(item));
  ++size_;
}

std::optional<Item> Queue::PopJob() {
  if (pq_->Len() == 0) return std::nullopt;
  std::unique_ptr<Item> item = pq_->HeapPop();
  --size_;
  return std::move(*item);
}

const JobMetadata* Queue::PeakJob() const {
  if (pq_->Len() == 0) return nullptr;
  // Points into the queued entry, so it must not be used after the pop, cancel or clear that
  // removes that entry.
  return &pq_->Items.front()->metadata;
}

bool Queue::CancelJob(const JobID& id) {
  if (!pq_->Remove(id)) return false;
  --size_;
  return true;
}

void Queue::Clear() {
  pq_ = NewPriorityQueue(fifoModeEnabled_, fifoModeConcurrentRanks_);
  size_ = 0;
}

void Queue::SetFIFOModeEnabled(bool enabled) {
  fifoModeEnabled_ = enabled;
  pq_->FIFOModeEnabled = enabled;
  pq_->Fix();
}

void Queue::SetFIFOModeConcurrentRanks(uint64_t ranks) {
  if (ranks == fifoModeConcurrentRanks_) return;
  fifoModeConcurrentRanks_ = ranks;
  pq_->FIFOModeConcurrentRanks = ranks;
  pq_->Fix();
}

}  // namespace vusk::work
