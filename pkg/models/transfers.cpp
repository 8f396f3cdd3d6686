/*
 * Describes how transfer status, list, summary and delete records look as JSON. TransferStatus is
 * the shared core: the upload, download and paginated records each take it in with Part() and add
 * their own keys beside it, and the list answers then carry those composed records. A key added to
 * the shared table thus shows up in all three at once. Each table feeds one VUSK_MODEL line at the
 * end, while ItemIDs, being a plain list, has no table and gets its rules directly.
 */
#include "pkg/models/transfers.h"

#include "pkg/models/events.h"
#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

// Error is the only key that can be missing, so its presence marks an item that carries an error.
// State is held as plain text, and its permitted names come from the same kStateNames list that
// the whole transfer uses.
constexpr Field kTransferItemFields[] = {
    F<&TransferItem::Error>("error", OptionalRO()),
    F<&TransferItem::ID>("id", AlwaysRO()),
    F<&TransferItem::Kind>("kind", AlwaysRO()),
    F<&TransferItem::PackagePath>("package_path", AlwaysRO()),
    F<&TransferItem::Path>("path", AlwaysRO()),
    F<&TransferItem::Progress>("progress", AlwaysRO()),
    F<&TransferItem::Size>("size", AlwaysRO()),
    F<&TransferItem::State>("state", AlwaysRO().Enum(kStateNames)),
    F<&TransferItem::Verified>("verified", AlwaysRO()),
};

// These 18 keys are merged into three other records, so a new key must not clash with any key of
// theirs. All but error are written even when empty; an unfinished transfer, for example, has end
// as null instead of lacking it.
constexpr Field kTransferStatusFields[] = {
    F<&TransferStatus::ChunkSize>("chunk_size", AlwaysRO()),
    F<&TransferStatus::CurrentSpeed>("current_speed", AlwaysRO()),
    F<&TransferStatus::Description>("description", AlwaysRO()),
    F<&TransferStatus::End>("end", AlwaysRO()),
    F<&TransferStatus::Error>("error", OptionalRO()),
    F<&TransferStatus::FifoRank>("fifo_rank", AlwaysRO()),
    F<&TransferStatus::Items>("items", AlwaysRO()),
    F<&TransferStatus::Name>("name", AlwaysRO()),
    F<&TransferStatus::Priority>("priority", AlwaysRO()),
    F<&TransferStatus::Progress>("progress", AlwaysRO()),
    F<&TransferStatus::Properties>("properties", AlwaysRO()),
    F<&TransferStatus::Size>("size", AlwaysRO()),
    F<&TransferStatus::Source>("source", AlwaysRO()),
    F<&TransferStatus::SourceID>("source_id", AlwaysRO()),
    F<&TransferStatus::Start>("start", AlwaysRO()),
    F<&TransferStatus::State>("state", AlwaysRO().Enum(kStateNames)),
    F<&TransferStatus::TeamspaceID>("teamspace_id", AlwaysRO()),
    F<&TransferStatus::Verified>("verified", AlwaysRO()),
};

// The shared part comes first and is merged, not nested: 18 keys from TransferStatus plus 5 here
// give 23, or 22 when no error is set.
constexpr Field kUploadStatusFields[] = {
    F<&UploadStatus::TransferStatus>("", Part()),
    F<&UploadStatus::OwnerID>("owner_id", AlwaysRO()),
    F<&UploadStatus::PackageID>("package_id", AlwaysRO()),
    F<&UploadStatus::PackageName>("package_name", AlwaysRO()),
    F<&UploadStatus::UploadID>("upload_id", AlwaysRO()),
    F<&UploadStatus::UploadType>("upload_type", AlwaysRO()),
};

constexpr Field kDownloadStatusFields[] = {
    F<&DownloadStatus::TransferStatus>("", Part()),
    F<&DownloadStatus::DownloadID>("download_id", AlwaysRO()),
    F<&DownloadStatus::DownloadType>("download_type", AlwaysRO()),
    F<&DownloadStatus::DstFolder>("dst_folder", AlwaysRO()),
    F<&DownloadStatus::PackageID>("package_id", AlwaysRO()),
    F<&DownloadStatus::PackageName>("package_name", AlwaysRO()),
};

constexpr Field kUploadsRespFields[] = {
    F<&UploadsResp::Uploads>("uploads", AlwaysRO()),
};
constexpr Field kDownloadsRespFields[] = {
    F<&DownloadsResp::Downloads>("downloads", AlwaysRO()),
};

// Carries the keys of both directions, so one list can mix uploads and downloads; transfer_type
// tells which apply. The shared 18 and these 8 make 26 keys, or 25 without an error.
constexpr Field kPaginatedTransferStatusFields[] = {
    F<&PaginatedTransferStatus::TransferStatus>("", Part()),
    F<&PaginatedTransferStatus::PackageID>("package_id", AlwaysRO()),
    F<&PaginatedTransferStatus::PackageName>("package_name", AlwaysRO()),
    F<&PaginatedTransferStatus::TransferID>("transfer_id", AlwaysRO()),
    F<&PaginatedTransferStatus::TransferType>("transfer_type", AlwaysRO()),
    F<&PaginatedTransferStatus::OwnerID>("owner_id", AlwaysRO()),
    F<&PaginatedTransferStatus::UploadType>("upload_type", AlwaysRO()),
    F<&PaginatedTransferStatus::DownloadType>("download_type", AlwaysRO()),
    F<&PaginatedTransferStatus::DstFolder>("dst_folder", AlwaysRO()),
};

// Zeros are written too, so the first page still shows offset as 0.
constexpr Field kPaginationFields[] = {
    F<&PaginatedTransfersRespPagination::Limit>("limit", AlwaysRO()),
    F<&PaginatedTransfersRespPagination::Offset>("offset", AlwaysRO()),
    F<&PaginatedTransfersRespPagination::Total>("total", AlwaysRO()),
};
// Pagination is optional and can be absent, whereas transfers is written even for an empty page.
constexpr Field kPaginatedTransfersRespFields[] = {
    F<&PaginatedTransfersResp::Pagination>("pagination", Settable()),
    F<&PaginatedTransfersResp::Transfers>("transfers", Always()),
};

// Total and TotalSpeed are stored like the other figures and nothing here adds them up, so the
// code that fills the record must keep them in step with the counts.
constexpr Field kTransfersSummaryInfoFields[] = {
    F<&TransfersSummaryInfo::Complete>("complete", AlwaysRO()),
    F<&TransfersSummaryInfo::Error>("error", AlwaysRO()),
    F<&TransfersSummaryInfo::Idle>("idle", AlwaysRO()),
    F<&TransfersSummaryInfo::Paused>("paused", AlwaysRO()),
    F<&TransfersSummaryInfo::Total>("total", AlwaysRO()),
    F<&TransfersSummaryInfo::TotalSpeed>("total_speed", AlwaysRO()),
    F<&TransfersSummaryInfo::Transferring>("transferring", AlwaysRO()),
};
constexpr Field kTransfersSummaryFields[] = {
    F<&TransfersSummary::Downloads>("downloads", Settable()),
    F<&TransfersSummary::Uploads>("uploads", Settable()),
};

// A count of 0 is written as well, so it never shows up as a missing key.
constexpr Field kTransferRefcountFields[] = {
    F<&TransferRefcount::Refcount>("refcount", AlwaysRO()),
};

// RemoveFiles starts as false, so a request that does not mention the key reads as false.
constexpr Field kDeleteDownloadRequestFields[] = {
    F<&DeleteDownloadRequest::ItemIds>("item_ids", Always()),
    F<&DeleteDownloadRequest::RemoveFiles>("remove_files", Optional()),
};

}  // namespace

// The three records built with Part() take .escape_html; a further composed record needs the same
// option to be written like them.
VUSK_MODEL(TransferItem, kTransferItemFields)
VUSK_MODEL(TransferStatus, kTransferStatusFields)
VUSK_MODEL(UploadStatus, kUploadStatusFields, .escape_html = true)
VUSK_MODEL(DownloadStatus, kDownloadStatusFields, .escape_html = true)
VUSK_MODEL(UploadsResp, kUploadsRespFields)
VUSK_MODEL(DownloadsResp, kDownloadsRespFields)
VUSK_MODEL(PaginatedTransferStatus, kPaginatedTransferStatusFields, .escape_html = true)
VUSK_MODEL(PaginatedTransfersRespPagination, kPaginationFields, .inline_schema = true)
VUSK_MODEL(PaginatedTransfersResp, kPaginatedTransfersRespFields)
VUSK_MODEL(TransfersSummaryInfo, kTransfersSummaryInfoFields)
VUSK_MODEL(TransfersSummary, kTransfersSummaryFields)
VUSK_MODEL(TransferRefcount, kTransferRefcountFields)
VUSK_MODEL_CONTAINER(ItemIDs, Always())
VUSK_MODEL(DeleteDownloadRequest, kDeleteDownloadRequestFields)

}  // namespace vusk::models
