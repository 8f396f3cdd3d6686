#include "pkg/transfer/fifo_events.h"

#include <optional>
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

namespace {

class SystemClock final : public BatchClock {
 public:
  base::Context After(base::Duration d) override { return base::WithTimeout(base::Background(), d).first; }
};

}  // namespace

BatchClockPtr SystemBatchClock() {
  static const BatchClockPtr clock = std::make_shared<SystemClock>();
  return clock;
}

void RunFIFOEvents(base::Channel<FIFOEvent>& events, base::Duration batchWindow, BatchClock& clock,
                   const FIFOHandlers& handlers) {
  std::vector<FIFOEvent> batch;
  std::optional<base::Context> timer;  // armed while the batch is not empty
  auto process = [&] {
    timer.reset();
    if (batch.empty()) return;
    handlers.ProcessBatch(std::exchange(batch, {}));
  };
  for (;;) {
    std::optional<FIFOEvent> event = timer ? events.Recv(*timer) : events.Recv();
    if (!event) {
      if (timer && timer->Done()) {
        process();
        continue;
      }
      process();  // the channel is closed
      return;
    }
    if (event->Operation == FIFOOperation::kRecalculate) {
      handlers.Recalculate(event->Direction);
      continue;
    }
    if (!timer) timer = clock.After(batchWindow);
    batch.push_back(std::move(*event));
  }
}

}  // namespace vusk::transfer
