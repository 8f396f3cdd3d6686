/*
 * Binds the four SAML operations to runtime::Call. Each method names its default answer type, its
 * success type and its OperationInfo, then passes on the client, params, auth writer and options
 * as they came. The methods keep nothing between calls, and they do not look into params
 * themselves.
 */
#include "client/admin/sso_saml/sso_saml.h"

namespace vusk::client::sso_saml {

// transport is moved into the new client, while formats is passed as a plain pointer that New
// itself takes no ownership of.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeleteSamlConfigNoContent> Client::DeleteSamlConfig(
    const DeleteSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // Both answer types are derived from kDeleteSamlConfig, so the three names have to be changed
  // together.
  return runtime::Call<DeleteSamlConfigDefault, DeleteSamlConfigNoContent>(*this, kDeleteSamlConfig, params,
                                                                           &auth, options);
}

runtime::CallResult<GetSamlConfigOK> Client::GetSamlConfig(const GetSamlConfigParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options) const {
  return runtime::Call<GetSamlConfigDefault, GetSamlConfigOK>(*this, kGetSamlConfig, params, &auth, options);
}

runtime::CallResult<InitSignOnOK> Client::InitSignOn(const InitSignOnParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options) const {
  return runtime::Call<InitSignOnDefault, InitSignOnOK>(*this, kInitSignOn, params, &auth, options);
}

runtime::CallResult<UpdateSamlConfigOK> Client::UpdateSamlConfig(const UpdateSamlConfigParams* params,
                                                                 const runtime::AuthHeaderWriter& auth,
                                                                 const runtime::Options& options) const {
  // The new configuration travels inside params just as the path id does, so this call has the
  // same form as the reads.
  return runtime::Call<UpdateSamlConfigDefault, UpdateSamlConfigOK>(*this, kUpdateSamlConfig, params, &auth,
                                                                    options);
}

}  // namespace vusk::client::sso_saml
