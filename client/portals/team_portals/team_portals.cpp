/*
 * Builds the team portals client and runs its create and list operations. Both methods do no work
 * of their own: each picks the operation record and answer types and hands the rest to
 * runtime::Call.
 */
#include "client/portals/team_portals/team_portals.h"

namespace vusk::client::team_portals {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreatePortalCreated> Client::CreatePortal(const CreatePortalParams* params,
                                                              const runtime::AuthHeaderWriter& auth,
                                                              const runtime::Options& options) const {
  // The default answer type comes first and the success type second; the latter has to match the
  // CallResult that the method returns.
  return runtime::Call<CreatePortalDefault, CreatePortalCreated>(*this, kCreatePortal, params, &auth,
                                                                 options);
}

runtime::CallResult<GetPortalsOK> Client::GetPortals(const GetPortalsParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options) const {
  return runtime::Call<GetPortalsDefault, GetPortalsOK>(*this, kGetPortals, params, &auth, options);
}

}  // namespace vusk::client::team_portals
