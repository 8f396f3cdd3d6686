// The field tables of team members and the bodies that invite and join them.

#include "client/records/teams/team_member.h"
#include "client/records/teams/team_member_invite.h"
#include "client/records/teams/team_member_open_join.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The strings are wire values and must match the JSON exactly. TeamMember and TeamMemberInvite
// each have their own list with the same four policy keys, so a new key has to be added to both.
constexpr std::string_view teamMemberTypePolicyKeyPropEnum[] = {"member", "admin", "guest",
                                                                "cloud_connect_config"};
constexpr std::string_view teamMemberInviteTypePolicyKeyPropEnum[] = {"member", "admin", "guest",
                                                                      "cloud_connect_config"};
// ProviderType in the open-join body is limited to these three strings.
constexpr std::string_view teamMemberOpenJoinTypeProviderTypePropEnum[] = {"legacy", "auth0", "google"};

// Each row ties a C++ member to its JSON key and rules. Only Approved, Invited, PolicyKey and
// Teamspaces lack ReadOnly(), so they are the part of a member that a caller may send. PolicyKey
// is the one required field.
constexpr Field kTeamMemberFields[] = {
    F<&TeamMember::Approved>("approved", Settable()),
    F<&TeamMember::Email>("email", Optional().Email().ReadOnly()),
    F<&TeamMember::ID>("id", Optional().ReadOnly()),
    F<&TeamMember::InvitationAccepted>("invitation_accepted", Always().ReadOnly()),
    F<&TeamMember::InvitationKind>("invitation_kind", Optional().ReadOnly()),
    F<&TeamMember::InvitationSent>("invitation_sent", Always().ReadOnly()),
    F<&TeamMember::Invited>("invited", Always()),
    F<&TeamMember::InvitedBy>("invited_by", Optional().ReadOnly()),
    F<&TeamMember::MfaFactors>("mfa_factors", Optional().ReadOnly()),
    F<&TeamMember::Name>("name", Optional().ReadOnly()),
    F<&TeamMember::PolicyKey>("policy_key", Required().Enum(teamMemberTypePolicyKeyPropEnum)),
    F<&TeamMember::PolicyName>("policy_name", Optional().ReadOnly()),
    F<&TeamMember::TeamID>("team_id", Optional().ReadOnly()),
    F<&TeamMember::Teamspaces>("teamspaces", Always()),
    F<&TeamMember::UserID>("user_id", Optional().ReadOnly()),
};

// Emails and PolicyKey are required, while ID and InvitationToken are read-only and belong to the
// answer to an invitation.
constexpr Field kTeamMemberInviteFields[] = {
    F<&TeamMemberInvite::Emails>("emails", Required().Email()),
    F<&TeamMemberInvite::ID>("id", Optional().ReadOnly()),
    F<&TeamMemberInvite::InvitationToken>("invitation_token", Optional().ReadOnly()),
    F<&TeamMemberInvite::Invited>("invited", Always()),
    F<&TeamMemberInvite::PolicyKey>("policy_key", Required().Enum(teamMemberInviteTypePolicyKeyPropEnum)),
};

// Only the e-mail address is required. No row ties Password or Token to ProviderType, so this
// table does not decide which credential goes with which provider.
constexpr Field kTeamMemberOpenJoinFields[] = {
    F<&TeamMemberOpenJoin::Email>("email", Required().Email()),
    F<&TeamMemberOpenJoin::Name>("name", Optional().MaxLength(255)),
    F<&TeamMemberOpenJoin::Password>("password", Optional()),
    F<&TeamMemberOpenJoin::ProviderType>("provider_type",
                                         Settable().Enum(teamMemberOpenJoinTypeProviderTypePropEnum)),
    F<&TeamMemberOpenJoin::Token>("token", Optional()),
};

}  // namespace

// These lines stand outside the unnamed namespace because the records belong to
// vusk::client::records. Each pairs a record with its own table, which must be defined above.
VUSK_JSON_RECORD_DEFINE(TeamMember, kTeamMemberFields)
VUSK_JSON_RECORD_DEFINE(TeamMemberInvite, kTeamMemberInviteFields)
VUSK_JSON_RECORD_DEFINE(TeamMemberOpenJoin, kTeamMemberOpenJoinFields)

}  // namespace vusk::client::records
