/*
 * Sends a portal's form operations. Each method passes its constant operation description, the
 * caller's params and the address of the auth writer to runtime::Call, and hands back that result
 * as it is. No method keeps state of its own, which is why they can all be const.
 */
#include "client/portals/portal_metadata/portal_metadata.h"

namespace vusk::client::portal_metadata {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreatePortalFormCreated> Client::CreatePortalForm(const CreatePortalFormParams* params,
                                                                      const runtime::AuthHeaderWriter& auth,
                                                                      const runtime::Options& options) const {
  // The default answer type comes first and the expected one second; the second must match the
  // type inside CallResult in the signature.
  return runtime::Call<CreatePortalFormDefault, CreatePortalFormCreated>(*this, kCreatePortalForm, params,
                                                                         &auth, options);
}

runtime::CallResult<CreatePortalFormResponseCreated> Client::CreatePortalFormResponse(
    const CreatePortalFormResponseParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<CreatePortalFormResponseDefault, CreatePortalFormResponseCreated>(
      *this, kCreatePortalFormResponse, params, &auth, options);
}

runtime::CallResult<GetPortalFormOK> Client::GetPortalForm(const GetPortalFormParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options) const {
  return runtime::Call<GetPortalFormDefault, GetPortalFormOK>(*this, kGetPortalForm, params, &auth, options);
}

}  // namespace vusk::client::portal_metadata
