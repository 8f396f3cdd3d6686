// The transfer list: one page of uploads and downloads together, reference counts and the
// per-state summary. These only read, so none writes a receipt line.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "engine/transfer/download.h"
#include "engine/transfer/item.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/listing.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// Ties the word a caller may send as sort_field to the column name that goes into the query. Both
// views point at string literals, so copies of a SortKey stay valid for the life of the program.
struct SortKey {
  std::string_view key;
  std::string_view column;
};

// In ascending byte order of the keys: the refusal lists them in this order.
constexpr std::array<SortKey, 23> kSortKeys = {{
    {"description", "Description"},
    {"download_type", "DownloadType"},
    {"dst_folder", "DstFolder"},
    {"end", "End"},
    {"error_code", "ErrorCode"},
    {"error_text", "ErrorText"},
    {"fifo_rank", "FIFORank"},
    {"name", "Name"},
    {"owner_id", "OwnerID"},
    {"package_id", "PackageID"},
    {"package_name", "PackageName"},
    {"priority", "Priority"},
    {"progress", "Progress"},
    {"size", "Size"},
    {"source", "Source"},
    {"source_id", "SourceID"},
    {"start", "Start"},
    {"state", "State"},
    {"teamspace_id", "TeamspaceID"},
    {"transfer_id", "TransferID"},
    {"transfer_type", "TransferType"},
    {"upload_type", "UploadType"},
    {"verified", "Verified"},
}};

// The build stops here when the table and the operation's own field list part ways, so a sort key
// is added, renamed or removed in both places together. The next assertion holds the state words
// to the same rule.
static_assert(SameWords(kSortKeys, operations::kSortFields, [](const SortKey& k) { return k.key; }));
static_assert(SameWords(kTransferStateWords, operations::kTransferStates,
                        [](const StateWord& w) { return w.word; }));

// Joins the keys with spaces inside brackets, giving "[description download_type ... verified]"
// for the refusal text. The opening bracket is already in the string, so a size above 1 means that
// a key has been written and a space is due; the first key gets none.
std::string SortKeyList() {
  std::string out = "[";
  for (const auto& k : kSortKeys) {
    if (out.size() > 1) out += ' ';
    out += k.key;
  }
  return out + "]";
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7F. "NAME" becomes "name".
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Items in the transfer's own order; a download's without their kind.
models::RecordList<models::TransferItem> ItemsInOrder(transfer::TransferRecord& t, bool withKind) {
  std::vector<std::optional<models::TransferItem>> list;
  for (const auto& item : t.Items()) list.emplace_back(TransferItemOf(*item, withKind));
  return list;
}

// Turns either kind of transfer into the one record shape that the page uses. The concrete type
// picks the branch, and the fields that belong to the other direction stay empty: an upload has no
// download type or destination folder, a download has no owner or upload type.
models::PaginatedTransferStatus EntryOf(const transfer::TransferPtr& t) {
  if (auto* upload = dynamic_cast<transfer::Upload*>(t.get())) {
    models::UploadStatus s = UploadStatusOf(*upload, false);
    // Items assigned here replace whatever the status call left in that field. Uploads ask for the
    // item kind, downloads do not.
    s.TransferStatus.Items = ItemsInOrder(*upload, true);
    return {.TransferStatus = std::move(s.TransferStatus),
            .PackageID = std::move(s.PackageID),
            .PackageName = std::move(s.PackageName),
            .TransferID = std::move(s.UploadID),
            .TransferType = "upload",
            .OwnerID = std::move(s.OwnerID),
            .UploadType = std::move(s.UploadType),
            .DownloadType = {},
            .DstFolder = {}};
  }
  auto* download = dynamic_cast<transfer::Download*>(t.get());
  // A transfer that is neither kind, or a null pointer, still yields a default entry. The caller
  // appends one entry per transfer, so the page keeps its length and order.
  if (!download) return {};
  models::DownloadStatus s = DownloadStatusOf(*download, false);
  s.TransferStatus.Items = ItemsInOrder(*download, false);
  return {.TransferStatus = std::move(s.TransferStatus),
          .PackageID = std::move(s.PackageID),
          .PackageName = std::move(s.PackageName),
          .TransferID = std::move(s.DownloadID),
          .TransferType = "download",
          .OwnerID = {},
          .UploadType = {},
          .DownloadType = std::move(s.DownloadType),
          .DstFolder = std::move(s.DstFolder)};
}

}  // namespace

// Checks run in a fixed order: states, transfer type, offset, limit, sort field. The first failure
// answers alone, so offset=-1&limit=-1 reports only the offset, and the listing is not asked until
// all of them pass. A new check needs a deliberate place in this order, because the tests pin it.
ResponderPtr TransferListHandlers::GetTransfersHandler(operations::GetTransfersParams params, PrincipalRef) {
  transfer::TransferQuery query{
      .nameFilter = params.Name,
      .sourceIDFilter = params.SourceID,
      .verifiedFilter = params.Verified,
  };
  // An absent or empty list leaves the state filter unset. Otherwise one unknown word refuses the
  // whole request, and the message quotes that word; state words are case-sensitive, so "Paused"
  // fails where "paused" passes.
  if (params.States && !params.States->empty()) {
    auto [states, bad] = ParseStateWords(*params.States, kTransferStateWords);
    if (bad) return Fail(400, errors::kCodeInvalidState, "invalid transfer state: " + *bad);
    query.statesFilter = std::move(states);
  }
  if (params.TransferType) {
    // The comparison is exact: "Upload" is refused, and so is an empty value that was sent. Only
    // the sort field is matched without regard to case.
    if (*params.TransferType != "upload" && *params.TransferType != "download") {
      return Fail(400, errors::kCodeInvalidTransferType, "invalid transfer type: " + *params.TransferType);
    }
    query.transferTypeFilter = *params.TransferType;
  }
  query.createdBeforeFilter = params.CreatedBefore;
  query.createdAfterFilter = params.CreatedAfter;
  query.descending = params.Descending.value_or(false);
  query.offset = params.Offset.value_or(0);
  if (query.offset < 0) return Fail(400, errors::kCodeInvalidParameter, "provided offset is less than zero");
  // Zero is accepted and is also the default. It does not mean an empty page: a request without a
  // limit returns all the matching transfers.
  query.limit = params.Limit.value_or(0);
  if (query.limit < 0) return Fail(400, errors::kCodeInvalidParameter, "provided limit is less than zero");
  query.loadTransferItems = params.LoadTransferItems.value_or(false);

  // An absent field and an empty one both sort by start. Lowering the word first lets "NAME" find
  // the "name" key.
  std::string key = Lower(params.SortField && !params.SortField->empty() ? *params.SortField : "start");
  auto sort =
      std::find_if(kSortKeys.begin(), kSortKeys.end(), [&](const SortKey& k) { return k.key == key; });
  if (sort == kSortKeys.end()) {
    return Fail(400, errors::kCodeInvalidParameter,
                "unsupported sort field provided. Supported values are " + SortKeyList());
  }
  // The query receives the table's column and not the caller's text, so the listing sees no column
  // name from outside kSortKeys.
  query.sortField = std::string(sort->column);

  models::PaginatedTransfersResp resp;
  {
    // The page holds the transfers, and the inner block ends its life before the responder is
    // built. The entries made from it are separate records, so the response needs no transfer to
    // stay referenced.
    auto [page, err] = listing_->GetPaginatedTransfers(query);
    if (err) return Fail(400, err);
    // Transfers starts as a present but empty list, which the loop below needs in order to append
    // and which keeps an empty page distinct from a missing one. Total is the listing's count, not
    // the number of entries here: two matching uploads with limit 1 give total 2 and one entry.
    resp = models::PaginatedTransfersResp{
        .Pagination =
            models::PaginatedTransfersRespPagination{
                .Limit = query.limit, .Offset = query.offset, .Total = page.Total},
        .Transfers = std::vector<std::optional<models::PaginatedTransferStatus>>{},
    };
    for (const auto& t : page.Transfers) resp.Transfers->emplace_back(EntryOf(t));
  }

  auto r = Make<operations::GetTransfersOK>();
  r->Payload = std::move(resp);
  return r;
}

ResponderPtr TransferListHandlers::GetTransferRefcountHandler(
    const operations::GetTransferRefcountParams& params, PrincipalRef) {
  // An id that nothing holds is not an error here. It answers 200 with a count of 0, so callers
  // cannot use this to learn whether a transfer exists.
  auto [count, held] = listing_->GetTransferRefcount(params.TransferID);
  auto r = Make<operations::GetTransferRefcountOK>();
  r->Payload = models::TransferRefcount{.Refcount = held ? count : 0};
  return r;
}

ResponderPtr TransferListHandlers::GetTransfersSummaryHandler(operations::GetTransfersSummaryParams,
                                                              PrincipalRef) {
  auto [summary, err] = listing_->GetTransfersSummary();
  // The message of the failure is kept, but its own code is replaced by kCodeSummaryFailed.
  if (err) return Fail(500, errors::kCodeSummaryFailed, err->Message());
  const auto& u = summary.Uploads;
  const auto& d = summary.Downloads;
  auto r = Make<operations::GetTransfersSummaryOK>();
  // Both directions share one record type. Idle is taken from the counts for uploads only and is a
  // constant 0 for downloads.
  r->Payload = models::TransfersSummary{
      .Downloads = models::TransfersSummaryInfo{.Complete = d.Complete,
                                                .Error = d.Error,
                                                .Idle = 0,
                                                .Paused = d.Paused,
                                                .Total = d.Total,
                                                .TotalSpeed = d.TotalSpeed,
                                                .Transferring = d.Transferring},
      .Uploads = models::TransfersSummaryInfo{.Complete = u.Complete,
                                              .Error = u.Error,
                                              .Idle = u.Idle,
                                              .Paused = u.Paused,
                                              .Total = u.Total,
                                              .TotalSpeed = u.TotalSpeed,
                                              .Transferring = u.Transferring},
  };
  return r;
}

}  // namespace vusk::restapi::handlers
