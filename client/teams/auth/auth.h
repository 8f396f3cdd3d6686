#pragma once

// Signing in: a user's sign-in exchanged for a user token, and a valid user token for a new one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/user.h"
#include "client/records/teams/user_team.h"

namespace vusk::client::auth {

// The body of Authenticate, always sent. Nothing in it is checked before sending, so a provider
// type outside the enumeration goes out as it is.
struct AuthenticateBody {
  std::string ClientType{};
  std::optional<std::string> Email{};
  std::string Password{};
  std::optional<std::string> ProviderType{};
  std::string Token{};
  VUSK_CLOUD_INLINE_BODY(AuthenticateBody, "auth")
};

// The 200 answer of Authenticate.
struct AuthenticateOKBody {
  std::optional<std::vector<std::optional<client::records::UserTeam>>> Teams{};
  std::string Token{};
  std::optional<client::records::User> User{};
  VUSK_CLOUD_INLINE_BODY(AuthenticateOKBody, "authenticateOK")
};

// The 200 answer of Refresh.
struct RefreshOKBody {
  std::string Token{};
  VUSK_CLOUD_INLINE_BODY(RefreshOKBody, "refreshOK")
};

struct AuthenticateParams : runtime::Params {
  std::optional<std::string> XMFAToken;
  AuthenticateBody Auth;
};
inline constexpr runtime::ParamDecl kAuthenticateParams[] = {
    runtime::Header<&AuthenticateParams::XMFAToken>("X-MFA-Token"),
    runtime::Body<&AuthenticateParams::Auth>("auth"),
};
inline constexpr runtime::OperationInfo kAuthenticate{"authenticate", "POST", "/v1/auth", kAuthenticateParams,
                                                      false};
using AuthenticateOK = runtime::Answer<kAuthenticate, 200, AuthenticateOKBody>;
using AuthenticateDefault = runtime::Default<kAuthenticate>;

struct RefreshParams : runtime::Params {};
inline constexpr runtime::OperationInfo kRefresh{"refresh", "GET", "/v1/auth/refresh"};
using RefreshOK = runtime::Answer<kRefresh, 200, RefreshOKBody>;
using RefreshDefault = runtime::Default<kRefresh>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<AuthenticateOK> Authenticate(const AuthenticateParams* params,
                                                           const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<RefreshOK> Refresh(const RefreshParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<AuthenticateOK> Authenticate(const AuthenticateParams* params,
                                                   const runtime::Options& options = {}) const override;
  runtime::CallResult<RefreshOK> Refresh(const RefreshParams* params, const runtime::AuthHeaderWriter& auth,
                                         const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::auth
