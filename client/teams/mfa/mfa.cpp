/*
 * Sends the read and the replacement of a team's configuration through runtime::Call, with
 * separate operation constants and answer types for the two. No copy of the configuration is kept
 * here, so an update starts from what its params carry and not from an earlier read.
 */
#include "client/teams/mfa/mfa.h"

namespace vusk::client::mfa {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamMFAConfigOK> Client::GetTeamMFAConfig(const GetTeamMFAConfigParams* params,
                                                                 const runtime::AuthHeaderWriter& auth,
                                                                 const runtime::Options& options) const {
  return runtime::Call<GetTeamMFAConfigDefault, GetTeamMFAConfigOK>(*this, kGetTeamMFAConfig, params, &auth,
                                                                    options);
}

runtime::CallResult<UpdateTeamMFAConfigOK> Client::UpdateTeamMFAConfig(
    const UpdateTeamMFAConfigParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // auth is a reference, so the pointer passed on is not null.
  return runtime::Call<UpdateTeamMFAConfigDefault, UpdateTeamMFAConfigOK>(*this, kUpdateTeamMFAConfig, params,
                                                                          &auth, options);
}

}  // namespace vusk::client::mfa
