// The field tables of teamspaces and tags.

#include "client/records/teams/create_teamspace.h"
#include "client/records/teams/create_teamspace_membership.h"
#include "client/records/teams/list_teamspace.h"
#include "client/records/teams/paged_teamspaces.h"
#include "client/records/teams/tag.h"
#include "client/records/teams/teamspace.h"
#include "client/records/teams/teamspace_member.h"
#include "client/records/teams/update_teamspace.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Name is required but has no length bounds here; those stand in the bodies that create and rename
// a teamspace.
constexpr Field kTeamspaceFields[] = {
    F<&Teamspace::ID>("id", Optional().ReadOnly()),
    F<&Teamspace::Members>("members", Always()),
    F<&Teamspace::Name>("name", Required()),
};

// All three fields are read-only, so members are not edited through this record; changes name them
// by membership ID instead.
constexpr Field kTeamspaceMemberFields[] = {
    F<&TeamspaceMember::MembershipID>("membership_id", Optional().ReadOnly()),
    F<&TeamspaceMember::Name>("name", Optional().ReadOnly()),
    F<&TeamspaceMember::UserID>("user_id", Optional().ReadOnly()),
};

// MinLength(1) is needed besides Required(), since a present but empty name is not a missing one.
// Names of 1 to 255 characters pass.
constexpr Field kCreateTeamspaceFields[] = {
    F<&CreateTeamspace::MembershipIds>("membership_ids", Always()),
    F<&CreateTeamspace::Name>("name", Required().MinLength(1).MaxLength(255)),
};

// Only membership IDs are sent, so this body cannot rename the teamspace.
constexpr Field kCreateTeamspaceMembershipFields[] = {
    F<&CreateTeamspaceMembership::MembershipIds>("membership_ids", Always()),
};

// The bounds repeat those of kCreateTeamspaceFields and should change together with them.
constexpr Field kUpdateTeamspaceFields[] = {
    F<&UpdateTeamspace::Name>("name", Required().MinLength(1).MaxLength(255)),
};

// The list form is read-only throughout and leaves out the members.
constexpr Field kListTeamspaceFields[] = {
    F<&ListTeamspace::ID>("id", Optional().ReadOnly()),
    F<&ListTeamspace::Name>("name", Optional().ReadOnly()),
};

constexpr Field kPagedTeamspacesFields[] = {
    F<&PagedTeamspaces::Metadata>("metadata", Settable()),
    F<&PagedTeamspaces::Records>("records", Always()),
};

// Name, of at most 50 characters, and Active are the fields a caller can write.
constexpr Field kTagFields[] = {
    F<&Tag::Active>("active", Settable()),
    F<&Tag::CreatedAt>("created_at", Always().ReadOnly()),
    F<&Tag::ID>("id", Optional().ReadOnly()),
    F<&Tag::Name>("name", Required().MaxLength(50)),
    F<&Tag::TeamID>("team_id", Optional().ReadOnly()),
    F<&Tag::UpdatedAt>("updated_at", Always().ReadOnly()),
};

}  // namespace

VUSK_JSON_RECORD_DEFINE(Teamspace, kTeamspaceFields)
VUSK_JSON_RECORD_DEFINE(TeamspaceMember, kTeamspaceMemberFields)
VUSK_JSON_RECORD_DEFINE(CreateTeamspace, kCreateTeamspaceFields)
VUSK_JSON_RECORD_DEFINE(CreateTeamspaceMembership, kCreateTeamspaceMembershipFields)
VUSK_JSON_RECORD_DEFINE(UpdateTeamspace, kUpdateTeamspaceFields)
VUSK_JSON_RECORD_DEFINE(ListTeamspace, kListTeamspaceFields)
VUSK_JSON_RECORD_DEFINE(PagedTeamspaces, kPagedTeamspacesFields)
VUSK_JSON_RECORD_DEFINE(Tag, kTagFields)

}  // namespace vusk::client::records
