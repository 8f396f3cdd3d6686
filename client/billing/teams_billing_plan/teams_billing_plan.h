/*
 * Declares the read of the available billing plans and the client that performs it. The operation
 * depends on no team and takes no input, so its parameter table is empty and its path is fixed.
 * The 200 answer is a list of optional BillingPlan records; check each element before reading it.
 */
#pragma once

// The billing plans the backend offers; no credential.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/billing_plan.h"

namespace vusk::client::teams_billing_plan {

// Has no members of its own but keeps the call in the same shape as the other operations, which
// hand a Params type to runtime::Call.
struct GetTeamsBillingPlansParams : runtime::Params {};
// The {} is the empty parameter table; the false belongs with the missing auth argument of
// GetTeamsBillingPlans.
inline constexpr runtime::OperationInfo kGetTeamsBillingPlans{
    "getTeamsBillingPlans", "GET", "/v1/billing/plans", {}, false};
using GetTeamsBillingPlansOK =
    runtime::Answer<kGetTeamsBillingPlans, 200, std::vector<std::optional<client::records::BillingPlan>>>;
using GetTeamsBillingPlansDefault = runtime::Default<kGetTeamsBillingPlans>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamsBillingPlansOK> GetTeamsBillingPlans(
      const GetTeamsBillingPlansParams* params, const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetTeamsBillingPlansOK> GetTeamsBillingPlans(
      const GetTeamsBillingPlansParams* params, const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::teams_billing_plan
