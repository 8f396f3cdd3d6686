#include "client/files/transfer_to_storage/transfer_to_storage.h"

namespace vusk::client::transfer_to_storage {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreatePackageTransferToStorageCreated> Client::CreatePackageTransferToStorage(
    const CreatePackageTransferToStorageParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<CreatePackageTransferToStorageDefault, CreatePackageTransferToStorageCreated>(
      *this, kCreatePackageTransferToStorage, params, &auth, options);
}

runtime::CallResult<GetPackageTransfersToStorageOK> Client::GetPackageTransfersToStorage(
    const GetPackageTransfersToStorageParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetPackageTransfersToStorageDefault, GetPackageTransfersToStorageOK>(
      *this, kGetPackageTransfersToStorage, params, &auth, options);
}

}  // namespace vusk::client::transfer_to_storage
