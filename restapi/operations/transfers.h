#pragma once

// Operations on uploads and downloads together: the paged list, the summary and reference counts.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"

namespace vusk::restapi::operations {

// What a caller may name: the list's sort keys, the transfer types, the states of a list of
// transfers (and of a delete of uploads) and those of a delete of downloads.
inline constexpr std::string_view kSortFields[] = {
    "description",  "download_type", "dst_folder",    "end",         "error_code",   "error_text",
    "fifo_rank",    "name",          "owner_id",      "package_id",  "package_name", "priority",
    "progress",     "size",          "source",        "source_id",   "start",        "state",
    "teamspace_id", "transfer_id",   "transfer_type", "upload_type", "verified",
};
inline constexpr std::string_view kTransferTypes[] = {"upload", "download"};
inline constexpr std::string_view kTransferStates[] = {"idle", "error", "paused", "complete", "transferring"};
inline constexpr std::string_view kDownloadStates[] = {"error", "paused", "complete", "transferring"};

struct GetTransfersParams {
  const Request* HTTPRequest = nullptr;
  std::optional<base::Time> CreatedAfter;
  std::optional<base::Time> CreatedBefore;
  std::optional<bool> Descending;
  std::optional<int64_t> Limit;
  std::optional<bool> LoadTransferItems;
  std::optional<std::string> Name;
  std::optional<int64_t> Offset;
  std::optional<std::string> SortField;
  std::optional<std::string> SourceID;
  std::optional<std::string> States;
  std::optional<std::string> TransferType;
  std::optional<bool> Verified;
};
using GetTransfersOK = OKResponder<std::optional<models::PaginatedTransfersResp>>;
using GetTransfersDefault = DefaultResponder;

struct GetTransfersSummaryParams {
  const Request* HTTPRequest = nullptr;
};
using GetTransfersSummaryOK = OKResponder<std::optional<models::TransfersSummary>>;
using GetTransfersSummaryDefault = DefaultResponder;

struct GetTransferRefcountParams {
  const Request* HTTPRequest = nullptr;
  std::string TransferID;
};
using GetTransferRefcountOK = OKResponder<std::optional<models::TransferRefcount>>;

}  // namespace vusk::restapi::operations
