#include "pkg/work/queue.h"

#include <random>
#include <utility>

namespace vusk::work {

std::string NewUUID() {
  thread_local std::mt19937_64 rng([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }());
  uint64_t hi = rng();
  uint64_t lo = rng();
  hi = (hi & ~0xf000ULL) | 0x4000ULL;                     // version 4
  lo = (lo & ~(0xcULL << 60)) | (0x8ULL << 60);           // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t pos = 0;
  auto put = [&](uint64_t v, int nibbles) {
    for (int k = nibbles - 1; k >= 0; --k) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
      out[pos++] = kHex[(v >> (4 * k)) & 0xf];
    }
  };
  put(hi, 16);
  put(lo, 16);
  return out;
}

Queue::Queue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks)
    : pq_(NewPriorityQueue(fifoModeEnabled, fifoModeConcurrentRanks)),
      fifoModeEnabled_(fifoModeEnabled),
      fifoModeConcurrentRanks_(fifoModeConcurrentRanks) {}

std::unique_ptr<Queue> NewQueue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks) {
  return std::make_unique<Queue>(fifoModeEnabled, fifoModeConcurrentRanks);
}

JobID Queue::QueueJob(Job job, JobMetadata metadata) {
  metadata.ID = NewUUID();
  JobID id = metadata.ID;
  RequeueJob(std::move(job), std::move(metadata));
  return id;
}

void Queue::RequeueJob(Job job, JobMetadata metadata) {
  auto item = std::make_unique<Item>();
  item->job = std::move(job);
  item->metadata = std::move(metadata);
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
