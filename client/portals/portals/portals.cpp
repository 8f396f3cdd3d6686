/*
 * Deletes, reads and updates one portal. The three methods share a shape: the operation constant
 * selects method and path, the template arguments select the default and the expected answer, and
 * runtime::Call does the rest. Since all three operations use the same path, the constant is what
 * tells them apart.
 */
#include "client/portals/portals/portals.h"

namespace vusk::client::portals {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeletePortalNoContent> Client::DeletePortal(const DeletePortalParams* params,
                                                                const runtime::AuthHeaderWriter& auth,
                                                                const runtime::Options& options) const {
  // A 204 is expected, and its answer type carries no record.
  return runtime::Call<DeletePortalDefault, DeletePortalNoContent>(*this, kDeletePortal, params, &auth,
                                                                   options);
}

runtime::CallResult<GetPortalOK> Client::GetPortal(const GetPortalParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options) const {
  return runtime::Call<GetPortalDefault, GetPortalOK>(*this, kGetPortal, params, &auth, options);
}

runtime::CallResult<UpdatePortalOK> Client::UpdatePortal(const UpdatePortalParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options) const {
  // The answer holds a Portal, whereas GetPortal yields a PortalWithFields.
  return runtime::Call<UpdatePortalDefault, UpdatePortalOK>(*this, kUpdatePortal, params, &auth, options);
}

}  // namespace vusk::client::portals
