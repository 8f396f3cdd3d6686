/*
 * Looks up a portal or a team by subdomain without a credential: the methods take no auth writer
 * and pass a null pointer to runtime::Call in its place.
 */
#include "client/portals/subdomains/subdomains.h"

namespace vusk::client::subdomains {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetPortalBySubdomainOK> Client::GetPortalBySubdomain(
    const GetPortalBySubdomainParams* params, const runtime::Options& options) const {
  // The null stands where other clients pass &auth, and goes with the false at the end of
  // kGetPortalBySubdomain.
  return runtime::Call<GetPortalBySubdomainDefault, GetPortalBySubdomainOK>(*this, kGetPortalBySubdomain,
                                                                            params, nullptr, options);
}

runtime::CallResult<GetTeamBySubdomainOK> Client::GetTeamBySubdomain(const GetTeamBySubdomainParams* params,
                                                                     const runtime::Options& options) const {
  return runtime::Call<GetTeamBySubdomainDefault, GetTeamBySubdomainOK>(*this, kGetTeamBySubdomain, params,
                                                                        nullptr, options);
}

}  // namespace vusk::client::subdomains
