/*
 * Parameter structs, binding tables and operation entries describe how teamspaces are managed, and
 * a client interface exposes them as typed calls. Creating and listing teamspaces start from a
 * team identifier; the other operations need only the teamspace's own identifier and use paths
 * under /spaces. Data flows from a filled struct through its table into the request, and comes
 * back as the answer type built from the entry. The two paged listings use /v1.1 paths while the
 * rest use /v1, so a path can't be derived from its neighbours.
 */
#pragma once

// A team's teamspaces (named groups of its members), their members and their packages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/teams/create_teamspace.h"
#include "client/records/teams/create_teamspace_membership.h"
#include "client/records/teams/paged_teamspaces.h"
#include "client/records/teams/team_member.h"
#include "client/records/teams/teamspace.h"
#include "client/records/teams/update_teamspace.h"

namespace vusk::client::teamspaces {

struct AddTeamspaceMembershipParams : runtime::Params {
  // One record covers the whole request, and the answer is a list of team members, so a single
  // call can report more than one of them.
  std::optional<client::records::CreateTeamspaceMembership> Memberships;
  std::string TeamspaceID;
};
inline constexpr runtime::ParamDecl kAddTeamspaceMembershipParams[] = {
    runtime::Body<&AddTeamspaceMembershipParams::Memberships>("memberships"),
    runtime::Path<&AddTeamspaceMembershipParams::TeamspaceID>("teamspaceId"),
};
// Same path as getTeamspaceMembers, and the same list type in the answer, but with POST and a 201.
// Elements are optionals here too.
inline constexpr runtime::OperationInfo kAddTeamspaceMembership{
    "addTeamspaceMembership", "POST", "/v1/spaces/{teamspaceId}/members", kAddTeamspaceMembershipParams};
using AddTeamspaceMembershipCreated =
    runtime::Answer<kAddTeamspaceMembership, 201, std::vector<std::optional<client::records::TeamMember>>>;
using AddTeamspaceMembershipDefault = runtime::Default<kAddTeamspaceMembership>;

struct CreateTeamspaceParams : runtime::Params {
  // The owning team, used only in the path; the new teamspace's own data goes in the body record.
  std::string TeamID;
  std::optional<client::records::CreateTeamspace> Teamspace;
};
inline constexpr runtime::ParamDecl kCreateTeamspaceParams[] = {
    runtime::Path<&CreateTeamspaceParams::TeamID>("teamId"),
    runtime::Body<&CreateTeamspaceParams::Teamspace>("teamspace"),
};
// Nested under the team since the teamspace has no identifier yet. Later calls on it use
// /v1/spaces and no longer name the team.
inline constexpr runtime::OperationInfo kCreateTeamspace{"createTeamspace", "POST",
                                                         "/v1/teams/{teamId}/spaces", kCreateTeamspaceParams};
using CreateTeamspaceCreated = runtime::Answer<kCreateTeamspace, 201, client::records::Teamspace>;
using CreateTeamspaceDefault = runtime::Default<kCreateTeamspace>;

struct DeleteTeamspaceParams : runtime::Params {
  std::string TeamspaceID;
};
inline constexpr runtime::ParamDecl kDeleteTeamspaceParams[] = {
    runtime::Path<&DeleteTeamspaceParams::TeamspaceID>("teamspaceId"),
};
// Shares the path /v1/spaces/{teamspaceId} with getTeamspace and updateTeamspace and differs by
// verb.
inline constexpr runtime::OperationInfo kDeleteTeamspace{"deleteTeamspace", "DELETE",
                                                         "/v1/spaces/{teamspaceId}", kDeleteTeamspaceParams};
using DeleteTeamspaceNoContent = runtime::Answer<kDeleteTeamspace, 204>;
using DeleteTeamspaceDefault = runtime::Default<kDeleteTeamspace>;

struct DeleteTeamspaceMembershipParams : runtime::Params {
  // Identifies the membership to remove, in its own path segment after members.
  std::string MembershipID;
  std::string TeamspaceID;
};
// The rows stand in another order than the placeholders, and their names show which belongs to
// which. For MembershipID m1 and TeamspaceID s1 the path reads /v1/spaces/s1/members/m1.
inline constexpr runtime::ParamDecl kDeleteTeamspaceMembershipParams[] = {
    runtime::Path<&DeleteTeamspaceMembershipParams::MembershipID>("membershipId"),
    runtime::Path<&DeleteTeamspaceMembershipParams::TeamspaceID>("teamspaceId"),
};
inline constexpr runtime::OperationInfo kDeleteTeamspaceMembership{
    "deleteTeamspaceMembership", "DELETE", "/v1/spaces/{teamspaceId}/members/{membershipId}",
    kDeleteTeamspaceMembershipParams};
using DeleteTeamspaceMembershipNoContent = runtime::Answer<kDeleteTeamspaceMembership, 204>;
using DeleteTeamspaceMembershipDefault = runtime::Default<kDeleteTeamspaceMembership>;

struct GetTeamspaceParams : runtime::Params {
  std::string TeamspaceID;
};
inline constexpr runtime::ParamDecl kGetTeamspaceParams[] = {
    runtime::Path<&GetTeamspaceParams::TeamspaceID>("teamspaceId"),
};
// Success yields a Teamspace, the same type that create and update give, so one reader can handle
// all three.
inline constexpr runtime::OperationInfo kGetTeamspace{"getTeamspace", "GET", "/v1/spaces/{teamspaceId}",
                                                      kGetTeamspaceParams};
using GetTeamspaceOK = runtime::Answer<kGetTeamspace, 200, client::records::Teamspace>;
using GetTeamspaceDefault = runtime::Default<kGetTeamspace>;

struct GetTeamspaceMembersParams : runtime::Params {
  std::string TeamspaceID;
};
inline constexpr runtime::ParamDecl kGetTeamspaceMembersParams[] = {
    runtime::Path<&GetTeamspaceMembersParams::TeamspaceID>("teamspaceId"),
};
// Its table has no limit or page row, so the caller can't ask for a part of the list.
inline constexpr runtime::OperationInfo kGetTeamspaceMembers{
    "getTeamspaceMembers", "GET", "/v1/spaces/{teamspaceId}/members", kGetTeamspaceMembersParams};
using GetTeamspaceMembersOK =
    runtime::Answer<kGetTeamspaceMembers, 200, std::vector<std::optional<client::records::TeamMember>>>;
using GetTeamspaceMembersDefault = runtime::Default<kGetTeamspaceMembers>;

// Filters and paging for one teamspace's packages. Apart from the identifier, each member is an
// optional, so a zero limit or an empty name that was set on purpose stays distinct from one never
// set. A freshly built object has no status filter; SetDefaults or WithDefaults has to be called
// to get it.
struct GetTeamspacePackagesParams : runtime::Params {
  std::optional<base::Time> CreatedAtEnd;
  std::optional<base::Time> CreatedAtStart;
  std::optional<int64_t> Limit;
  std::optional<std::string> Name;
  std::optional<int64_t> Page;
  std::optional<std::string> Portal;
  std::optional<std::string> Sender;
  std::optional<std::string> Sort;
  // The one filter that holds several values, and the only one SetDefaults fills. Compare Tags,
  // which is a single string.
  std::optional<std::vector<std::string>> Status;
  std::optional<std::string> Tags;
  // Cleared by SetDefaults along with the filters, so assign it after that call, or the path has
  // an empty identifier.
  std::string TeamspaceID;

  // The declared defaults alone: every other parameter is cleared; time-out, context and
  // client stay.
  void SetDefaults() {
    // Copies just the base part before the reset. This must come first, since the next assignment
    // overwrites the base part as well. For example, with Limit 50 and a time-out set, Limit ends
    // up empty and the time-out returns.
    runtime::Params kept = *this;
    *this = GetTeamspacePackagesParams{};
    // The cast limits the assignment to the base part, so the members cleared by the line above
    // stay cleared.
    static_cast<runtime::Params&>(*this) = std::move(kept);
    // Replaces any status list the caller had set, so a custom filter has to be assigned after the
    // defaults.
    Status = std::vector<std::string>{"finalized", "expired"};
  }
  // Same reset, but returns this very object so that calls can be chained. The reference is no
  // copy, so it must not outlive the object it was called on; on a temporary, use it within the
  // same expression.
  GetTeamspacePackagesParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
};
// Wire names follow no single style: the two time filters use underscores and teamspaceId uses
// capitals. They are part of the request, so copy them as they are. A new filter needs a member
// above and a row here.
inline constexpr runtime::ParamDecl kGetTeamspacePackagesParams[] = {
    runtime::Query<&GetTeamspacePackagesParams::CreatedAtEnd>("created_at_end"),
    runtime::Query<&GetTeamspacePackagesParams::CreatedAtStart>("created_at_start"),
    runtime::Query<&GetTeamspacePackagesParams::Limit>("limit"),
    runtime::Query<&GetTeamspacePackagesParams::Name>("name"),
    runtime::Query<&GetTeamspacePackagesParams::Page>("page"),
    runtime::Query<&GetTeamspacePackagesParams::Portal>("portal"),
    runtime::Query<&GetTeamspacePackagesParams::Sender>("sender"),
    runtime::Query<&GetTeamspacePackagesParams::Sort>("sort"),
    runtime::Query<&GetTeamspacePackagesParams::Status>("status"),
    runtime::Query<&GetTeamspacePackagesParams::Tags>("tags"),
    runtime::Path<&GetTeamspacePackagesParams::TeamspaceID>("teamspaceId"),
};
// On /v1.1, unlike the single-teamspace operations. The answer is the PagedInboxPackages record
// and not a bare list.
inline constexpr runtime::OperationInfo kGetTeamspacePackages{
    "getTeamspacePackages", "GET", "/v1.1/spaces/{teamspaceId}/packages", kGetTeamspacePackagesParams};
using GetTeamspacePackagesOK =
    runtime::Answer<kGetTeamspacePackages, 200, client::records::PagedInboxPackages>;
using GetTeamspacePackagesDefault = runtime::Default<kGetTeamspacePackages>;

// Limit and Page are optionals, so page 0 can be asked for explicitly and is not mistaken for no
// page.
struct GetTeamspacesParams : runtime::Params {
  std::optional<int64_t> Limit;
  std::optional<std::string> Name;
  std::optional<int64_t> Page;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamspacesParams[] = {
    runtime::Query<&GetTeamspacesParams::Limit>("limit"),
    runtime::Query<&GetTeamspacesParams::Name>("name"),
    runtime::Query<&GetTeamspacesParams::Page>("page"),
    runtime::Path<&GetTeamspacesParams::TeamID>("teamId"),
};
// Differs from createTeamspace in version as well as verb: the listing is at
// /v1.1/teams/{teamId}/spaces and creation at /v1/teams/{teamId}/spaces.
inline constexpr runtime::OperationInfo kGetTeamspaces{"getTeamspaces", "GET", "/v1.1/teams/{teamId}/spaces",
                                                       kGetTeamspacesParams};
using GetTeamspacesOK = runtime::Answer<kGetTeamspaces, 200, client::records::PagedTeamspaces>;
using GetTeamspacesDefault = runtime::Default<kGetTeamspaces>;

struct UpdateTeamspaceParams : runtime::Params {
  // An UpdateTeamspace record, a type apart from the CreateTeamspace used for creation and the
  // Teamspace that comes back.
  std::optional<client::records::UpdateTeamspace> Teamspace;
  std::string TeamspaceID;
};
inline constexpr runtime::ParamDecl kUpdateTeamspaceParams[] = {
    runtime::Body<&UpdateTeamspaceParams::Teamspace>("teamspace"),
    runtime::Path<&UpdateTeamspaceParams::TeamspaceID>("teamspaceId"),
};
// The identifier comes from the path row, and the reply carries a Teamspace, so the caller need
// not call getTeamspace to see the outcome.
inline constexpr runtime::OperationInfo kUpdateTeamspace{"updateTeamspace", "PUT", "/v1/spaces/{teamspaceId}",
                                                         kUpdateTeamspaceParams};
using UpdateTeamspaceOK = runtime::Answer<kUpdateTeamspace, 200, client::records::Teamspace>;
using UpdateTeamspaceDefault = runtime::Default<kUpdateTeamspace>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Lets a holder of a ClientService pointer destroy the concrete client correctly.
  virtual ~ClientService() = default;
  // Keep the empty options default the same as on the override, as C++ takes it from the static
  // type through which the call is made.
  virtual runtime::CallResult<AddTeamspaceMembershipCreated> AddTeamspaceMembership(
      const AddTeamspaceMembershipParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<CreateTeamspaceCreated> CreateTeamspace(
      const CreateTeamspaceParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteTeamspaceNoContent> DeleteTeamspace(
      const DeleteTeamspaceParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteTeamspaceMembershipNoContent> DeleteTeamspaceMembership(
      const DeleteTeamspaceMembershipParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamspaceOK> GetTeamspace(const GetTeamspaceParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamspaceMembersOK> GetTeamspaceMembers(
      const GetTeamspaceMembersParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamspacePackagesOK> GetTeamspacePackages(
      const GetTeamspacePackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamspacesOK> GetTeamspaces(const GetTeamspacesParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options = {}) const = 0;
  // Changes the client that all its holders share, so a swap made through one shared_ptr reaches
  // the others.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateTeamspaceOK> UpdateTeamspace(
      const UpdateTeamspaceParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Has no data members of its own; what it is constructed with goes to ServiceClient. The
// operations pass *this to runtime::Call, which is how the call reaches that base.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  // Const, like the other operations, so a call can be made through a const client; only
  // SetTransport needs a mutable one.
  runtime::CallResult<AddTeamspaceMembershipCreated> AddTeamspaceMembership(
      const AddTeamspaceMembershipParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<CreateTeamspaceCreated> CreateTeamspace(
      const CreateTeamspaceParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteTeamspaceNoContent> DeleteTeamspace(
      const DeleteTeamspaceParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteTeamspaceMembershipNoContent> DeleteTeamspaceMembership(
      const DeleteTeamspaceMembershipParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamspaceOK> GetTeamspace(const GetTeamspaceParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamspaceMembersOK> GetTeamspaceMembers(
      const GetTeamspaceMembersParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamspacePackagesOK> GetTeamspacePackages(
      const GetTeamspacePackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamspacesOK> GetTeamspaces(const GetTeamspacesParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const override;
  // Moves the pointer on to the base, so this class keeps no second copy that could fall out of
  // step.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateTeamspaceOK> UpdateTeamspace(const UpdateTeamspaceParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::teamspaces
