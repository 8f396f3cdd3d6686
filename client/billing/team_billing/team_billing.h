/*
 * Declares the read of one team's billing history and the client that performs it.
 * GetTeamBillingHistoryParams supplies the team id, kGetTeamBillingHistory says where it goes, and
 * GetTeamBillingHistoryOK fixes the record type the 200 answer is read into. The params declare no
 * date range or page, so a caller who wants part of the history has to pick it from the list.
 */
#pragma once

// A team's billing history.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/billing_history_entry.h"

namespace vusk::client::team_billing {

struct GetTeamBillingHistoryParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamBillingHistoryParams[] = {
    runtime::Path<&GetTeamBillingHistoryParams::TeamID>("teamId"),
};
// For a TeamID of t1 this gives GET /v1/teams/t1/billing-history. The entries of the answer are
// optionals, so check each one before use.
inline constexpr runtime::OperationInfo kGetTeamBillingHistory{
    "getTeamBillingHistory", "GET", "/v1/teams/{teamId}/billing-history", kGetTeamBillingHistoryParams};
using GetTeamBillingHistoryOK =
    runtime::Answer<kGetTeamBillingHistory, 200,
                    std::vector<std::optional<client::records::BillingHistoryEntry>>>;
using GetTeamBillingHistoryDefault = runtime::Default<kGetTeamBillingHistory>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamBillingHistoryOK> GetTeamBillingHistory(
      const GetTeamBillingHistoryParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetTeamBillingHistoryOK> GetTeamBillingHistory(
      const GetTeamBillingHistoryParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_billing
