/*
 * Runs a team's SSO and SAML operations by handing them to runtime::Call. Each method supplies the
 * client itself, the operation's constant description, the caller's params and the address of the
 * auth writer, and names the default and expected answer types as template arguments. The method
 * bodies keep nothing between calls.
 */
#include "client/admin/teams_sso/teams_sso.h"

namespace vusk::client::teams_sso {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // The move hands on this function's own copy of the transport pointer, while formats travels as
  // a plain pointer with no ownership attached.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateTeamSamlConfigCreated> Client::CreateTeamSamlConfig(
    const CreateTeamSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<CreateTeamSamlConfigDefault, CreateTeamSamlConfigCreated>(*this, kCreateTeamSamlConfig,
                                                                                 params, &auth, options);
}

runtime::CallResult<DeleteTeamSsoConfigNoContent> Client::DeleteTeamSsoConfig(
    const DeleteTeamSsoConfigParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The 204 answer type names no payload record, so the caller does not get the removed
  // configuration back.
  return runtime::Call<DeleteTeamSsoConfigDefault, DeleteTeamSsoConfigNoContent>(*this, kDeleteTeamSsoConfig,
                                                                                 params, &auth, options);
}

runtime::CallResult<GetTeamSamlConfigOK> Client::GetTeamSamlConfig(const GetTeamSamlConfigParams* params,
                                                                   const runtime::AuthHeaderWriter& auth,
                                                                   const runtime::Options& options) const {
  // Addresses /sso/saml, not the parent /sso that GetTeamSsoConfig reads; the two return different
  // record types.
  return runtime::Call<GetTeamSamlConfigDefault, GetTeamSamlConfigOK>(*this, kGetTeamSamlConfig, params,
                                                                      &auth, options);
}

runtime::CallResult<GetTeamSsoConfigOK> Client::GetTeamSsoConfig(const GetTeamSsoConfigParams* params,
                                                                 const runtime::AuthHeaderWriter& auth,
                                                                 const runtime::Options& options) const {
  return runtime::Call<GetTeamSsoConfigDefault, GetTeamSsoConfigOK>(*this, kGetTeamSsoConfig, params, &auth,
                                                                    options);
}

runtime::CallResult<SetTeamSsoConfigOK> Client::SetTeamSsoConfig(const SetTeamSsoConfigParams* params,
                                                                 const runtime::AuthHeaderWriter& auth,
                                                                 const runtime::Options& options) const {
  // The 200 answer carries an SSOConfig record, so a caller can go by the returned configuration
  // and not by the one it sent.
  return runtime::Call<SetTeamSsoConfigDefault, SetTeamSsoConfigOK>(*this, kSetTeamSsoConfig, params, &auth,
                                                                    options);
}

}  // namespace vusk::client::teams_sso
