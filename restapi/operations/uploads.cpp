/*
 * Declares the upload routes as data: first tables that bind parts of a request to fields of the
 * structs in uploads.h, then operations that join a table to a method, a path, an answer type and
 * limits. Body, Query or Path says which part of the request feeds the field. VuskAPI uses method
 * and path for its router and handler cache, while ServeHead copies max_body and disk into its
 * Admission. Several paths differ only by an id segment, so these routes lean on the router's
 * preference for fixed segments and its refusal of dropped ids.
 */
#include "restapi/operations/uploads.h"

#include "restapi/operations/transfers.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// The body is bound to an optional, so code that uses CreateUploadData has to test it first. There
// is no path row, as the path is /uploads without an id.
constexpr Param kCreateTeamUploadParams[] = {
    Body<&CreateTeamUploadParams::CreateUploadData>("createUploadData"),
};

// The words come from kTransferStates, which includes idle; kDownloadStates, meant for deleting
// downloads, does not, so the two arrays are not interchangeable. DELETE /uploads/ with an empty
// id would clean to this operation's path, and the router refuses it because /uploads/{upload_id}
// also takes DELETE.
constexpr Param kDeleteUploadsParams[] = {
    Query<&DeleteUploadsParams::States>("states").OneOf(kTransferStates, true),
};

// The string has to match {upload_id} in the path, since the router names a captured value after
// the text between the braces.
constexpr Param kGetUploadStatusParams[] = {
    Path<&GetUploadStatusParams::UploadID>("upload_id"),
};

// POST /uploads/{upload_id} has the same length as POST /uploads/pause and /uploads/resume. The
// router prefers the fixed word, so an upload whose id was "pause" could not be reached through
// this operation.
constexpr Param kAddFilesToUploadParams[] = {
    Body<&AddFilesToUploadParams::AddUploadData>("addUploadData"),
    Path<&AddFilesToUploadParams::UploadID>("upload_id"),
};

// Item ids have two ways in, a JSON body and the item_ids query value, bound to the fields ItemIDs
// and ItemIds, which differ only in case. Both are optional, and code that reads only one misses
// the ids sent the other way.
constexpr Param kDeleteUploadParams[] = {
    Body<&DeleteUploadParams::ItemIDs>("itemIDs"),
    Query<&DeleteUploadParams::ItemIds>("item_ids"),
    Path<&DeleteUploadParams::UploadID>("upload_id"),
};

// The body row passes true and binds to a plain field, where the optional bodies in these tables
// pass no second argument. FifoRank therefore cannot show by itself that a body was absent.
constexpr Param kSetUploadFifoRankParams[] = {
    Body<&SetUploadFifoRankParams::FifoRank>("fifo_rank", true),
    Path<&SetUploadFifoRankParams::UploadID>("upload_id"),
};

// Only the upload's id is bound, with no item list, so the inputs always name a whole upload.
constexpr Param kFinalizeUploadParams[] = {
    Path<&FinalizeUploadParams::UploadID>("upload_id"),
};

// The path /uploads/u1/items/i2 yields upload_id u1 and item_id i2. The router stores captures as
// pairs of name and value, so the rows need not follow the order of the path.
constexpr Param kGetUploadItemStatusParams[] = {
    Path<&GetUploadItemStatusParams::ItemID>("item_id"),
    Path<&GetUploadItemStatusParams::UploadID>("upload_id"),
};

// The upload is named in the path and the link's settings come in the body. The operation caps its
// body at kRecordBody, where the routes that take files or item lists use kListBody.
constexpr Param kCreateUploadLinkParams[] = {
    Body<&CreateUploadLinkParams::CreateLinkData>("createLinkData"),
    Path<&CreateUploadLinkParams::UploadID>("upload_id"),
};

// An unset ItemIDs differs from a body with an empty list. The operation serves both a whole
// upload and some of its items, so code behind it has to keep those cases apart.
constexpr Param kPauseUploadParams[] = {
    Body<&PauseUploadParams::ItemIDs>("itemIDs"),
    Path<&PauseUploadParams::UploadID>("upload_id"),
};

// Follows the pattern of the FIFO rank: true on the body row and a plain field in the struct. Both
// operations also set disk, which the pause and resume operations do not.
constexpr Param kSetUploadPriorityParams[] = {
    Body<&SetUploadPriorityParams::Priority>("priority", true),
    Path<&SetUploadPriorityParams::UploadID>("upload_id"),
};

// With the id missing, POST /uploads//resume would clean to /uploads/resume and resume every
// paused upload. DropsAnID in the router refuses such a path because this route expects an id in
// the gap.
constexpr Param kResumeUploadParams[] = {
    Body<&ResumeUploadParams::ItemIDs>("itemIDs"),
    Path<&ResumeUploadParams::UploadID>("upload_id"),
};

// The path /link has no id segment, so all three values come from the query string. Only Password
// is optional in the struct. The operation declares a processed answer beside ok with the same
// LinkInfo type, so the payload type alone does not tell the two apart.
constexpr Param kGetUploadLinkParams[] = {
    Query<&GetUploadLinkParams::ID>("id"),
    Query<&GetUploadLinkParams::Password>("password"),
    Query<&GetUploadLinkParams::Secret>("secret"),
};

}  // namespace

// GET, POST and DELETE share /uploads and are kept apart by the router's separate list for each
// method. The order of the entries in this block does not decide routing: VuskAPI registers
// operations in the order of Operations(), and a fixed segment beats an id wherever it stands in
// the list.
VUSK_OPERATION(GetUploads, {.id = "getUploads",
                            .method = "GET",
                            .path = "/uploads",
                            .tag = "uploads",
                            .summary = "List the uploads",
                            .ok = Ref<models::UploadsResp>(),
                            .disk = true})
VUSK_OPERATION(CreateTeamUpload, {.id = "createTeamUpload",
                                  .method = "POST",
                                  .path = "/uploads",
                                  .tag = "uploads",
                                  .summary = "Start an upload to a team",
                                  .params = kCreateTeamUploadParams,
                                  .ok = Ref<models::CreateUploadResp>(),
                                  .consumes_json = true,
                                  .max_body = kListBody})
VUSK_OPERATION(DeleteUploads, {.id = "deleteUploads",
                               .method = "DELETE",
                               .path = "/uploads",
                               .tag = "uploads",
                               .summary = "Delete the uploads in the given states",
                               .params = kDeleteUploadsParams,
                               .ok = Ref<models::OK>()})
VUSK_OPERATION(PauseUploads, {.id = "pauseUploads",
                              .method = "POST",
                              .path = "/uploads/pause",
                              .tag = "uploads",
                              .summary = "Pause every upload",
                              .ok = Ref<models::OK>()})
VUSK_OPERATION(ResumeUploads, {.id = "resumeUploads",
                               .method = "POST",
                               .path = "/uploads/resume",
                               .tag = "uploads",
                               .summary = "Resume every paused upload",
                               .ok = Ref<models::OK>()})
VUSK_OPERATION(GetUploadStatus, {.id = "getUploadStatus",
                                 .method = "GET",
                                 .path = "/uploads/{upload_id}",
                                 .tag = "uploads",
                                 .summary = "Status of one upload",
                                 .params = kGetUploadStatusParams,
                                 .ok = Ref<models::UploadStatus>(),
                                 .disk = true})
VUSK_OPERATION(AddFilesToUpload, {.id = "addFilesToUpload",
                                  .method = "POST",
                                  .path = "/uploads/{upload_id}",
                                  .tag = "uploads",
                                  .summary = "Add files to an upload",
                                  .params = kAddFilesToUploadParams,
                                  .ok = Ref<models::OK>(),
                                  .consumes_json = true,
                                  .max_body = kListBody})
VUSK_OPERATION(DeleteUpload, {.id = "deleteUpload",
                              .method = "DELETE",
                              .path = "/uploads/{upload_id}",
                              .tag = "uploads",
                              .summary = "Delete an upload or some of its items",
                              .params = kDeleteUploadParams,
                              .ok = Ref<models::OK>(),
                              .consumes_json = true,
                              .max_body = kListBody})
VUSK_OPERATION(SetUploadFifoRank, {.id = "setUploadFifoRank",
                                   .method = "POST",
                                   .path = "/uploads/{upload_id}/fifo_rank",
                                   .tag = "uploads",
                                   .summary = "Move an upload in the FIFO queue",
                                   .params = kSetUploadFifoRankParams,
                                   .ok = Ref<models::OK>(),
                                   .consumes_json = true,
                                   .disk = true})
VUSK_OPERATION(FinalizeUpload, {.id = "finalizeUpload",
                                .method = "POST",
                                .path = "/uploads/{upload_id}/finalize",
                                .tag = "uploads",
                                .summary = "Finish an upload and seal its package",
                                .params = kFinalizeUploadParams,
                                .ok = Ref<models::OK>(),
                                .consumes_json = true})
VUSK_OPERATION(GetUploadItemStatus, {.id = "getUploadItemStatus",
                                     .method = "GET",
                                     .path = "/uploads/{upload_id}/items/{item_id}",
                                     .tag = "uploads",
                                     .summary = "Status of one item of an upload",
                                     .params = kGetUploadItemStatusParams,
                                     .ok = Ref<models::TransferItem>(),
                                     .disk = true})
VUSK_OPERATION(CreateUploadLink, {.id = "createUploadLink",
                                  .method = "POST",
                                  .path = "/uploads/{upload_id}/link",
                                  .tag = "uploads",
                                  .summary = "Create a share link for an upload's package",
                                  .params = kCreateUploadLinkParams,
                                  .ok = Ref<models::LinkInfo>(),
                                  .consumes_json = true,
                                  .max_body = kRecordBody})
VUSK_OPERATION(PauseUpload, {.id = "pauseUpload",
                             .method = "POST",
                             .path = "/uploads/{upload_id}/pause",
                             .tag = "uploads",
                             .summary = "Pause an upload or some of its items",
                             .params = kPauseUploadParams,
                             .ok = Ref<models::OK>(),
                             .consumes_json = true,
                             .max_body = kListBody})
VUSK_OPERATION(SetUploadPriority, {.id = "setUploadPriority",
                                   .method = "POST",
                                   .path = "/uploads/{upload_id}/priority",
                                   .tag = "uploads",
                                   .summary = "Change the priority of an upload",
                                   .params = kSetUploadPriorityParams,
                                   .ok = Ref<models::OK>(),
                                   .consumes_json = true,
                                   .disk = true})
VUSK_OPERATION(ResumeUpload, {.id = "resumeUpload",
                              .method = "POST",
                              .path = "/uploads/{upload_id}/resume",
                              .tag = "uploads",
                              .summary = "Resume an upload or some of its items",
                              .params = kResumeUploadParams,
                              .ok = Ref<models::OK>(),
                              .consumes_json = true,
                              .max_body = kListBody})
VUSK_OPERATION(GetUploadLink, {.id = "getUploadLink",
                               .method = "GET",
                               .path = "/link",
                               .tag = "uploads",
                               .summary = "Read a share link",
                               .params = kGetUploadLinkParams,
                               .ok = Ref<models::LinkInfo>(),
                               .processed = Ref<models::LinkInfo>()})

}  // namespace vusk::restapi::operations
