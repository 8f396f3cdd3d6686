/*
 * Fetches one page of a portal's packages with a single runtime::Call; a caller that wants the
 * rest asks again with another Page.
 */
#include "client/portals/portal_packages_paged/portal_packages_paged.h"

namespace vusk::client::portal_packages_paged {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetPortalPackagesPagedOK> Client::GetPortalPackagesPaged(
    const GetPortalPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // Defaults aren't applied here: params go on as the caller left them, Status included.
  return runtime::Call<GetPortalPackagesPagedDefault, GetPortalPackagesPagedOK>(
      *this, kGetPortalPackagesPaged, params, &auth, options);
}

}  // namespace vusk::client::portal_packages_paged
