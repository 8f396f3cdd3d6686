#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/work/job.h"

namespace vusk::work {

// One heap entry; index is its place in the heap array, -1 once popped.
struct Item {
  int64_t index = -1;
  Job job;
  JobMetadata metadata;
};

// Whether a FIFO rank lies inside a window of `window` leading ranks: the rank read as an
// unsigned number, so the unranked -1 is never inside.
inline bool InFIFOWindow(int32_t rank, uint64_t window) {
  return static_cast<uint64_t>(static_cast<int64_t>(rank)) < window;
}

// An array-based binary heap of jobs. In FIFO mode jobs inside the window come first, then
// by lower rank; otherwise by higher priority; ties go to the lower chunk start. Not locked:
// the owning manager serialises every call.
class PriorityQueue {
 public:
  PriorityQueue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks);

  std::vector<std::unique_ptr<Item>> Items;
  bool FIFOModeEnabled = false;
  uint64_t FIFOModeConcurrentRanks = 0;

  size_t Len() const { return Items.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j);
  // Appends at the end of the array (no reordering); a null item is ignored.
  void Push(std::unique_ptr<Item> item);
  // Removes the last entry of the array (no reordering).
  std::unique_ptr<Item> Pop();

  // Heap operations over the array.
  void HeapPush(std::unique_ptr<Item> item);
  std::unique_ptr<Item> HeapPop();  // the top; the array must not be empty
  void HeapFix(size_t i);

  // Takes out the entry with that id; false when none has it.
  bool Remove(const JobID& id);
  // Rebuilds heap order over the whole array.
  void Fix();
  // Out-of-range indexes do nothing.
  void UpdateItemPriority(int64_t index, int32_t priority);
  void UpdateItemFIFORank(int64_t index, int32_t rank);

 private:
  void up(size_t j);
  bool down(size_t i0, size_t n);
};

std::unique_ptr<PriorityQueue> NewPriorityQueue(bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks);

}  // namespace vusk::work
