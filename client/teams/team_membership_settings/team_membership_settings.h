/*
 * Declares a read and an update of the settings of one member in one team, on a shared path told
 * apart by GET and PUT. The shapes are not symmetric: the read answers with a wrapper around an
 * optional settings record, the update sends a map of names to booleans and answers with the bare
 * record. Params structs, their tables and the OperationInfo constants describe the requests, and
 * Client passes them to the runtime.
 */
#pragma once

// The settings of one team membership: read (wrapped) and changed by a map of names to booleans.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/team_membership_settings.h"

namespace vusk::client::team_membership_settings {

// The 200 answer of a settings read: the settings, when given.
struct GetTeamMembershipSettingsOKBody {
  std::optional<client::records::TeamMembershipSettings> Settings{};
  // The JSON key for Settings is given in the source file, where VUSK_JSON_RECORD_DEFINE completes
  // this record.
  VUSK_CLOUD_INLINE_BODY(GetTeamMembershipSettingsOKBody, "getTeamMembershipSettingsOK")
};

struct GetTeamMembershipSettingsParams : runtime::Params {
  std::string MemberID;
  std::string TeamID;
};
// memberId and teamId are bound by name, so their order here need not follow the path: "m1" and
// "t1" give /v1/teams/t1/members/m1/settings.
inline constexpr runtime::ParamDecl kGetTeamMembershipSettingsParams[] = {
    runtime::Path<&GetTeamMembershipSettingsParams::MemberID>("memberId"),
    runtime::Path<&GetTeamMembershipSettingsParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamMembershipSettings{
    "getTeamMembershipSettings", "GET", "/v1/teams/{teamId}/members/{memberId}/settings",
    kGetTeamMembershipSettingsParams};
using GetTeamMembershipSettingsOK =
    runtime::Answer<kGetTeamMembershipSettings, 200, GetTeamMembershipSettingsOKBody>;
using GetTeamMembershipSettingsDefault = runtime::Default<kGetTeamMembershipSettings>;

struct UpdateTeamMembershipSettingsParams : runtime::Params {
  std::string MemberID;
  // An empty optional and an empty map are different values: the first holds no body, the second a
  // map with no names. A name can occur once, so assigning it again replaces the earlier boolean.
  std::optional<std::map<std::string, bool>> Settings;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUpdateTeamMembershipSettingsParams[] = {
    runtime::Path<&UpdateTeamMembershipSettingsParams::MemberID>("memberId"),
    runtime::Body<&UpdateTeamMembershipSettingsParams::Settings>("settings"),
    runtime::Path<&UpdateTeamMembershipSettingsParams::TeamID>("teamId"),
};
// Its answer type names TeamMembershipSettings itself, without the wrapper of the read, so code
// handling one answer does not fit the other.
inline constexpr runtime::OperationInfo kUpdateTeamMembershipSettings{
    "updateTeamMembershipSettings", "PUT", "/v1/teams/{teamId}/members/{memberId}/settings",
    kUpdateTeamMembershipSettingsParams};
using UpdateTeamMembershipSettingsOK =
    runtime::Answer<kUpdateTeamMembershipSettings, 200, client::records::TeamMembershipSettings>;
using UpdateTeamMembershipSettingsDefault = runtime::Default<kUpdateTeamMembershipSettings>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamMembershipSettingsOK> GetTeamMembershipSettings(
      const GetTeamMembershipSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateTeamMembershipSettingsOK> UpdateTeamMembershipSettings(
      const UpdateTeamMembershipSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Takes ServiceClient's constructors as they are, since neither answer is a listing that would
// call for the listing limit.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetTeamMembershipSettingsOK> GetTeamMembershipSettings(
      const GetTeamMembershipSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  // Goes through the base class, which holds the transport for both operations, so they change
  // over together.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateTeamMembershipSettingsOK> UpdateTeamMembershipSettings(
      const UpdateTeamMembershipSettingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_membership_settings
