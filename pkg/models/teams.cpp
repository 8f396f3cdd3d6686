/*
 * Maps the team records to JSON, one constexpr field table per struct, each handed to VUSK_MODEL
 * at the end. UserTeam and Tag write every key even when empty, whereas members and teamspaces
 * leave empty ones out. The limit records are the only ones here without read-only rows, and
 * TeamLimit nests GeneralLimit three times.
 */
#include "pkg/models/teams.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kUserTeamFields[] = {
    F<&UserTeam::Config>("config", AlwaysRO()),
    F<&UserTeam::CustomExpiryDefault>("custom_expiry_default", AlwaysRO()),
    F<&UserTeam::CustomExpiryEnabled>("custom_expiry_enabled", AlwaysRO()),
    F<&UserTeam::DownloadLimitDefault>("download_limit_default", AlwaysRO()),
    F<&UserTeam::DownloadLimitEnabled>("download_limit_enabled", AlwaysRO()),
    F<&UserTeam::EnforceDownloadPassword>("enforce_download_password", AlwaysRO()),
    F<&UserTeam::ID>("id", AlwaysRO()),
    F<&UserTeam::MaxEmailRecipients>("max_email_recipients", AlwaysRO()),
    F<&UserTeam::MfaRequired>("mfa_required", AlwaysRO()),
    F<&UserTeam::Name>("name", AlwaysRO()),
    F<&UserTeam::PolicyRules>("policy_rules", AlwaysRO()),
    F<&UserTeam::Subdomain>("subdomain", AlwaysRO()),
    F<&UserTeam::SubscriptionState>("subscription_state", AlwaysRO()),
    F<&UserTeam::TagManagementRestricted>("tag_management_restricted", AlwaysRO()),
};

constexpr Field kTagFields[] = {
    F<&Tag::Active>("active", AlwaysRO()),
    F<&Tag::ID>("id", AlwaysRO()),
    F<&Tag::Name>("name", AlwaysRO()),
};

// Value is a plain integer starting at 0, so the record cannot tell a limit of 0 from a missing
// value; Type is optional and does keep that difference.
constexpr Field kGeneralLimitFields[] = {
    F<&GeneralLimit::Type>("type", Settable()),
    F<&GeneralLimit::Value>("value", Optional()),
};

// Each limit is an optional record, so one that is unset stays apart from one that is present but
// holds only defaults.
constexpr Field kTeamLimitFields[] = {
    F<&TeamLimit::LinkMaxAccessLimit>("link_max_access_limit", Settable()),
    F<&TeamLimit::PackageMaxFileSizeSent>("package_max_file_size_sent", Settable()),
    F<&TeamLimit::PackageMaxRecipients>("package_max_recipients", Settable()),
};

// Every row may be left out, so a reader cannot count on id being there.
constexpr Field kTeamMemberFields[] = {
    F<&TeamMember::ID>("id", OptionalRO()),
    F<&TeamMember::Name>("name", OptionalRO()),
    F<&TeamMember::PolicyKey>("policy_key", OptionalRO()),
    F<&TeamMember::PolicyName>("policy_name", OptionalRO()),
    F<&TeamMember::UserID>("user_id", OptionalRO()),
};

constexpr Field kTeamspaceFields[] = {
    F<&Teamspace::ID>("id", OptionalRO()),
    F<&Teamspace::Name>("name", OptionalRO()),
};

}  // namespace

VUSK_MODEL(UserTeam, kUserTeamFields)
VUSK_MODEL(Tag, kTagFields)
VUSK_MODEL(GeneralLimit, kGeneralLimitFields)
VUSK_MODEL(TeamLimit, kTeamLimitFields)
VUSK_MODEL(TeamMember, kTeamMemberFields)
VUSK_MODEL(Teamspace, kTeamspaceFields)

}  // namespace vusk::models
