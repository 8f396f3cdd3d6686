#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "net/work/priority_queue.h"

namespace vusk::work {

// The waiting jobs of one disk: a PriorityQueue with a job count and the FIFO settings.
// Not locked: the owning manager serialises every call.
class Queue {
 public:
  Queue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks);

  // Gives the job a new id (replacing any in the metadata) and queues it.
  JobID QueueJob(Job job, JobMetadata metadata);
  // Queues the job again with its metadata, id included, unchanged.
  void RequeueJob(Job job, JobMetadata metadata);
  // Queues an entry made beforehand (its id unchanged); a null one is ignored.
  void Push(std::unique_ptr<Item> item);
  // The next job, or nullopt when empty. The popped item's index is -1.
  std::optional<Item> PopJob();
  // The metadata of the next job without taking it; null when empty.
  const JobMetadata* PeakJob() const;
  bool CancelJob(const JobID& id);
  // Drops every job; the FIFO settings stay.
  void Clear();
  int64_t Size() const { return size_; }

  bool FIFOModeEnabled() const { return fifoModeEnabled_; }
  void SetFIFOModeEnabled(bool enabled);
  uint64_t FIFOModeConcurrentRanks() const { return fifoModeConcurrentRanks_; }
  void SetFIFOModeConcurrentRanks(uint64_t ranks);

  // The heap itself, for transfer-wide updates of the owning manager.
  PriorityQueue& Heap() { return *pq_; }

 private:
  std::unique_ptr<PriorityQueue> pq_;
  int64_t size_ = 0;
  bool fifoModeEnabled_;
  uint64_t fifoModeConcurrentRanks_;
};

std::unique_ptr<Queue> NewQueue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks);

}  // namespace vusk::work
