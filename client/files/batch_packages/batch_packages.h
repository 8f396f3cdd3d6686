/*
 * Describes each batch operation as data: a parameter struct, a table that binds its members to
 * places in the request, a descriptor with method and path template, and answer types keyed by
 * status. Client hands these to the runtime when an operation is called, and ClientService is the
 * abstract side of it. A new parameter therefore needs both a member and a table row, and a path
 * parameter also needs its placeholder in the template.
 */
#pragma once

// A package's files in batches: registering, fetching the download blueprints of and finalising
// many files at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/files/batch_download_files.h"
#include "client/records/files/file_in_batch.h"
#include "client/records/files/file_in_batch_finalize.h"
#include "client/records/files/file_in_batch_finalize_error.h"
#include "client/records/files/file_in_batch_response.h"

namespace vusk::client::batch_packages {

struct AddFilesBatchParams : runtime::Params {
  // The outer optional tells a list that was not given from an empty one. The inner one lets a
  // single entry be absent and still keep its position in the list.
  std::optional<std::vector<std::optional<client::records::FileInBatch>>> Files;
  std::string PackageID;
};
// Each row ties a member, checked at compile time, to its name in the request. The path name has
// to match the placeholder: PackageID "p1" gives /v1.1/packages/p1/files/batch.
inline constexpr runtime::ParamDecl kAddFilesBatchParams[] = {
    runtime::Body<&AddFilesBatchParams::Files>("files"),
    runtime::Path<&AddFilesBatchParams::PackageID>("packageId"),
};
// The batch paths sit under /v1.1, while the operations on single files use /v1, so the prefix
// can't be shared between the two.
inline constexpr runtime::OperationInfo kAddFilesBatch{
    "addFilesBatch", "POST", "/v1.1/packages/{packageId}/files/batch", kAddFilesBatchParams};
using AddFilesBatchCreated =
    runtime::Answer<kAddFilesBatch, 201, std::vector<std::optional<client::records::FileInBatchResponse>>>;
using AddFilesBatchDefault = runtime::Default<kAddFilesBatch>;

struct DownloadFilesBatchParams : runtime::Params {
  std::optional<std::string> Custom;
  // Plain strings without an inner optional, unlike the body lists: an id is either in the list or
  // left out of it.
  std::optional<std::vector<std::string>> FileIds;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kDownloadFilesBatchParams[] = {
    runtime::Query<&DownloadFilesBatchParams::Custom>("custom"),
    runtime::Query<&DownloadFilesBatchParams::FileIds>("file_ids"),
    runtime::Path<&DownloadFilesBatchParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kDownloadFilesBatch{"downloadFilesBatch", "GET",
                                                            "/v1.1/packages/{packageId}/files/batch/download",
                                                            kDownloadFilesBatchParams};
using DownloadFilesBatchOK = runtime::Answer<kDownloadFilesBatch, 200, client::records::BatchDownloadFiles>;
using DownloadFilesBatchDefault = runtime::Default<kDownloadFilesBatch>;

struct FinalizeFileBatchParams : runtime::Params {
  std::optional<std::vector<std::optional<client::records::FileInBatchFinalize>>> Files;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kFinalizeFileBatchParams[] = {
    runtime::Body<&FinalizeFileBatchParams::Files>("files"),
    runtime::Path<&FinalizeFileBatchParams::PackageID>("packageId"),
};
// The 200 answer carries a list of FileInBatchFinalizeError, so a caller has to look into that
// list before taking a 200 as success for each file. The 204 answer has no body to look into.
inline constexpr runtime::OperationInfo kFinalizeFileBatch{
    "finalizeFileBatch", "POST", "/v1.1/packages/{packageId}/files/batch/finalize", kFinalizeFileBatchParams};
using FinalizeFileBatchOK =
    runtime::Answer<kFinalizeFileBatch, 200,
                    std::vector<std::optional<client::records::FileInBatchFinalizeError>>>;
using FinalizeFileBatchNoContent = runtime::Answer<kFinalizeFileBatch, 204>;
using FinalizeFileBatchDefault = runtime::Default<kFinalizeFileBatch>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  // Default arguments are chosen by the static type of the object, so the one given here and the
  // one repeated in Client have to stay equal.
  virtual runtime::CallResult<AddFilesBatchCreated> AddFilesBatch(
      const AddFilesBatchParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DownloadFilesBatchOK> DownloadFilesBatch(
      const DownloadFilesBatchParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult2<FinalizeFileBatchOK, FinalizeFileBatchNoContent> FinalizeFileBatch(
      const FinalizeFileBatchParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations: a holder of a const service can send calls but can't swap
  // the transport.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<AddFilesBatchCreated> AddFilesBatch(
      const AddFilesBatchParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DownloadFilesBatchOK> DownloadFilesBatch(
      const DownloadFilesBatchParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult2<FinalizeFileBatchOK, FinalizeFileBatchNoContent> FinalizeFileBatch(
      const FinalizeFileBatchParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::batch_packages
