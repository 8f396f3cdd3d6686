/*
 * Declares the PUT operation that changes the plan of a team's subscription, with the service and
 * client that expose it. The caller puts the requested change and the team id into one params
 * struct; the table below sends the first to the body and the second to the path. Success is a 204
 * without a record, so the new state has to be read with a separate call.
 */
#pragma once

// The change of a team subscription's plan.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/billing_plan_change_request.h"

namespace vusk::client::subscription_plan {

struct ChangeSubscriptionPlanParams : runtime::Params {
  // An optional, so a request that was not set stays distinct from one that is present with
  // default fields; fill it before calling.
  std::optional<client::records::BillingPlanChangeRequest> ChangePlan;
  std::string TeamID;
};
// Each entry binds a member by pointer to its wire name, so renaming a member breaks the build
// here, while a mistyped wire name still compiles.
inline constexpr runtime::ParamDecl kChangeSubscriptionPlanParams[] = {
    runtime::Body<&ChangeSubscriptionPlanParams::ChangePlan>("changePlan"),
    runtime::Path<&ChangeSubscriptionPlanParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kChangeSubscriptionPlan{
    "changeSubscriptionPlan", "PUT", "/v1/teams/{teamId}/subscription/plan", kChangeSubscriptionPlanParams};
using ChangeSubscriptionPlanNoContent = runtime::Answer<kChangeSubscriptionPlan, 204>;
using ChangeSubscriptionPlanDefault = runtime::Default<kChangeSubscriptionPlan>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<ChangeSubscriptionPlanNoContent> ChangeSubscriptionPlan(
      const ChangeSubscriptionPlanParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<ChangeSubscriptionPlanNoContent> ChangeSubscriptionPlan(
      const ChangeSubscriptionPlanParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::subscription_plan
