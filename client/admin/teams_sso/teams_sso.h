/*
 * Declares five operations over two paths, /sso and its child /sso/saml, together with the client
 * that runs them. Every operation is built up in the same steps: a params struct, a table binding
 * its fields to wire names, an OperationInfo holding method, path and table, and then the answer
 * aliases derived from it. Callers fill a params struct and pass it with an auth writer to a
 * ClientService method, which Client implements. The SSO and SAML configurations are separate
 * records, so reading one does not yield the other.
 */
#pragma once

// A team's single sign-on configuration (read, set, deleted) and its SAML configuration (created,
// read).

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/create_s_a_m_l_config_payload.h"
#include "client/records/admin/s_a_m_l_config.h"
#include "client/records/admin/s_s_o_config.h"

namespace vusk::client::teams_sso {

struct CreateTeamSamlConfigParams : runtime::Params {
  // The body is optional and starts out empty, so the caller has to assign a payload here for one
  // to be available to the request.
  std::optional<client::records::CreateSAMLConfigPayload> SamlConfig;
  std::string TeamID;
};
// Body and Path decide where a field goes in the request: samlConfig becomes the body, and teamId
// fills the placeholder of the same name.
inline constexpr runtime::ParamDecl kCreateTeamSamlConfigParams[] = {
    runtime::Body<&CreateTeamSamlConfigParams::SamlConfig>("samlConfig"),
    runtime::Path<&CreateTeamSamlConfigParams::TeamID>("teamId"),
};
// Creation expects status 201 with the stored record's type, SAMLConfig, which differs from the
// CreateSAMLConfigPayload that is sent.
inline constexpr runtime::OperationInfo kCreateTeamSamlConfig{
    "createTeamSamlConfig", "POST", "/v1/teams/{teamId}/sso/saml", kCreateTeamSamlConfigParams};
using CreateTeamSamlConfigCreated = runtime::Answer<kCreateTeamSamlConfig, 201, client::records::SAMLConfig>;
using CreateTeamSamlConfigDefault = runtime::Default<kCreateTeamSamlConfig>;

struct DeleteTeamSsoConfigParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kDeleteTeamSsoConfigParams[] = {
    runtime::Path<&DeleteTeamSsoConfigParams::TeamID>("teamId"),
};
// The path is /sso, the one used for reading and setting the SSO configuration. No DELETE is
// declared for /sso/saml. The success alias gives status 204 and no record type.
inline constexpr runtime::OperationInfo kDeleteTeamSsoConfig{
    "deleteTeamSsoConfig", "DELETE", "/v1/teams/{teamId}/sso", kDeleteTeamSsoConfigParams};
using DeleteTeamSsoConfigNoContent = runtime::Answer<kDeleteTeamSsoConfig, 204>;
using DeleteTeamSsoConfigDefault = runtime::Default<kDeleteTeamSsoConfig>;

// Has the same single field as the params of the SSO read and delete, yet stays a type of its own:
// the member pointers in the table below refer to this struct, and a method given another
// operation's params does not compile.
struct GetTeamSamlConfigParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamSamlConfigParams[] = {
    runtime::Path<&GetTeamSamlConfigParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamSamlConfig{
    "getTeamSamlConfig", "GET", "/v1/teams/{teamId}/sso/saml", kGetTeamSamlConfigParams};
using GetTeamSamlConfigOK = runtime::Answer<kGetTeamSamlConfig, 200, client::records::SAMLConfig>;
using GetTeamSamlConfigDefault = runtime::Default<kGetTeamSamlConfig>;

struct GetTeamSsoConfigParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamSsoConfigParams[] = {
    runtime::Path<&GetTeamSsoConfigParams::TeamID>("teamId"),
};
// GetTeamSsoConfigOK uses the same SSOConfig record that SetTeamSsoConfig takes as its body, so a
// configuration that was read can be changed and sent back.
inline constexpr runtime::OperationInfo kGetTeamSsoConfig{"getTeamSsoConfig", "GET", "/v1/teams/{teamId}/sso",
                                                          kGetTeamSsoConfigParams};
using GetTeamSsoConfigOK = runtime::Answer<kGetTeamSsoConfig, 200, client::records::SSOConfig>;
using GetTeamSsoConfigDefault = runtime::Default<kGetTeamSsoConfig>;

struct SetTeamSsoConfigParams : runtime::Params {
  std::optional<client::records::SSOConfig> SsoConfig;
  // A plain string has no unset state; it starts out empty, so the caller must fill it in before
  // the call.
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kSetTeamSsoConfigParams[] = {
    runtime::Body<&SetTeamSsoConfigParams::SsoConfig>("ssoConfig"),
    runtime::Path<&SetTeamSsoConfigParams::TeamID>("teamId"),
};
// By HTTP convention PUT replaces what the path addresses, so send a complete configuration and
// not just the changed fields. Success is 200 with a record, unlike the 201 of the SAML create.
inline constexpr runtime::OperationInfo kSetTeamSsoConfig{"setTeamSsoConfig", "PUT", "/v1/teams/{teamId}/sso",
                                                          kSetTeamSsoConfigParams};
using SetTeamSsoConfigOK = runtime::Answer<kSetTeamSsoConfig, 200, client::records::SSOConfig>;
using SetTeamSsoConfigDefault = runtime::Default<kSetTeamSsoConfig>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual so that a Client can be destroyed through a ClientService pointer.
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateTeamSamlConfigCreated> CreateTeamSamlConfig(
      const CreateTeamSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteTeamSsoConfigNoContent> DeleteTeamSsoConfig(
      const DeleteTeamSsoConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamSamlConfigOK> GetTeamSamlConfig(
      const GetTeamSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamSsoConfigOK> GetTeamSsoConfig(
      const GetTeamSsoConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<SetTeamSsoConfigOK> SetTeamSsoConfig(
      const SetTeamSsoConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations: a holder of a const ClientService can make calls but cannot
  // swap the transport.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Joins the interface to runtime::ServiceClient, whose constructors it inherits, so the two
// arguments given to New reach the base unchanged.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<CreateTeamSamlConfigCreated> CreateTeamSamlConfig(
      const CreateTeamSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteTeamSsoConfigNoContent> DeleteTeamSsoConfig(
      const DeleteTeamSsoConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamSamlConfigOK> GetTeamSamlConfig(
      const GetTeamSamlConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamSsoConfigOK> GetTeamSsoConfig(
      const GetTeamSsoConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<SetTeamSsoConfigOK> SetTeamSsoConfig(
      const SetTeamSsoConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  // Bridges the interface to the base class, which supplies ReplaceTransport; the pointer is moved
  // along because the parameter is already this method's own copy.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::teams_sso
