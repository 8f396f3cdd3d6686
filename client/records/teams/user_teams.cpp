// The field tables of a user's team memberships and the short and public team forms.

#include "client/records/portals/subdomain_team.h"
#include "client/records/teams/basic_team_details.h"
#include "client/records/teams/customer_support.h"
#include "client/records/teams/help_link.h"
#include "client/records/teams/team_config.h"
#include "client/records/teams/user_team.h"
#include "client/records/teams/user_team_membership.h"
#include "client/records/teams/user_team_policy.h"
#include "client/records/teams/user_team_policy_rule.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The bounds match those of the Team table, for example -1 to 65535 for the expiry default and 3
// to 53 characters for the subdomain, so both should be changed together. MfaRequired is read-only
// here although it can be written through Team. TotalTeamMembers starts at 1, and its default of 0
// lies outside that range and stands for no value.
constexpr Field kUserTeamMembershipFields[] = {
    F<&UserTeamMembership::Approved>("approved", Settable()),
    F<&UserTeamMembership::BackgroundURL>("background_url", Optional()),
    F<&UserTeamMembership::Config>("config", Always()),
    F<&UserTeamMembership::CustomExpiryDefault>("custom_expiry_default", Settable().Min(-1).Max(65535)),
    F<&UserTeamMembership::CustomExpiryEnabled>("custom_expiry_enabled", Settable()),
    F<&UserTeamMembership::CustomerSupport>("customer_support", Settable()),
    F<&UserTeamMembership::EnforceDownloadPassword>("enforce_download_password", Settable()),
    F<&UserTeamMembership::FromEmail>("from_email", Optional().Email()),
    F<&UserTeamMembership::FromEnabled>("from_enabled", Settable()),
    F<&UserTeamMembership::ID>("id", Optional()),
    F<&UserTeamMembership::LinkAccessLimit>("link_access_limit", Optional().Min(1).Max(65535)),
    F<&UserTeamMembership::LinkAccessLimitEnabled>("link_access_limit_enabled", Settable()),
    F<&UserTeamMembership::LogoURL>("logo_url", Optional()),
    F<&UserTeamMembership::MfaRequired>("mfa_required", Settable().ReadOnly()),
    F<&UserTeamMembership::Name>("name", Optional().MaxLength(255)),
    F<&UserTeamMembership::Policy>("policy", Settable()),
    F<&UserTeamMembership::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&UserTeamMembership::Subdomain>("subdomain", Optional().MinLength(3).MaxLength(53)),
    F<&UserTeamMembership::SubscriptionState>("subscription_state", Optional().ReadOnly()),
    F<&UserTeamMembership::TagManagementRestricted>("tag_management_restricted", Settable()),
    F<&UserTeamMembership::TotalTeamMembers>("total_team_members", Optional().Min(1).Max(65535).ReadOnly()),
};

// Neither Key nor Name is required, in contrast to TeamPolicy, where a caller has to supply both.
constexpr Field kUserTeamPolicyFields[] = {
    F<&UserTeamPolicy::Key>("key", Optional()),
    F<&UserTeamPolicy::Name>("name", Optional()),
    F<&UserTeamPolicy::Rules>("rules", Always()),
};

// Key and Value are plain strings, so an empty value cannot be told from a missing one.
constexpr Field kUserTeamPolicyRuleFields[] = {
    F<&UserTeamPolicyRule::Key>("key", Optional()),
    F<&UserTeamPolicyRule::Value>("value", Optional()),
};

// Key is read-only while Value is not. The table places no limit on the text of a value, so its
// form has to be checked by whoever reads it.
constexpr Field kTeamConfigFields[] = {
    F<&TeamConfig::Key>("key", Optional().ReadOnly()),
    F<&TeamConfig::Value>("value", Optional()),
};

// The two switches may be left unset independently of each other and of HelpLinks. Nothing in the
// table requires links when CustomerHelpLinksEnabled is true.
constexpr Field kCustomerSupportFields[] = {
    F<&CustomerSupport::ChatEnabled>("chat_enabled", Settable()),
    F<&CustomerSupport::CustomerHelpLinksEnabled>("customer_help_links_enabled", Settable()),
    F<&CustomerSupport::HelpLinks>("help_links", Always()),
};

// URL is accepted as plain text, with no format rule, and either field may be empty.
constexpr Field kHelpLinkFields[] = {
    F<&HelpLink::Name>("name", Optional()),
    F<&HelpLink::URL>("url", Optional()),
};

// The short form drops the length rules on Name and Subdomain that the fuller forms have, and
// keeps only the limit of 255 on PrimaryColor. MfaRequired is read-only, as in UserTeamMembership.
constexpr Field kUserTeamFields[] = {
    F<&UserTeam::BackgroundURL>("background_url", Optional()),
    F<&UserTeam::ID>("id", Optional()),
    F<&UserTeam::LogoURL>("logo_url", Optional()),
    F<&UserTeam::MfaRequired>("mfa_required", Settable().ReadOnly()),
    F<&UserTeam::Name>("name", Optional()),
    F<&UserTeam::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&UserTeam::Subdomain>("subdomain", Optional()),
};

// There is no ID in this form, so a team is recognised by its Subdomain. A subdomain of 2
// characters fails MinLength(3), while an empty one counts as not given.
constexpr Field kBasicTeamDetailsFields[] = {
    F<&BasicTeamDetails::BackgroundURL>("background_url", Optional()),
    F<&BasicTeamDetails::LogoURL>("logo_url", Optional()),
    F<&BasicTeamDetails::Name>("name", Optional().MaxLength(255)),
    F<&BasicTeamDetails::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&BasicTeamDetails::Subdomain>("subdomain", Optional().MinLength(3).MaxLength(53)),
};

// Pairs a team ID with its subdomain and puts no length rule on either.
constexpr Field kSubdomainTeamFields[] = {
    F<&SubdomainTeam::ID>("id", Optional()),
    F<&SubdomainTeam::Subdomain>("subdomain", Optional()),
};

}  // namespace

// The tables have internal linkage, so these lines must stay in the same source file as the tables
// they name. Some records come from other header folders, such as SubdomainTeam, but get their
// definitions here.
VUSK_JSON_RECORD_DEFINE(UserTeamMembership, kUserTeamMembershipFields)
VUSK_JSON_RECORD_DEFINE(UserTeamPolicy, kUserTeamPolicyFields)
VUSK_JSON_RECORD_DEFINE(UserTeamPolicyRule, kUserTeamPolicyRuleFields)
VUSK_JSON_RECORD_DEFINE(TeamConfig, kTeamConfigFields)
VUSK_JSON_RECORD_DEFINE(CustomerSupport, kCustomerSupportFields)
VUSK_JSON_RECORD_DEFINE(HelpLink, kHelpLinkFields)
VUSK_JSON_RECORD_DEFINE(UserTeam, kUserTeamFields)
VUSK_JSON_RECORD_DEFINE(BasicTeamDetails, kBasicTeamDetailsFields)
VUSK_JSON_RECORD_DEFINE(SubdomainTeam, kSubdomainTeamFields)

}  // namespace vusk::client::records
