/*
 * Declares reading and accepting a team invitation, two operations on one path that differ in verb
 * and in that accepting can also send a user. The id goes into the path and the secret into the
 * query, and no method has an auth argument. Both answers are wrapper records defined here, whose
 * JSON keys are listed in the source file.
 */
#pragma once

// Team invitations, addressed by id and secret and taking no credential: read and accepted.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/team.h"
#include "client/records/teams/team_member.h"
#include "client/records/teams/user.h"

namespace vusk::client::team_invites {

// The 200 answer of AcceptTeamInvitation: the new membership and its token.
struct AcceptTeamInvitationOKBody {
  std::optional<client::records::TeamMember> Member{};
  // A plain string, unlike the optional Member, so a missing token and an empty one look the same
  // to the caller.
  std::string Token{};
  // The keys for these members stand in kAcceptTeamInvitationOKBodyFields; a member added here
  // needs a row there to be tied to a key.
  VUSK_CLOUD_INLINE_BODY(AcceptTeamInvitationOKBody, "acceptTeamInvitationOK")
};

// The 200 answer of GetTeamInvitation: the invited membership, its team and whether the
// invitee must register first.
struct GetTeamInvitationOKBody {
  std::optional<client::records::TeamMember> Membership{};
  // Has three states: unset, false and true. Testing the optional itself only asks whether a value
  // is present, so an answer of false still passes that test; read the value inside.
  std::optional<bool> RegistrationRequired{};
  std::optional<client::records::Team> Team{};
  VUSK_CLOUD_INLINE_BODY(GetTeamInvitationOKBody, "getTeamInvitationOK")
};

struct AcceptTeamInvitationParams : runtime::Params {
  std::string ID;
  std::string Secret;
  std::optional<client::records::User> User;
};
// Three kinds of place are used: with ID "7" and Secret "abc" the request goes to
// /v1/teams/invites/7 with secret=abc in the query and User as the body.
inline constexpr runtime::ParamDecl kAcceptTeamInvitationParams[] = {
    runtime::Path<&AcceptTeamInvitationParams::ID>("id"),
    runtime::Query<&AcceptTeamInvitationParams::Secret>("secret"),
    runtime::Body<&AcceptTeamInvitationParams::User>("user"),
};
// The trailing false appears on both invitation operations, the ones called with no auth writer;
// keep the flag and the nullptr in step.
inline constexpr runtime::OperationInfo kAcceptTeamInvitation{
    "acceptTeamInvitation", "PUT", "/v1/teams/invites/{id}", kAcceptTeamInvitationParams, false};
using AcceptTeamInvitationOK = runtime::Answer<kAcceptTeamInvitation, 200, AcceptTeamInvitationOKBody>;
using AcceptTeamInvitationDefault = runtime::Default<kAcceptTeamInvitation>;

struct GetTeamInvitationParams : runtime::Params {
  std::string ID;
  std::string Secret;
};
inline constexpr runtime::ParamDecl kGetTeamInvitationParams[] = {
    runtime::Path<&GetTeamInvitationParams::ID>("id"),
    runtime::Query<&GetTeamInvitationParams::Secret>("secret"),
};
inline constexpr runtime::OperationInfo kGetTeamInvitation{
    "getTeamInvitation", "GET", "/v1/teams/invites/{id}", kGetTeamInvitationParams, false};
using GetTeamInvitationOK = runtime::Answer<kGetTeamInvitation, 200, GetTeamInvitationOKBody>;
using GetTeamInvitationDefault = runtime::Default<kGetTeamInvitation>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<AcceptTeamInvitationOK> AcceptTeamInvitation(
      const AcceptTeamInvitationParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamInvitationOK> GetTeamInvitation(
      const GetTeamInvitationParams* params, const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Both operations leave out the auth argument, so a caller has no credential to supply.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<AcceptTeamInvitationOK> AcceptTeamInvitation(
      const AcceptTeamInvitationParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamInvitationOK> GetTeamInvitation(
      const GetTeamInvitationParams* params, const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_invites
