/*
 * Declares five operations on two paths: the members of a team, listed with GET and added to with
 * POST, and one member, reached by GET, PUT and DELETE. For every operation a params struct holds
 * the caller's values, a table assigns them to path or body by name, and an OperationInfo joins
 * that table to verb and path. The answer types fix the expected status and payload. Client hands
 * these constants to the runtime and is used through ClientService.
 */
#pragma once

// The members of a team: listing, inviting, and reading, changing and removing one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/team_member.h"
#include "client/records/teams/team_member_invite.h"

namespace vusk::client::team_members {

struct CreateTeamMemberParams : runtime::Params {
  // What is sent is a TeamMemberInvite, while the answer holds TeamMember records. It starts
  // empty, so the caller must set it for an invite to be passed.
  std::optional<client::records::TeamMemberInvite> Invite;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreateTeamMemberParams[] = {
    runtime::Body<&CreateTeamMemberParams::Invite>("invite"),
    runtime::Path<&CreateTeamMemberParams::TeamID>("teamId"),
};
// One invite is answered with a list, and its elements are optional, so walk the whole list and
// test an element before using it.
inline constexpr runtime::OperationInfo kCreateTeamMember{
    "createTeamMember", "POST", "/v1/teams/{teamId}/members", kCreateTeamMemberParams};
using CreateTeamMemberCreated =
    runtime::Answer<kCreateTeamMember, 201, std::vector<std::optional<client::records::TeamMember>>>;
using CreateTeamMemberDefault = runtime::Default<kCreateTeamMember>;

// Both ids are plain strings, so swapping them compiles without complaint; set them by name.
struct DeleteTeamMemberParams : runtime::Params {
  std::string MemberID;
  std::string TeamID;
};
// Entries are matched to placeholders by name, not by position: memberId is first here but last in
// the path. MemberID "m1" and TeamID "t1" give /v1/teams/t1/members/m1.
inline constexpr runtime::ParamDecl kDeleteTeamMemberParams[] = {
    runtime::Path<&DeleteTeamMemberParams::MemberID>("memberId"),
    runtime::Path<&DeleteTeamMemberParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kDeleteTeamMember{
    "deleteTeamMember", "DELETE", "/v1/teams/{teamId}/members/{memberId}", kDeleteTeamMemberParams};
using DeleteTeamMemberNoContent = runtime::Answer<kDeleteTeamMember, 204>;
using DeleteTeamMemberDefault = runtime::Default<kDeleteTeamMember>;

// Holds the same two ids as DeleteTeamMemberParams but is a type of its own, so params of a read
// cannot be passed to a delete by mistake.
struct GetTeamMemberParams : runtime::Params {
  std::string MemberID;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamMemberParams[] = {
    runtime::Path<&GetTeamMemberParams::MemberID>("memberId"),
    runtime::Path<&GetTeamMemberParams::TeamID>("teamId"),
};
// Same path as the delete and the update; the verb alone picks a read, so a wrong verb here would
// still reach a valid address.
inline constexpr runtime::OperationInfo kGetTeamMember{
    "getTeamMember", "GET", "/v1/teams/{teamId}/members/{memberId}", kGetTeamMemberParams};
using GetTeamMemberOK = runtime::Answer<kGetTeamMember, 200, client::records::TeamMember>;
using GetTeamMemberDefault = runtime::Default<kGetTeamMember>;

struct GetTeamMembersParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamMembersParams[] = {
    runtime::Path<&GetTeamMembersParams::TeamID>("teamId"),
};
// Shares its path with kCreateTeamMember and has the same payload type, but expects status 200
// where the create expects 201. No parameter narrows or pages the listing.
inline constexpr runtime::OperationInfo kGetTeamMembers{"getTeamMembers", "GET", "/v1/teams/{teamId}/members",
                                                        kGetTeamMembersParams};
using GetTeamMembersOK =
    runtime::Answer<kGetTeamMembers, 200, std::vector<std::optional<client::records::TeamMember>>>;
using GetTeamMembersDefault = runtime::Default<kGetTeamMembers>;

struct UpdateTeamMemberParams : runtime::Params {
  // Carries the changed record only. The member to be changed is chosen by MemberID below, which
  // is separate from anything held in this record.
  std::optional<client::records::TeamMember> Member;
  std::string MemberID;
  std::string TeamID;
};
// One body entry and two path entries, so both placeholders of the path are covered and the record
// travels apart from the ids.
inline constexpr runtime::ParamDecl kUpdateTeamMemberParams[] = {
    runtime::Body<&UpdateTeamMemberParams::Member>("member"),
    runtime::Path<&UpdateTeamMemberParams::MemberID>("memberId"),
    runtime::Path<&UpdateTeamMemberParams::TeamID>("teamId"),
};
// The 200 answer holds a TeamMember, the same record type that was sent, so the caller can read
// the outcome without a second request.
inline constexpr runtime::OperationInfo kUpdateTeamMember{
    "updateTeamMember", "PUT", "/v1/teams/{teamId}/members/{memberId}", kUpdateTeamMemberParams};
using UpdateTeamMemberOK = runtime::Answer<kUpdateTeamMember, 200, client::records::TeamMember>;
using UpdateTeamMemberDefault = runtime::Default<kUpdateTeamMember>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual so that a Client can be destroyed through a pointer to this interface.
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateTeamMemberCreated> CreateTeamMember(
      const CreateTeamMemberParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteTeamMemberNoContent> DeleteTeamMember(
      const DeleteTeamMemberParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamMemberOK> GetTeamMember(const GetTeamMemberParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamMembersOK> GetTeamMembers(
      const GetTeamMembersParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Part of the interface, so the transport can be replaced without knowing the concrete class;
  // being non-const, it cannot be called through a const reference.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateTeamMemberOK> UpdateTeamMember(
      const UpdateTeamMemberParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Joins the interface callers see to ServiceClient, the base that takes the transport and formats.
// The limit passed below applies to the client as a whole, not just to the calls that return
// lists.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateTeamMemberCreated> CreateTeamMember(
      const CreateTeamMemberParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteTeamMemberNoContent> DeleteTeamMember(
      const DeleteTeamMemberParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamMemberOK> GetTeamMember(const GetTeamMemberParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamMembersOK> GetTeamMembers(const GetTeamMembersParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateTeamMemberOK> UpdateTeamMember(
      const UpdateTeamMemberParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_members
