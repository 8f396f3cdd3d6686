/*
 * Makes the metadata form call by passing its descriptor and the caller's arguments to the runtime
 * template, and creates the shared client that New returns.
 */
#include "client/files/package_metadata/package_metadata.h"

namespace vusk::client::package_metadata {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetMetadataFormResponseOK> Client::GetMetadataFormResponse(
    const GetMetadataFormResponseParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetMetadataFormResponseDefault, GetMetadataFormResponseOK>(
      *this, kGetMetadataFormResponse, params, &auth, options);
}

}  // namespace vusk::client::package_metadata
