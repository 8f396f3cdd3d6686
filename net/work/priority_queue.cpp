/*
 * Keeps jobs in a binary heap laid out in one vector, with the entry to serve next at slot 0. Less
 * alone decides the order, and the heap operations restore it by sifting entries with up and down.
 * Swap keeps an entry's index equal to its slot, so that index can be handed to the update
 * methods. Writing FIFOModeEnabled or FIFOModeConcurrentRanks directly leaves the old order
 * standing until Fix runs.
 */
#include "net/work/priority_queue.h"

#include <utility>

namespace vusk::work {

namespace {
constexpr size_t kInitialCapacity = 1000;
}

PriorityQueue::PriorityQueue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks)
    : FIFOModeEnabled(fifoModeEnabled), FIFOModeConcurrentRanks(fifoModeConcurrentRanks) {
  Items.reserve(kInitialCapacity);
}

std::unique_ptr<PriorityQueue> NewPriorityQueue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks) {
  return std::make_unique<PriorityQueue>(fifoModeEnabled, fifoModeConcurrentRanks);
}

bool PriorityQueue::Less(size_t i, size_t j) const {
  const JobMetadata& a = Items[i]->metadata;
  const JobMetadata& b = Items[j]->metadata;
  if (FIFOModeEnabled) {
    bool aIn = InFIFOWindow(a.FIFORank, FIFOModeConcurrentRanks);
    bool bIn = InFIFOWindow(b.FIFORank, FIFOModeConcurrentRanks);
    // With window 2, ranks 0 and 1 lead; outside it signed order holds, so -1 precedes 2.
    if (aIn != bIn) return aIn;
    if (a.FIFORank != b.FIFORank) return a.FIFORank < b.FIFORank;
  } else if (a.Priority != b.Priority) {
    return a.Priority > b.Priority;
  }
  if (a.Chunk && b.Chunk) return a.Chunk->Start < b.Chunk->Start;
  return false;
}

void PriorityQueue::Swap(size_t i, size_t j) {
  std::swap(Items[i], Items[j]);
  Items[i]->index = static_cast<int64_t>(i);
  Items[j]->index = static_cast<int64_t>(j);
}

void PriorityQueue::Push(std::unique_ptr<Item> item) {
  if (!item) return;
  item->index = static_cast<int64_t>(Items.size());
  Items.push_back(std::move(item));
}

std::unique_ptr<Item> PriorityQueue::Pop() {
  std::unique_ptr<Item> item = std::move(Items.back());
  Items.pop_back();
  item->index = -1;
  return item;
}

void PriorityQueue::up(size_t j) {
  while (j > 0) {
    size_t i = (j - 1) / 2;
    if (!Less(j, i)) break;
    Swap(i, j);
    j = i;
  }
}

bool PriorityQueue::down(size_t i0, size_t n) {
  size_t i = i0;
  for (;;) {
    size_t j1 = 2 * i + 1;
    if (j1 >= n) break;
    size_t j = j1;
    if (size_t j2 = j1 + 1; j2 < n && Less(j2, j1)) j = j2;
    if (!Less(j, i)) break;
    Swap(i, j);
    i = j;
  }
  return i > i0;
}

void PriorityQueue::HeapPush(std::unique_ptr<Item> item) {
  if (!item) return;
  Push(std::move(item));
  up(Items.size() - 1);
}

std::unique_ptr<Item> PriorityQueue::HeapPop() {
  size_t n = Items.size() - 1;
  Swap(0, n);
  // The old top now sits at slot n, outside the sifted range, ready for Pop to take.
  down(0, n);
  return Pop();
}

void PriorityQueue::HeapFix(size_t i) {
  // An entry that did not sink may still precede its parent, so only then is up tried.
  if (!down(i, Items.size())) up(i);
}

void PriorityQueue::Fix() {
  size_t n = Items.size();
  // Slots from n / 2 on have no children. With five entries this sifts slot 1, then slot 0.
  for (size_t i = n / 2; i-- > 0;) down(i, n);
}

bool PriorityQueue::Remove(const JobID& id) {
  size_t n = Items.size();
  size_t at = 0;
  while (at < n && Items[at]->metadata.ID != id) ++at;
  if (at == n) return false;
  if (at == n - 1) {
    Items.pop_back();
    return true;
  }
  // The last entry fills the gap. It may come from another branch, so it can need to rise or sink.
  Items[at] = std::move(Items.back());
  Items[at]->index = static_cast<int64_t>(at);
  Items.pop_back();
  HeapFix(at);
  return true;
}

void PriorityQueue::UpdateItemPriority(int64_t index, int32_t priority) {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return;
  Items[index]->metadata.Priority = priority;
  HeapFix(static_cast<size_t>(index));
}

void PriorityQueue::UpdateItemFIFORank(int64_t index, int32_t rank) {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return;
  Items[index]->metadata.FIFORank = rank;
  HeapFix(static_cast<size_t>(index));
}

}  // namespace vusk::work
