#include "pkg/transfer/fifo_events.h"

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

namespace {

class SystemTimer final : public BatchTimer {
 public:
  explicit SystemTimer(base::Duration d) {
    std::tie(ctx_, cancel_) = base::WithTimeout(base::Background(), d);
  }
  const base::Context& Fired() const override { return ctx_; }
  void Stop() override { cancel_(); }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
};

class SystemClock final : public BatchClock {
 public:
  std::unique_ptr<BatchTimer> After(base::Duration d) override { return std::make_unique<SystemTimer>(d); }
};

}  // namespace

BatchClockPtr SystemBatchClock() {
  static const BatchClockPtr clock = std::make_shared<SystemClock>();
  return clock;
}

void RunFIFOEvents(base::Channel<FIFOEvent>& events, base::Duration batchWindow, BatchClock& clock,
                   const FIFOHandlers& handlers) {
  std::vector<FIFOEvent> batch;
  std::unique_ptr<BatchTimer> timer;  // armed while the batch is not empty
  auto process = [&] {
    if (!batch.empty()) handlers.ProcessBatch(std::exchange(batch, {}));
    if (timer) timer->Stop();
    timer.reset();
  };
  for (;;) {
    std::optional<FIFOEvent> event = timer ? events.Recv(timer->Fired()) : events.Recv();
    if (!event) {
      if (timer && timer->Fired().Done()) {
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
