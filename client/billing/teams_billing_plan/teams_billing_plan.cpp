/*
 * Creates the client for the plan list and implements its single read; the null passed to
 * runtime::Call stands where other clients give an auth writer, as this operation takes none.
 */
#include "client/billing/teams_billing_plan/teams_billing_plan.h"

namespace vusk::client::teams_billing_plan {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamsBillingPlansOK> Client::GetTeamsBillingPlans(
    const GetTeamsBillingPlansParams* params, const runtime::Options& options) const {
  return runtime::Call<GetTeamsBillingPlansDefault, GetTeamsBillingPlansOK>(*this, kGetTeamsBillingPlans,
                                                                            params, nullptr, options);
}

}  // namespace vusk::client::teams_billing_plan
