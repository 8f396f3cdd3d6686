/*
 * Builds the paged portals client and sends its single operation through runtime::Call. The auth
 * writer arrives as a reference and is passed on by address, so that pointer is set on every call
 * made here.
 */
#include "client/portals/team_portals_paged/team_portals_paged.h"

namespace vusk::client::team_portals_paged {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetPortalsPagedOK> Client::GetPortalsPaged(const GetPortalsPagedParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetPortalsPagedDefault, GetPortalsPagedOK>(*this, kGetPortalsPaged, params, &auth,
                                                                  options);
}

}  // namespace vusk::client::team_portals_paged
