/*
 * Builds the paged inbox client and sends its one operation through runtime::Call, which receives
 * the client itself, the constant operation record, the caller's parameters, the address of the
 * auth writer and the options.
 */
#include "client/portals/team_portal_packages_paged/team_portal_packages_paged.h"

namespace vusk::client::team_portal_packages_paged {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamPortalPackagesPagedOK> Client::GetTeamPortalPackagesPaged(
    const GetTeamPortalPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamPortalPackagesPagedDefault, GetTeamPortalPackagesPagedOK>(
      *this, kGetTeamPortalPackagesPaged, params, &auth, options);
}

}  // namespace vusk::client::team_portal_packages_paged
