// Upload control: pause and resume of all uploads, of one upload or of some of its items,
// priority, and cancellation of one upload, of its items or of all uploads in given states.

#include <fmt/format.h>

#include <algorithm>

#include "engine/transfer/registry.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/uploads.h"

namespace vusk::restapi::handlers {

// Hands over one task per upload in memory and acknowledges without collecting their results. A
// failed pause appears only in the debug log, so success here means that the request was accepted,
// not that every upload has paused. Uploads that exist only in the store are not visited.
ResponderPtr UploadHandlers::PauseUploadsHandler(operations::PauseUploadsParams, PrincipalRef) {
  logger_->Debug("PauseUploadsHandler request received");
  for (const auto& u : uploads_->GetInMemoryUploads()) {
    // The task captures the service, the logger and the id by value, because it may run after this
    // loop and the handler have ended. Capturing u or this by reference would leave it dangling.
    GoOrWarn(uploads_->Tasks(), *logger_, fmt::format("pause upload {}", u->ID()),
             [svc = uploads_, logger = logger_, id = u->ID()] {
               if (auto err = svc->PauseUpload(id, false)) {
                 logger->Debugf("failed to pause upload {}: {}", id, err->Message());
               }
             });
  }
  return Acknowledge();
}

// Works from two sources: live uploads, whose state is checked here, and ids that the service has
// already picked out as paused in the store. As with the bulk pause, failures are only logged and
// the answer is an acknowledgement.
ResponderPtr UploadHandlers::ResumeUploadsHandler(operations::ResumeUploadsParams, PrincipalRef) {
  logger_->Debug("ResumeUploadsHandler request received");
  // The stored ones are found by their state: only the paused are read.
  auto [live, pausedIDs] = uploads_->UploadsToResume();
  // This outer lambda may capture by reference since it is called only inside the handler. The
  // task it creates outlives that scope, so it takes its own copies.
  auto resume = [&](const std::string& transferID) {
    GoOrWarn(uploads_->Tasks(), *logger_, fmt::format("resume upload {}", transferID),
             [svc = uploads_, logger = logger_, id = transferID] {
               if (auto err = svc->StartUpload(id)) {
                 logger->Debugf("failed to resume upload {}: {}", id, err->Message());
               }
             });
  };
  for (const auto& u : live) {
    // The check only selects candidates. The state may change before the task runs, and
    // StartUpload then deals with the state it finds.
    if (transfer::LockedState(*u) == transfer::State::kPaused) resume(u->ID());
  }
  for (const auto& id : pausedIDs) resume(id);
  return Acknowledge();
}

// Common path for pausing, resuming and cancelling single items. The upload is looked up first, so
// an unknown id gives one 400 answer before act is called for any item, and the reference taken
// here lasts until eachItem has returned.
ResponderPtr UploadHandlers::eachUploadItem(const std::string& uploadID,
                                            const std::vector<std::string>& itemIDs, std::string_view verb,
                                            const std::function<errors::ErrorPtr(const std::string&)>& act) {
  auto [upload, err] = uploads_->GetUpload(uploadID);
  if (err) return Fail(400, NotFoundAs(err, "upload", uploadID));
  return eachItem(*upload, "upload", itemIDs, verb, act);
}

ResponderPtr UploadHandlers::PauseUploadHandler(operations::PauseUploadParams params, PrincipalRef) {
  logger_->Debugf("PauseUploadHandler ({}) request received", params.UploadID);
  const std::string& id = params.UploadID;
  // The presence of the list decides, not its length: an empty list still takes the item path and
  // does not fall back to pausing the whole upload.
  if (params.ItemIDs) {
    return eachUploadItem(id, *params.ItemIDs, "pause",
                          [&](const std::string& item) { return uploads_->PauseUploadItem(id, item); });
  }
  if (auto err = uploads_->PauseUpload(id, true)) return Fail(400, NotFoundAs(err, "upload", id));
  return Acknowledge();
}

ResponderPtr UploadHandlers::ResumeUploadHandler(operations::ResumeUploadParams params, PrincipalRef) {
  logger_->Debugf("ResumeUploadHandler ({}) request received", params.UploadID);
  const std::string& id = params.UploadID;
  if (params.ItemIDs) {
    return eachUploadItem(id, *params.ItemIDs, "resume",
                          [&](const std::string& item) { return uploads_->ResumeUploadItem(id, item); });
  }
  // Resuming a whole upload is the same call that starts a new one. Items go through
  // ResumeUploadItem instead.
  if (auto err = uploads_->StartUpload(id)) return Fail(400, NotFoundAs(err, "upload", id));
  return Acknowledge();
}

ResponderPtr UploadHandlers::SetUploadPriorityHandler(operations::SetUploadPriorityParams params,
                                                      PrincipalRef) {
  logger_->Debugf("SetUploadPriorityHandler ({}, prio: {{{}}}) request received", params.UploadID,
                  params.Priority.Priority);
  // Every failure is a 500 here, an unknown id included, whereas pause, resume and delete answer
  // 400 for that.
  if (auto err = uploads_->SetUploadPriority(params.UploadID, params.Priority.Priority)) {
    return Fail(500, NotFoundAs(err, "upload", params.UploadID));
  }
  return Acknowledge();
}

ResponderPtr UploadHandlers::DeleteUploadHandler(operations::DeleteUploadParams params, PrincipalRef) {
  logger_->Debugf("DeleteUploadHandler ({}) request received", params.UploadID);
  std::optional<std::vector<std::string>> itemIDs;
  // Two parameters can name items: ItemIds as comma-separated text and ItemIDs as a list. When
  // both are sent the text wins and the list is ignored; when neither is sent, itemIDs stays unset
  // and the whole upload is cancelled.
  if (params.ItemIds) {
    itemIDs = SplitCommas(*params.ItemIds);
  } else if (params.ItemIDs) {
    itemIDs = *params.ItemIDs;
  }
  const base::Context& ctx = requestContext(params.HTTPRequest);
  const std::string& id = params.UploadID;
  // This comes before any look-up, so an empty list is refused even when the upload id is unknown.
  // Pause and resume have no such refusal.
  if (itemIDs && itemIDs->empty()) {
    // Acting on none of the items would answer success and delete nothing.
    return Fail(400, errors::kCodeInvalidParameter,
                "the list of items to delete is empty: name the items, or send no list to delete the upload");
  }
  if (itemIDs) {
    return eachUploadItem(id, *itemIDs, "cancel",
                          [&](const std::string& item) { return uploads_->CancelUploadItem(ctx, id, item); });
  }
  if (auto err = uploads_->CancelUpload(ctx, id)) return Fail(400, NotFoundAs(err, "upload", id));
  return Acknowledge();
}

// Cancels in two passes over the same set of states: first the uploads in memory, one by one, then
// the stored ones with a single call.
ResponderPtr UploadHandlers::DeleteUploadsHandler(operations::DeleteUploadsParams params, PrincipalRef) {
  logger_->Debugf("DeleteUploadsHandler ({}) request received", params.States.value_or(""));
  std::vector<transfer::State> states;
  states.reserve(kTransferStateWords.size());
  // Without a states parameter the request covers every state in the table. A parameter replaces
  // that set, and one bad word refuses the request before anything has been cancelled.
  for (const auto& w : kTransferStateWords) states.push_back(w.state);
  if (params.States) {
    auto [parsed, bad] = ParseStateWords(*params.States, kTransferStateWords);
    if (bad) return Fail(400, errors::kCodeInvalidState, "invalid upload state: " + *bad);
    states = std::move(parsed);
  }
  auto in = [&](transfer::State s) { return std::find(states.begin(), states.end(), s) != states.end(); };
  const base::Context& ctx = requestContext(params.HTTPRequest);
  {
    for (const auto& u : uploads_->GetInMemoryUploads()) {
      if (!in(transfer::LockedState(*u))) continue;
      // One upload's failure stops neither the others nor the answer.
      if (auto err = uploads_->CancelUpload(ctx, u->ID())) {
        logger_->Debugf("failed to cancel upload {}: {}", u->ID(), err->Message());
      }
    }
  }
  std::vector<transfer::State> stored;
  for (auto s : states) {
    // Builds the list for the store: each state once, and transferring left out. For
    // paused,transferring,paused this gives just paused; for transferring alone it gives an empty
    // list, which is still passed on.
    if (s != transfer::State::kTransferring && std::find(stored.begin(), stored.end(), s) == stored.end()) {
      stored.push_back(s);
    }
  }
  // Unlike a failure in the loop above, a failure here is answered with 500. The uploads in memory
  // have been gone through by then, so a 500 does not mean that nothing was cancelled.
  if (auto err = uploads_->CancelStorageUploads(stored)) return Fail(500, err);
  return Acknowledge();
}

}  // namespace vusk::restapi::handlers
