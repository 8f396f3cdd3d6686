/*
 * Creates the plan-change client and implements its single operation by passing the caller's
 * params, auth writer and options to runtime::Call, with the answer types that tell it how to read
 * the reply.
 */
#include "client/billing/subscription_plan/subscription_plan.h"

namespace vusk::client::subscription_plan {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<ChangeSubscriptionPlanNoContent> Client::ChangeSubscriptionPlan(
    const ChangeSubscriptionPlanParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<ChangeSubscriptionPlanDefault, ChangeSubscriptionPlanNoContent>(
      *this, kChangeSubscriptionPlan, params, &auth, options);
}

}  // namespace vusk::client::subscription_plan
