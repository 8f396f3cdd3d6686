/*
 * Implements the client for the paged listing: the factory builds it with the listing limit that
 * its constructor adds, and the one operation forwards to runtime::Call with the
 * kGetTeamPackagesPaged declaration and returns the result unchanged.
 */
#include "client/files/team_packages_paged/team_packages_paged.h"

namespace vusk::client::team_packages_paged {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamPackagesPagedOK> Client::GetTeamPackagesPaged(
    const GetTeamPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamPackagesPagedDefault, GetTeamPackagesPagedOK>(*this, kGetTeamPackagesPaged,
                                                                            params, &auth, options);
}

}  // namespace vusk::client::team_packages_paged
