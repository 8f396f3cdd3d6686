/*
 * Carries out the policy operations by forwarding them to runtime::Call. The methods hold no logic
 * of their own: each names its operation constant and the two answer types built from it, and
 * returns the runtime's result as it is. The constant is what tells apart calls that share a path,
 * such as reading, replacing and deleting one policy.
 */
#include "client/admin/team_policy/team_policy.h"

namespace vusk::client::team_policy {

// Returns the concrete type, which converts to a shared_ptr<ClientService> for callers that need
// just the interface; transport is moved into the new client rather than kept here.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreatePolicyCreated> Client::CreatePolicy(const CreatePolicyParams* params,
                                                              const runtime::AuthHeaderWriter& auth,
                                                              const runtime::Options& options) const {
  return runtime::Call<CreatePolicyDefault, CreatePolicyCreated>(*this, kCreatePolicy, params, &auth,
                                                                 options);
}

runtime::CallResult<DeletePolicyNoContent> Client::DeletePolicy(const DeletePolicyParams* params,
                                                                const runtime::AuthHeaderWriter& auth,
                                                                const runtime::Options& options) const {
  // The success type is a 204 answer declared without a body type, so a successful delete yields
  // no policy record.
  return runtime::Call<DeletePolicyDefault, DeletePolicyNoContent>(*this, kDeletePolicy, params, &auth,
                                                                   options);
}

runtime::CallResult<GetPoliciesOK> Client::GetPolicies(const GetPoliciesParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options) const {
  return runtime::Call<GetPoliciesDefault, GetPoliciesOK>(*this, kGetPolicies, params, &auth, options);
}

runtime::CallResult<GetPolicyOK> Client::GetPolicy(const GetPolicyParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options) const {
  return runtime::Call<GetPolicyDefault, GetPolicyOK>(*this, kGetPolicy, params, &auth, options);
}

runtime::CallResult<UpdatePolicyOK> Client::UpdatePolicy(const UpdatePolicyParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options) const {
  return runtime::Call<UpdatePolicyDefault, UpdatePolicyOK>(*this, kUpdatePolicy, params, &auth, options);
}

}  // namespace vusk::client::team_policy
