/*
 * Declares four operations on two paths: /v1/sso/saml/{samlConfigId} for a stored configuration
 * and /v1/sso/init/{ssoConfigId} for starting a sign-on. Each operation's fields, request names,
 * method, path and answer types are tied together at compile time, and the client's methods pass
 * them on. Callers hand ClientService a params struct and an auth writer; Client implements the
 * interface on top of runtime::ServiceClient.
 */
#pragma once

// SAML configurations by their own id (read, replaced, deleted) and the start of a sign-on.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/create_s_a_m_l_config_payload.h"
#include "client/records/admin/s_a_m_l_config.h"
#include "client/records/admin/sign_on_payload.h"

namespace vusk::client::sso_saml {

struct DeleteSamlConfigParams : runtime::Params {
  // A plain string has no unset state: in a params struct left unfilled the id is empty.
  std::string SamlConfigID;
};
inline constexpr runtime::ParamDecl kDeleteSamlConfigParams[] = {
    runtime::Path<&DeleteSamlConfigParams::SamlConfigID>("samlConfigId"),
};
// Reading and replacing use this same path, so the method is what separates a removal from them in
// the request.
inline constexpr runtime::OperationInfo kDeleteSamlConfig{
    "deleteSamlConfig", "DELETE", "/v1/sso/saml/{samlConfigId}", kDeleteSamlConfigParams};
using DeleteSamlConfigNoContent = runtime::Answer<kDeleteSamlConfig, 204>;
using DeleteSamlConfigDefault = runtime::Default<kDeleteSamlConfig>;

struct GetSamlConfigParams : runtime::Params {
  std::string SamlConfigID;
};
// The field is bound by pointer to member, so renaming it breaks the build here. The quoted name
// has no such check and must keep the spelling of the path's placeholder.
inline constexpr runtime::ParamDecl kGetSamlConfigParams[] = {
    runtime::Path<&GetSamlConfigParams::SamlConfigID>("samlConfigId"),
};
inline constexpr runtime::OperationInfo kGetSamlConfig{"getSamlConfig", "GET", "/v1/sso/saml/{samlConfigId}",
                                                       kGetSamlConfigParams};
using GetSamlConfigOK = runtime::Answer<kGetSamlConfig, 200, client::records::SAMLConfig>;
using GetSamlConfigDefault = runtime::Default<kGetSamlConfig>;

struct InitSignOnParams : runtime::Params {
  // Optional, so that no client type at all can be told from one given as an empty string.
  std::optional<std::string> ClientType;
  std::string SsoConfigID;
};
// One field goes to the query and one to the path, and just the path name has a placeholder to
// match. With ClientType cli and SsoConfigID c7 the target is /v1/sso/init/c7?client_type=cli.
inline constexpr runtime::ParamDecl kInitSignOnParams[] = {
    runtime::Query<&InitSignOnParams::ClientType>("client_type"),
    runtime::Path<&InitSignOnParams::SsoConfigID>("ssoConfigId"),
};
inline constexpr runtime::OperationInfo kInitSignOn{"initSignOn", "GET", "/v1/sso/init/{ssoConfigId}",
                                                    kInitSignOnParams};
using InitSignOnOK = runtime::Answer<kInitSignOn, 200, client::records::SignOnPayload>;
using InitSignOnDefault = runtime::Default<kInitSignOn>;

struct UpdateSamlConfigParams : runtime::Params {
  std::string SamlConfigID;
  // The payload is the record named for creating a configuration, not the SAMLConfig that the 200
  // answer carries.
  std::optional<client::records::CreateSAMLConfigPayload> UpdateSamlConfigPayload;
};
// Path and body values stand in one array; the wrapper around each field says which part of the
// request it belongs to.
inline constexpr runtime::ParamDecl kUpdateSamlConfigParams[] = {
    runtime::Path<&UpdateSamlConfigParams::SamlConfigID>("samlConfigId"),
    runtime::Body<&UpdateSamlConfigParams::UpdateSamlConfigPayload>("updateSamlConfigPayload"),
};
inline constexpr runtime::OperationInfo kUpdateSamlConfig{
    "updateSamlConfig", "PUT", "/v1/sso/saml/{samlConfigId}", kUpdateSamlConfigParams};
using UpdateSamlConfigOK = runtime::Answer<kUpdateSamlConfig, 200, client::records::SAMLConfig>;
using UpdateSamlConfigDefault = runtime::Default<kUpdateSamlConfig>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual, so that deleting a Client through a ClientService pointer runs Client's destructor as
  // well.
  virtual ~ClientService() = default;
  // Default arguments are chosen by the static type of the object, not by the override that runs.
  // The same = {} therefore stands here and in Client, and options can be left out through either
  // type.
  virtual runtime::CallResult<DeleteSamlConfigNoContent> DeleteSamlConfig(
      const DeleteSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetSamlConfigOK> GetSamlConfig(const GetSamlConfigParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<InitSignOnOK> InitSignOn(const InitSignOnParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateSamlConfigOK> UpdateSamlConfig(
      const UpdateSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<DeleteSamlConfigNoContent> DeleteSamlConfig(
      const DeleteSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetSamlConfigOK> GetSamlConfig(const GetSamlConfigParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const override;
  runtime::CallResult<InitSignOnOK> InitSignOn(const InitSignOnParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options = {}) const override;
  // ReplaceTransport comes from ServiceClient; this override makes it reachable through the
  // interface.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateSamlConfigOK> UpdateSamlConfig(
      const UpdateSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::sso_saml
