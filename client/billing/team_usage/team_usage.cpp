/*
 * Creates the usage client and implements its two reads, each by giving runtime::Call its own
 * operation description and answer types.
 */
#include "client/billing/team_usage/team_usage.h"

namespace vusk::client::team_usage {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

// The optional filters need no handling here; the query entries in the operation's parameter table
// bring them to the runtime.
runtime::CallResult<GetTeamUsageOK> Client::GetTeamUsage(const GetTeamUsageParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options) const {
  return runtime::Call<GetTeamUsageDefault, GetTeamUsageOK>(*this, kGetTeamUsage, params, &auth, options);
}

runtime::CallResult<GetTeamUsageUpcomingOK> Client::GetTeamUsageUpcoming(
    const GetTeamUsageUpcomingParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamUsageUpcomingDefault, GetTeamUsageUpcomingOK>(*this, kGetTeamUsageUpcoming,
                                                                            params, &auth, options);
}

}  // namespace vusk::client::team_usage
