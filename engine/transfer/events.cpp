#include "engine/transfer/events.h"

#include "engine/transfer/upload.h"
#include "pkg/events/hub.h"

namespace vusk::transfer {

namespace {

std::string_view Direction(bool upload) { return upload ? "upload" : "download"; }

}  // namespace

void TellTransferState(bool upload, const std::string& id, std::string_view state,
                       const errors::ErrorPtr& err) {
  auto& hub = events::Hub::Process();
  if (err) {
    hub.Publish("transfer", {{"id", id},
                             {"direction", Direction(upload)},
                             {"state", std::string_view("error")},
                             {"code", err->Code()},
                             {"message", err->Message()}});
  } else {
    hub.Publish("transfer", {{"id", id}, {"direction", Direction(upload)}, {"state", state}});
  }
  if (state != String(State::kTransferring) && state != String(State::kPaused)) hub.Forget(id);
}

void TellItemState(const std::string& itemID, std::string_view state, const errors::ErrorPtr& err) {
  if (err) {
    events::Hub::Process().Publish("item", {{"id", itemID},
                                            {"state", std::string_view("error")},
                                            {"code", err->Code()},
                                            {"message", err->Message()}});
  } else {
    events::Hub::Process().Publish("item", {{"id", itemID}, {"state", state}});
  }
}

void TellProgress(const Transfer& transfer) {
  const std::string id = transfer.ID();
  const bool upload = dynamic_cast<const Upload*>(&transfer) != nullptr;
  events::Hub::Process().Progress(id, {{"id", id},
                                       {"direction", Direction(upload)},
                                       {"bytes", transfer.TotalProgress()},
                                       {"rate", static_cast<double>(transfer.CurrentSpeed()) / 8}});
}

}  // namespace vusk::transfer
