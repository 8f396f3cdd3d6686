/*
 * Creates the billing history client and forwards its single read to runtime::Call; the caller's
 * auth writer goes by address, so it has to stay alive at least until the call returns.
 */
#include "client/billing/team_billing/team_billing.h"

namespace vusk::client::team_billing {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamBillingHistoryOK> Client::GetTeamBillingHistory(
    const GetTeamBillingHistoryParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamBillingHistoryDefault, GetTeamBillingHistoryOK>(*this, kGetTeamBillingHistory,
                                                                              params, &auth, options);
}

}  // namespace vusk::client::team_billing
