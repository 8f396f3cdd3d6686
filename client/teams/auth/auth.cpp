#include "client/teams/auth/auth.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::auth {

namespace {

using namespace jsonmodel;

constexpr std::string_view authenticateBodyTypeProviderTypePropEnum[] = {"legacy", "auth0", "google"};

constexpr Field kAuthenticateBodyFields[] = {
    F<&AuthenticateBody::ClientType>("client_type", Optional()),
    F<&AuthenticateBody::Email>("email", Required().Email()),
    F<&AuthenticateBody::Password>("password", Optional()),
    F<&AuthenticateBody::ProviderType>("provider_type",
                                       Settable().Enum(authenticateBodyTypeProviderTypePropEnum)),
    F<&AuthenticateBody::Token>("token", Optional()),
};

constexpr Field kAuthenticateOKBodyFields[] = {
    F<&AuthenticateOKBody::Teams>("teams", Always()),
    F<&AuthenticateOKBody::Token>("token", Optional()),
    F<&AuthenticateOKBody::User>("user", Optional()),
};

constexpr Field kRefreshOKBodyFields[] = {
    F<&RefreshOKBody::Token>("token", Optional()),
};

}  // namespace

VUSK_JSON_RECORD_DEFINE(AuthenticateBody, kAuthenticateBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(AuthenticateOKBody, kAuthenticateOKBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(RefreshOKBody, kRefreshOKBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<AuthenticateOK> Client::Authenticate(const AuthenticateParams* params,
                                                         const runtime::Options& options) const {
  return runtime::Call<AuthenticateDefault, AuthenticateOK>(*this, kAuthenticate, params, nullptr, options);
}

runtime::CallResult<RefreshOK> Client::Refresh(const RefreshParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options) const {
  return runtime::Call<RefreshDefault, RefreshOK>(*this, kRefresh, params, &auth, options);
}

}  // namespace vusk::client::auth
