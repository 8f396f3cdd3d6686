#include "engine/transfer/fifo_events.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace vusk::transfer {

bool SameFIFOEvent(const FIFOEvent& a, const FIFOEvent& b) {
  return a.TransferID == b.TransferID && a.Operation == b.Operation && a.Direction == b.Direction;
}

std::vector<FIFOEvent> DropConsecutiveDuplicates(const std::vector<FIFOEvent>& batch) {
  std::vector<FIFOEvent> out;
  out.reserve(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i + 1 < batch.size() && SameFIFOEvent(batch[i], batch[i + 1])) continue;
    out.push_back(batch[i]);
  }
  return out;
}

void RunFIFOEvents(base::Channel<FIFOEvent>& events, base::Duration batchWindow, base::TimeSource& clock,
                   const FIFOHandlers& handlers) {
  std::vector<FIFOEvent> batch;
  base::Context window;          // ends one batch window after the batch's first event
  base::CancelFunc closeWindow;  // set while the batch is not empty
  auto join = [&](FIFOEvent event) {
    if (!closeWindow) std::tie(window, closeWindow) = clock.WithTimeout(base::Background(), batchWindow);
    batch.push_back(std::move(event));
  };
  auto process = [&] {
    if (!batch.empty()) handlers.ProcessBatch(std::exchange(batch, {}));
    if (closeWindow) std::exchange(closeWindow, nullptr)();
  };
  for (;;) {
    std::optional<FIFOEvent> event = closeWindow ? events.Recv(window) : events.Recv();
    if (!event) {
      if (closeWindow && window.Done()) {
        process();
        continue;
      }
      process();  // the channel is closed
      return;
    }
    if (event->Operation != FIFOOperation::kRecalculate) {
      join(std::move(*event));
      continue;
    }
    // Recalculations already waiting would each see what the first sees: one per direction
    // serves them all. Other events met on the way join the batch as they would have.
    std::vector<FIFODirection> directions{event->Direction};
    for (size_t waiting = events.Size(); waiting > 0; --waiting) {
      std::optional<FIFOEvent> more = events.TryRecv();
      if (!more) break;
      if (more->Operation != FIFOOperation::kRecalculate) {
        join(std::move(*more));
      } else if (std::find(directions.begin(), directions.end(), more->Direction) == directions.end()) {
        directions.push_back(more->Direction);
      }
    }
    for (FIFODirection d : directions) handlers.Recalculate(d);
  }
}

}  // namespace vusk::transfer
