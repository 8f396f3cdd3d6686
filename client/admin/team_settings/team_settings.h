/*
 * Reads and changes a team's settings through a GET and a PUT on the same path, with a different
 * shape in each direction. The read answers with an object that holds the settings under a key, so
 * its result is reached through GetTeamSettingsOKBody. The update takes a flat map of names to
 * booleans and answers with the TeamSettings record directly, without the wrapper. Both go through
 * the service interface to one client, which passes them to the runtime.
 */
#pragma once

// A team's settings: read (wrapped) and changed by a map of names to booleans.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/team_settings.h"

namespace vusk::client::team_settings {

// The 200 answer of a settings read: the settings, when given.
struct GetTeamSettingsOKBody {
  std::optional<client::records::TeamSettings> Settings{};
  VUSK_CLOUD_INLINE_BODY(GetTeamSettingsOKBody, "getTeamSettingsOK")
};

struct GetTeamSettingsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamSettingsParams[] = {
    runtime::Path<&GetTeamSettingsParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamSettings{
    "getTeamSettings", "GET", "/v1/teams/{teamId}/settings", kGetTeamSettingsParams};
using GetTeamSettingsOK = runtime::Answer<kGetTeamSettings, 200, GetTeamSettingsOKBody>;
using GetTeamSettingsDefault = runtime::Default<kGetTeamSettings>;

struct UpdateTeamSettingsParams : runtime::Params {
  // An absent map and an empty one are distinct: std::nullopt means no body value was set, while
  // an empty map is a value that names no setting. Keys are unique, so a name has one value per
  // request.
  std::optional<std::map<std::string, bool>> Settings;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUpdateTeamSettingsParams[] = {
    runtime::Body<&UpdateTeamSettingsParams::Settings>("settings"),
    runtime::Path<&UpdateTeamSettingsParams::TeamID>("teamId"),
};
// Settings holding x = true and TeamID "t1" give PUT /v1/teams/t1/settings with that one pair as
// the body.
inline constexpr runtime::OperationInfo kUpdateTeamSettings{
    "updateTeamSettings", "PUT", "/v1/teams/{teamId}/settings", kUpdateTeamSettingsParams};
using UpdateTeamSettingsOK = runtime::Answer<kUpdateTeamSettings, 200, client::records::TeamSettings>;
using UpdateTeamSettingsDefault = runtime::Default<kUpdateTeamSettings>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamSettingsOK> GetTeamSettings(
      const GetTeamSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateTeamSettingsOK> UpdateTeamSettings(
      const UpdateTeamSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Inherits the base's constructors rather than passing kListingAnswerLimit, as neither answer is a
// listing; the transport and formats given to New therefore have to fit a ServiceClient
// constructor.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetTeamSettingsOK> GetTeamSettings(const GetTeamSettingsParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateTeamSettingsOK> UpdateTeamSettings(
      const UpdateTeamSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_settings
