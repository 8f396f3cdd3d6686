/*
 * Creates the add-on credit client and implements its three operations. Each one differs only in
 * the OperationInfo and answer types it gives to runtime::Call, while the transport and formats
 * come from the client itself, passed as *this.
 */
#include "client/billing/team_credits/team_credits.h"

namespace vusk::client::team_credits {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

// Reads a single credit, so params need both the team and the add-on id; GetTeamAddonCredits takes
// the team id alone.
runtime::CallResult<GetTeamAddonCreditOK> Client::GetTeamAddonCredit(const GetTeamAddonCreditParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<GetTeamAddonCreditDefault, GetTeamAddonCreditOK>(*this, kGetTeamAddonCredit, params,
                                                                        &auth, options);
}

runtime::CallResult<GetTeamAddonCreditsOK> Client::GetTeamAddonCredits(
    const GetTeamAddonCreditsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamAddonCreditsDefault, GetTeamAddonCreditsOK>(*this, kGetTeamAddonCredits, params,
                                                                          &auth, options);
}

// The same answer record as GetTeamAddonCredit, so the caller gets a TeamCredit back from the
// update without a second read.
runtime::CallResult<UpdateTeamAddonCreditOK> Client::UpdateTeamAddonCredit(
    const UpdateTeamAddonCreditParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<UpdateTeamAddonCreditDefault, UpdateTeamAddonCreditOK>(*this, kUpdateTeamAddonCredit,
                                                                              params, &auth, options);
}

}  // namespace vusk::client::team_credits
