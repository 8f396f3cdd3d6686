/*
 * Publishes changes of transfers and items to the process-wide event hub, under "transfer" and
 * "item", and counts how often transfers were told as complete or failed. Most functions pass on
 * what they are handed, while TellProgress reads the live transfer and gives the hub a condition
 * for the sample. For an ended transfer the order matters: its last progress, then its state, then
 * Forget. The counters are shared by all callers and only ever grow.
 */
#include "engine/transfer/events.h"

#include <array>
#include <atomic>

#include "engine/transfer/upload.h"
#include "pkg/events/hub.h"

namespace vusk::transfer {

namespace {

std::string_view Direction(bool upload) { return upload ? "upload" : "download"; }

// Per direction (upload first): complete, error.
std::array<std::array<std::atomic<uint64_t>, 2>, 2> finished{};

}  // namespace

void TellCreated(bool upload, const std::string& id, State state) {
  // The "created" field sets this event apart from later state changes, which carry the same id,
  // direction and state fields without it.
  events::Hub::Process().Publish(
      "transfer",
      {{"id", id}, {"direction", Direction(upload)}, {"state", String(state)}, {"created", true}});
}

void TellTransferState(bool upload, const std::string& id, State state, int64_t size) {
  auto& hub = events::Hub::Process();
  if (state == State::kComplete) {
    // Relaxed order is enough, as the counts stand alone and publish no other memory.
    finished[upload ? 0 : 1][0].fetch_add(1, std::memory_order_relaxed);
    // An upload of 500 bytes gives bytes 500, total 500 and rate 0 here, ahead of the "transfer"
    // event with the complete state.
    hub.LastProgress(
        id, size,
        {{"id", id}, {"direction", Direction(upload)}, {"bytes", size}, {"total", size}, {"rate", 0.0}});
  }
  hub.Publish("transfer", {{"id", id}, {"direction", Direction(upload)}, {"state", String(state)}});
  // An idle upload is not at its end: its complete follows, and must not tell the whole size
  // again.
  if (state != State::kTransferring && state != State::kPaused && state != State::kIdle) hub.Forget(id);
}

// The error is dereferenced for its code and message, so it must not be null. Each call counts, so
// a transfer that fails twice adds 2.
void TellTransferError(bool upload, const std::string& id, const errors::ErrorPtr& err) {
  finished[upload ? 0 : 1][1].fetch_add(1, std::memory_order_relaxed);
  auto& hub = events::Hub::Process();
  hub.Publish("transfer", {{"id", id},
                           {"direction", Direction(upload)},
                           {"state", String(State::kError)},
                           {"code", err->Code()},
                           {"message", err->Message()}});
  hub.Forget(id);
}

void TellDeleted(bool upload, const std::string& id) {
  auto& hub = events::Hub::Process();
  hub.Publish("transfer",
              {{"id", id}, {"direction", Direction(upload)}, {"state", std::string_view("deleted")}});
  hub.Forget(id);
}

// Item events leave the finished counts and the hub's progress for the transfer alone.
void TellItemState(const ToldItem& item, State state) {
  events::Hub::Process().Publish("item", {{"id", item.id},
                                          {"transfer_id", item.transferID},
                                          {"direction", Direction(item.upload)},
                                          {"path", item.path},
                                          {"state", String(state)}});
}

void TellItemError(const ToldItem& item, const errors::ErrorPtr& err) {
  events::Hub::Process().Publish("item", {{"id", item.id},
                                          {"transfer_id", item.transferID},
                                          {"direction", Direction(item.upload)},
                                          {"path", item.path},
                                          {"state", String(State::kError)},
                                          {"code", err->Code()},
                                          {"message", err->Message()}});
}

FinishedCounts TransfersFinished(bool upload) {
  const auto& f = finished[upload ? 0 : 1];
  // The two loads are separate, so a transfer finishing in between may show in one count only.
  return {f[0].load(std::memory_order_relaxed), f[1].load(std::memory_order_relaxed)};
}

void TellProgress(const Transfer& transfer) {
  const std::string id = transfer.ID();
  // The direction comes from the object's real type: whatever is not an Upload is told as a
  // download.
  const bool upload = dynamic_cast<const Upload*>(&transfer) != nullptr;
  // Read once, so the value handed to the hub and the "bytes" field agree even while the transfer
  // moves on.
  const int64_t bytes = transfer.TotalProgress();
  // Checked under the hub's lock: the registry marks a transfer removed before its delete is
  // told, so no sample follows the "deleted".
  events::Hub::Process().Progress(id, bytes, [&transfer] { return !transfer.Removed(); },
                                  {{"id", id},
                                   {"direction", Direction(upload)},
                                   {"bytes", bytes},
                                   {"total", transfer.Size()},
                                   {"rate", static_cast<double>(transfer.CurrentSpeed()) / 8}});
}

}  // namespace vusk::transfer
