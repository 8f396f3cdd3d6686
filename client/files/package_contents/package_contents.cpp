/*
 * Makes the listing call by passing its descriptor and the caller's arguments to the runtime
 * template, and creates the shared client. The default answer type comes first in the template
 * arguments, before the 200 one.
 */
#include "client/files/package_contents/package_contents.h"

namespace vusk::client::package_contents {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetPackageContentsOK> Client::GetPackageContents(const GetPackageContentsParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<GetPackageContentsDefault, GetPackageContentsOK>(*this, kGetPackageContents, params,
                                                                        &auth, options);
}

}  // namespace vusk::client::package_contents
