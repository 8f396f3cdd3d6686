#pragma once

// Transfer status and list records: what the local API tells of uploads and downloads. Every key
// of the answers is read-only.

#include "pkg/models/common.h"

namespace vusk::models {

// One file, directory or metadata file of a transfer.
struct TransferItem {
  std::optional<models::Error> Error;  // left out when unset
  std::string ID;
  std::string Kind;  // "file", "directory" or "metadata"
  std::string PackagePath;
  std::string Path;
  int64_t Progress = 0;
  int64_t Size = 0;
  std::string State;
  bool Verified = false;
  VUSK_JSON_RECORD(TransferItem)
};

// The part that uploads and downloads share; the first part of the composed status records.
struct TransferStatus {
  int64_t ChunkSize = 0;
  float CurrentSpeed = 0;  // bits per second
  std::string Description;
  std::optional<base::Time> End;       // null while the transfer has not finished
  std::optional<models::Error> Error;  // left out when unset
  int32_t FifoRank = 0;                // -1 when not ranked
  RecordList<TransferItem> Items;      // null when the answer carries no item list
  std::string Name;
  int32_t Priority = 0;
  int64_t Progress = 0;
  jsonmodel::Any Properties;
  int64_t Size = 0;
  std::string Source;
  std::string SourceID;
  base::Time Start;  // always written, also when zero
  std::string State;
  std::string TeamspaceID;
  bool Verified = false;
  VUSK_JSON_RECORD(TransferStatus)
};

// Composed: TransferStatus, then the upload's own keys, written as one flat object.
struct UploadStatus {
  models::TransferStatus TransferStatus;
  std::string OwnerID;
  std::string PackageID;
  std::string PackageName;
  std::string UploadID;
  std::string UploadType;  // "team" or "portal"
  VUSK_JSON_RECORD(UploadStatus)
};

// Composed: TransferStatus, then the download's own keys.
struct DownloadStatus {
  models::TransferStatus TransferStatus;
  std::string DownloadID;
  std::string DownloadType;  // "regular" or "automation"
  std::string DstFolder;
  std::string PackageID;
  std::string PackageName;
  VUSK_JSON_RECORD(DownloadStatus)
};

struct UploadsResp {
  RecordList<UploadStatus> Uploads;
  VUSK_JSON_RECORD(UploadsResp)
};

struct DownloadsResp {
  RecordList<DownloadStatus> Downloads;
  VUSK_JSON_RECORD(DownloadsResp)
};

// Composed: TransferStatus, then the keys of either direction (the other direction's empty).
struct PaginatedTransferStatus {
  models::TransferStatus TransferStatus;
  std::string PackageID;
  std::string PackageName;
  std::string TransferID;
  std::string TransferType;  // "upload" or "download"
  std::string OwnerID;
  std::string UploadType;
  std::string DownloadType;
  std::string DstFolder;
  VUSK_JSON_RECORD(PaginatedTransferStatus)
};

struct PaginatedTransfersRespPagination {
  int64_t Limit = 0;
  int64_t Offset = 0;
  int64_t Total = 0;
  VUSK_JSON_RECORD(PaginatedTransfersRespPagination)
};

struct PaginatedTransfersResp {
  std::optional<PaginatedTransfersRespPagination> Pagination;
  RecordList<PaginatedTransferStatus> Transfers;
  VUSK_JSON_RECORD(PaginatedTransfersResp)
};

struct TransfersSummaryInfo {
  int32_t Complete = 0;
  int32_t Error = 0;
  int32_t Idle = 0;
  int32_t Paused = 0;
  int32_t Total = 0;
  float TotalSpeed = 0;  // bits per second
  int32_t Transferring = 0;
  VUSK_JSON_RECORD(TransfersSummaryInfo)
};

struct TransfersSummary {
  std::optional<TransfersSummaryInfo> Downloads;
  std::optional<TransfersSummaryInfo> Uploads;
  VUSK_JSON_RECORD(TransfersSummary)
};

struct TransferRefcount {
  int64_t Refcount = 0;
  VUSK_JSON_RECORD(TransferRefcount)
};

// The ids of the items of one transfer that an operation acts on.
struct ItemIDs : std::vector<std::string> {
  using vector::vector;
  VUSK_JSON_CONTAINER(ItemIDs)
};

struct DeleteDownloadRequest {
  List<std::string> ItemIds;
  bool RemoveFiles = false;
  VUSK_JSON_RECORD(DeleteDownloadRequest)
};

}  // namespace vusk::models
