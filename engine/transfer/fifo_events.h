#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/base/channel.h"
#include "pkg/base/context.h"
#include "pkg/base/time_source.h"

namespace vusk::transfer {

enum class FIFOOperation : uint32_t {
  kAddRank = 0,
  kRemoveRank = 1,
  kUpdateRank = 2,
  kRecalculate = 3,  // recompute the FIFO window of the direction
};

// True for uploads, false for downloads.
using FIFODirection = bool;
inline constexpr FIFODirection kFIFOUpload = true;
inline constexpr FIFODirection kFIFODownload = false;

// One request for a rank change on the registry's FIFO channel.
struct FIFOEvent {
  std::string TransferID;  // empty for a recalculation
  FIFOOperation Operation = FIFOOperation::kAddRank;
  FIFODirection Direction = kFIFODownload;
  int32_t Rank = 0;  // the requested rank of an update
};

// Equal for batching: same transfer, operation and direction; the rank is not compared.
bool SameFIFOEvent(const FIFOEvent& a, const FIFOEvent& b);

// Each run of consecutive equal events keeps only its last event (for updates, the last
// requested rank).
std::vector<FIFOEvent> DropConsecutiveDuplicates(const std::vector<FIFOEvent>& batch);

// What the FIFO task does with what it receives.
struct FIFOHandlers {
  // A batch, in arrival order, duplicates not yet dropped; never empty.
  std::function<void(std::vector<FIFOEvent>)> ProcessBatch;
  // A recalculation of one direction's window, applied at once.
  std::function<void(FIFODirection)> Recalculate;
};

// The FIFO task: receives events until the channel is closed. Recalculations are handled at
// once, those already waiting in the channel with them (one per direction); every other event joins the
// batch, which is processed one batch window after its first event (later events do not move that time), and
// its window's context is cancelled once it is done. When the channel closes, what the batch holds is
// processed and the task ends.
void RunFIFOEvents(base::Channel<FIFOEvent>& events, base::Duration batchWindow, base::TimeSource& clock,
                   const FIFOHandlers& handlers);

}  // namespace vusk::transfer
