/*
 * Declares a read and an update of one team's configuration, both going to the same path and both
 * answering 200 with a TeamMFAConfig. The params structs hold the caller's values, the ParamDecl
 * tables assign them to path or body, and the OperationInfo constants join a table to a verb and
 * path. Client passes these to the runtime, and callers see it through ClientService.
 */
#pragma once

// A team's multi-factor configuration, read and replaced under one path.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/team_m_f_a_config.h"

namespace vusk::client::mfa {

struct GetTeamMFAConfigParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamMFAConfigParams[] = {
    runtime::Path<&GetTeamMFAConfigParams::TeamID>("teamId"),
};
// Has the same path as kUpdateTeamMFAConfig; the verb, GET here and PUT there, tells the
// operations apart.
inline constexpr runtime::OperationInfo kGetTeamMFAConfig{"getTeamMFAConfig", "GET", "/v1/teams/{teamId}/mfa",
                                                          kGetTeamMFAConfigParams};
using GetTeamMFAConfigOK = runtime::Answer<kGetTeamMFAConfig, 200, client::records::TeamMFAConfig>;
using GetTeamMFAConfigDefault = runtime::Default<kGetTeamMFAConfig>;

struct UpdateTeamMFAConfigParams : runtime::Params {
  // Starts empty, so a caller who fills in TeamID alone hands the update no configuration.
  std::optional<client::records::TeamMFAConfig> MfaConfig;
  std::string TeamID;
};
// The body entry has no placeholder in the path, but teamId must match one: a TeamID of "t1" gives
// /v1/teams/t1/mfa.
inline constexpr runtime::ParamDecl kUpdateTeamMFAConfigParams[] = {
    runtime::Body<&UpdateTeamMFAConfigParams::MfaConfig>("mfaConfig"),
    runtime::Path<&UpdateTeamMFAConfigParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kUpdateTeamMFAConfig{
    "updateTeamMFAConfig", "PUT", "/v1/teams/{teamId}/mfa", kUpdateTeamMFAConfigParams};
using UpdateTeamMFAConfigOK = runtime::Answer<kUpdateTeamMFAConfig, 200, client::records::TeamMFAConfig>;
using UpdateTeamMFAConfigDefault = runtime::Default<kUpdateTeamMFAConfig>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamMFAConfigOK> GetTeamMFAConfig(
      const GetTeamMFAConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateTeamMFAConfigOK> UpdateTeamMFAConfig(
      const UpdateTeamMFAConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Inherits its constructors, so New's transport and formats go straight to ServiceClient, with no
// answer limit named here.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetTeamMFAConfigOK> GetTeamMFAConfig(
      const GetTeamMFAConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateTeamMFAConfigOK> UpdateTeamMFAConfig(
      const UpdateTeamMFAConfigParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::mfa
