// Upload control and status: the list, one upload's status and one item's status.

#include "service/uploads.h"

#include <algorithm>

#include "engine/transfer/item.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"

namespace vusk::restapi::handlers {

using operations::Make;

// Merges the uploads in memory with those known only from the store into one list of plain status
// records.
ResponderPtr UploadHandlers::GetUploadsHandler(operations::GetUploadsParams, PrincipalRef) {
  std::vector<std::optional<models::UploadStatus>> list;
  {
    // The inner block lets go of the live and stored uploads as soon as their statuses are built,
    // before the sorting and the answer.
    auto [live, stored] = uploads_->GetUploads();
    list.reserve(live.size() + stored.size());
    for (const auto& u : live) list.emplace_back(UploadStatusOf(*u, false));
    for (const auto& u : stored) list.emplace_back(UploadStatusOf(*u, false));
  }

  // Every element was filled above, so dereferencing the optionals is valid. Sorting by id gives a
  // steady order whichever source an upload came from. The comparison is by text, so "u-10" comes
  // before "u-2".
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->UploadID < b->UploadID; });
  auto r = Make<operations::GetUploadsOK>();
  r->Payload = models::UploadsResp{.Uploads = std::move(list)};
  return r;
}

ResponderPtr UploadHandlers::GetUploadStatusHandler(const operations::GetUploadStatusParams& params,
                                                    PrincipalRef) {
  auto [upload, err] = uploads_->GetUpload(params.UploadID);
  // The look-up's error is reworded to name the upload, giving for example "upload u-none not
  // found", while its code is kept.
  if (err) return Fail(400, NotFoundAs(err, "upload", params.UploadID));
  auto r = Make<operations::GetUploadStatusOK>();
  r->Payload = UploadStatusOf(*upload, true);
  return r;
}

ResponderPtr UploadHandlers::GetUploadItemStatusHandler(const operations::GetUploadItemStatusParams& params,
                                                        PrincipalRef) {
  auto [upload, err] = uploads_->GetUpload(params.UploadID);
  if (err) return Fail(400, NotFoundAs(err, "upload", params.UploadID));
  // The upload's state lock stays held while the item is read; it ends before the reference.
  transfer::StateGuard guard = upload->GuardState();
  auto [item, itemErr] = upload->Item(params.ItemID);
  // Whatever the item look-up reports, the caller receives the one fixed not-found error.
  if (itemErr) return Fail(400, errors::ErrUploadItemNotFound);
  auto r = Make<operations::GetUploadItemStatusOK>();
  r->Payload = TransferItemOf(*item);
  return r;
}

}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {

// Passes the rank on without looking the upload up, so an unknown id is acknowledged as well.
ResponderPtr UploadHandlers::SetUploadFifoRankHandler(operations::SetUploadFifoRankParams params,
                                                      PrincipalRef) {
  logger_->Debugf("SetUploadFIFORankHandler ({}, rank: {{{}}}) request received", params.UploadID,
                  params.FifoRank.FifoRank);
  // The ranking queue may be full; a stopping agent must not hold the request for it.
  auto err = WaitBounded(uploads_->Tasks(), uploads_->Context(),
                         [svc = uploads_, id = params.UploadID, rank = params.FifoRank.FifoRank] {
                           // The task owns copies of the service pointer, the id and the rank, so
                           // it stays valid if the bounded wait ends before it does.
                           svc->SetUploadFIFORank(id, rank);
                         });
  // This error comes from the wait alone. The ranking call returns nothing here, so a 200 does not
  // confirm that the rank took effect.
  if (err) return Fail(500, err);
  return Acknowledge();
}

// The upload is fetched first and stays referenced while it is finalized. An unknown id is a 400,
// whereas a refusal from FinalizeUpload brings its own status, which is passed on unchanged.
ResponderPtr UploadHandlers::FinalizeUploadHandler(operations::FinalizeUploadParams params, PrincipalRef) {
  logger_->Debugf("FinalizeUploadHandler ({}) request received", params.UploadID);
  auto [upload, err] = uploads_->GetUpload(params.UploadID);
  if (err) return Fail(400, NotFoundAs(err, "upload", params.UploadID));
  if (auto refusal = uploads_->FinalizeUpload(requestContext(params.HTTPRequest), upload)) {
    logger_->Errorf("failed to finalize upload {}: {}", params.UploadID, refusal.err->Message());
    return Fail(refusal);
  }
  return Acknowledge();
}

}  // namespace vusk::restapi::handlers
