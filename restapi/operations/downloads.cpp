/*
 * Describes the HTTP routes under /downloads as constant data: parameter tables first, then the
 * rows that refer to them and tie each route to its handler slot in VuskAPI. When a request
 * matches a row, the binder fills that operation's parameter record through the table, and the
 * handler gets the record only if binding succeeded. The rows hold spans into the tables and the
 * routes hold references to the rows, so both live at namespace scope and must outlast the routes.
 */
#include "restapi/operations/downloads.h"

#include "restapi/operations/transfers.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// The body is left at required = false, so its absence is not a required failure, and the handler
// must be ready for a record whose CreateDownloadData was never set.
constexpr Param kCreateDownloadParams[] = {
    Body<&CreateDownloadParams::CreateDownloadData>("createDownloadData"),
};

// The second argument of OneOf marks the value as a comma-separated list, so it is each piece, not
// the whole text, that is one of kDownloadStates. Whether the parameter may be left out follows
// from the type of States: std::string would make it required, std::optional would not.
constexpr Param kDeleteDownloadsParams[] = {
    Query<&DeleteDownloadsParams::States>("states").OneOf(kDownloadStates, true),
};

// The name must match the braces in the row's path, here {download_id}. Path compiles only for a
// std::string member, so the handler receives the id as text.
constexpr Param kGetDownloadStatusParams[] = {
    Path<&GetDownloadStatusParams::DownloadID>("download_id"),
};

// Items can be named in the body or in the item_ids query value; the table doesn't make them
// exclusive, so the handler has to settle a request that carries both. The body comes first
// because of the byte order of the names: deleteDownloadRequest sorts before download_id, as e is
// below o.
constexpr Param kDeleteDownloadParams[] = {
    Body<&DeleteDownloadParams::DeleteDownloadRequest>("deleteDownloadRequest"),
    Path<&DeleteDownloadParams::DownloadID>("download_id"),
    Query<&DeleteDownloadParams::ItemIds>("item_ids"),
    Query<&DeleteDownloadParams::RemoveFiles>("remove_files"),
};

// This body is a single setting, so its row keeps the default limit of 64 << 10, which is 65,536
// bytes.
constexpr Param kSetDownloadFifoRankParams[] = {
    Path<&SetDownloadFifoRankParams::DownloadID>("download_id"),
    Body<&SetDownloadFifoRankParams::FifoRank>("fifo_rank"),
};

constexpr Param kGetDownloadItemStatusParams[] = {
    Path<&GetDownloadItemStatusParams::DownloadID>("download_id"),
    Path<&GetDownloadItemStatusParams::ItemID>("item_id"),
};

// The body is optional, but one that is sent must hold JSON: blank text is reported as a parse
// failure, not taken as an absent list.
constexpr Param kPauseDownloadParams[] = {
    Path<&PauseDownloadParams::DownloadID>("download_id"),
    Body<&PauseDownloadParams::ItemIDs>("itemIDs"),
};

constexpr Param kSetDownloadPriorityParams[] = {
    Path<&SetDownloadPriorityParams::DownloadID>("download_id"),
    Body<&SetDownloadPriorityParams::Priority>("priority"),
};

// Has the same names as the pause table but can't share it: each entry's access function casts to
// its own record type, so the pause entries would write into the wrong record.
constexpr Param kResumeDownloadParams[] = {
    Path<&ResumeDownloadParams::DownloadID>("download_id"),
    Body<&ResumeDownloadParams::ItemIDs>("itemIDs"),
};

}  // namespace

// The initialisers must follow the member order of Operation, so .disk comes after .max_body. The
// reads and the rank and priority changes set .disk, as they wait only on this machine; the other
// rows set neither .disk nor .local and are treated as ones that may wait on the network. Rows
// whose body can carry a long list raise the limit to kListBody, 256 << 20 or 268,435,456 bytes.
// POST /downloads/pause doesn't clash with /downloads/{download_id}, which is declared only for
// GET and DELETE.
VUSK_OPERATION(GetDownloads, {.id = "getDownloads",
                              .method = "GET",
                              .path = "/downloads",
                              .tag = "downloads",
                              .summary = "List the downloads",
                              .ok = Ref<models::DownloadsResp>(),
                              .disk = true})
VUSK_OPERATION(CreateDownload, {.id = "createDownload",
                                .method = "POST",
                                .path = "/downloads",
                                .tag = "downloads",
                                .summary = "Start a download from a share link",
                                .params = kCreateDownloadParams,
                                .ok = Ref<models::CreateDownloadResp>(),
                                .processed = Ref<models::PartialPackageInfo>(),
                                .forbidden = Ref<models::CreateDownloadMalwareFailureResp>(),
                                .consumes_json = true,
                                .max_body = kListBody})
VUSK_OPERATION(DeleteDownloads, {.id = "deleteDownloads",
                                 .method = "DELETE",
                                 .path = "/downloads",
                                 .tag = "downloads",
                                 .summary = "Delete the downloads in the given states",
                                 .params = kDeleteDownloadsParams,
                                 .ok = Ref<models::OK>()})
VUSK_OPERATION(PauseDownloads, {.id = "pauseDownloads",
                                .method = "POST",
                                .path = "/downloads/pause",
                                .tag = "downloads",
                                .summary = "Pause every download",
                                .ok = Ref<models::OK>()})
VUSK_OPERATION(ResumeDownloads, {.id = "resumeDownloads",
                                 .method = "POST",
                                 .path = "/downloads/resume",
                                 .tag = "downloads",
                                 .summary = "Resume every paused download",
                                 .ok = Ref<models::OK>()})
VUSK_OPERATION(GetDownloadStatus, {.id = "getDownloadStatus",
                                   .method = "GET",
                                   .path = "/downloads/{download_id}",
                                   .tag = "downloads",
                                   .summary = "Status of one download",
                                   .params = kGetDownloadStatusParams,
                                   .ok = Ref<models::DownloadStatus>(),
                                   .disk = true})
VUSK_OPERATION(DeleteDownload, {.id = "deleteDownload",
                                .method = "DELETE",
                                .path = "/downloads/{download_id}",
                                .tag = "downloads",
                                .summary = "Delete a download or some of its items",
                                .params = kDeleteDownloadParams,
                                .ok = Ref<models::OK>(),
                                .consumes_json = true,
                                .max_body = kListBody})
VUSK_OPERATION(SetDownloadFifoRank, {.id = "setDownloadFifoRank",
                                     .method = "POST",
                                     .path = "/downloads/{download_id}/fifo_rank",
                                     .tag = "downloads",
                                     .summary = "Move a download in the FIFO queue",
                                     .params = kSetDownloadFifoRankParams,
                                     .ok = Ref<models::OK>(),
                                     .consumes_json = true,
                                     .disk = true})
VUSK_OPERATION(GetDownloadItemStatus, {.id = "getDownloadItemStatus",
                                       .method = "GET",
                                       .path = "/downloads/{download_id}/items/{item_id}",
                                       .tag = "downloads",
                                       .summary = "Status of one item of a download",
                                       .params = kGetDownloadItemStatusParams,
                                       .ok = Ref<models::TransferItem>(),
                                       .disk = true})
VUSK_OPERATION(PauseDownload, {.id = "pauseDownload",
                               .method = "POST",
                               .path = "/downloads/{download_id}/pause",
                               .tag = "downloads",
                               .summary = "Pause a download or some of its items",
                               .params = kPauseDownloadParams,
                               .ok = Ref<models::OK>(),
                               .consumes_json = true,
                               .max_body = kListBody})
VUSK_OPERATION(SetDownloadPriority, {.id = "setDownloadPriority",
                                     .method = "POST",
                                     .path = "/downloads/{download_id}/priority",
                                     .tag = "downloads",
                                     .summary = "Change the priority of a download",
                                     .params = kSetDownloadPriorityParams,
                                     .ok = Ref<models::OK>(),
                                     .consumes_json = true,
                                     .disk = true})
VUSK_OPERATION(ResumeDownload, {.id = "resumeDownload",
                                .method = "POST",
                                .path = "/downloads/{download_id}/resume",
                                .tag = "downloads",
                                .summary = "Resume a download or some of its items",
                                .params = kResumeDownloadParams,
                                .ok = Ref<models::OK>(),
                                .consumes_json = true,
                                .max_body = kListBody})

}  // namespace vusk::restapi::operations
