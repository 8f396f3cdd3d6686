#pragma once

// A package's transfers to cloud storage: started and listed under one path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/files/transfer_details.h"
#include "client/records/files/transfer_simple_details.h"
#include "client/records/files/transfer_to_storage.h"

namespace vusk::client::transfer_to_storage {

struct CreatePackageTransferToStorageParams : runtime::Params {
  std::string PackageID;
  std::optional<client::records::TransferToStorage> Transfer;
};
inline constexpr runtime::ParamDecl kCreatePackageTransferToStorageParams[] = {
    runtime::Path<&CreatePackageTransferToStorageParams::PackageID>("packageId"),
    runtime::Body<&CreatePackageTransferToStorageParams::Transfer>("transfer"),
};
inline constexpr runtime::OperationInfo kCreatePackageTransferToStorage{
    "createPackageTransferToStorage", "POST", "/v1/packages/{packageId}/transfer",
    kCreatePackageTransferToStorageParams};
using CreatePackageTransferToStorageCreated =
    runtime::Answer<kCreatePackageTransferToStorage, 201, client::records::TransferDetails>;
using CreatePackageTransferToStorageDefault = runtime::Default<kCreatePackageTransferToStorage>;

struct GetPackageTransfersToStorageParams : runtime::Params {
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kGetPackageTransfersToStorageParams[] = {
    runtime::Path<&GetPackageTransfersToStorageParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kGetPackageTransfersToStorage{"getPackageTransfersToStorage", "GET",
                                                                      "/v1/packages/{packageId}/transfer",
                                                                      kGetPackageTransfersToStorageParams};
using GetPackageTransfersToStorageOK =
    runtime::Answer<kGetPackageTransfersToStorage, 200,
                    std::vector<std::optional<client::records::TransferSimpleDetails>>>;
using GetPackageTransfersToStorageDefault = runtime::Default<kGetPackageTransfersToStorage>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreatePackageTransferToStorageCreated> CreatePackageTransferToStorage(
      const CreatePackageTransferToStorageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPackageTransfersToStorageOK> GetPackageTransfersToStorage(
      const GetPackageTransfersToStorageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<CreatePackageTransferToStorageCreated> CreatePackageTransferToStorage(
      const CreatePackageTransferToStorageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPackageTransfersToStorageOK> GetPackageTransfersToStorage(
      const GetPackageTransfersToStorageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::transfer_to_storage
