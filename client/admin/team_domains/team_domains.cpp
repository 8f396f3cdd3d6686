/*
 * Binds the domain operations to the runtime: each method picks the operation constant and the
 * pair of answer types that belong together and leaves the request and its outcome to
 * runtime::Call.
 */
#include "client/admin/team_domains/team_domains.h"

namespace vusk::client::team_domains {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateTeamDomainCreated> Client::CreateTeamDomain(const CreateTeamDomainParams* params,
                                                                      const runtime::AuthHeaderWriter& auth,
                                                                      const runtime::Options& options) const {
  // The default answer type comes first and the 201 type second; both are built from
  // kCreateTeamDomain, the constant also passed as an argument, so the three have to change
  // together.
  return runtime::Call<CreateTeamDomainDefault, CreateTeamDomainCreated>(*this, kCreateTeamDomain, params,
                                                                         &auth, options);
}

runtime::CallResult<GetTeamDomainsOK> Client::GetTeamDomains(const GetTeamDomainsParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options) const {
  return runtime::Call<GetTeamDomainsDefault, GetTeamDomainsOK>(*this, kGetTeamDomains, params, &auth,
                                                                options);
}

}  // namespace vusk::client::team_domains
