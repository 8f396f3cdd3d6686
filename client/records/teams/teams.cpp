// The field tables of teams, team settings, policies and the multi-factor configuration.

#include "client/records/admin/team_notifications.h"
#include "client/records/admin/team_policy.h"
#include "client/records/admin/team_policy_rule.h"
#include "client/records/admin/team_settings.h"
#include "client/records/billing/team_addon_credit_settings.h"
#include "client/records/teams/team.h"
#include "client/records/teams/team_card.h"
#include "client/records/teams/team_create.h"
#include "client/records/teams/team_m_f_a_config.h"
#include "client/records/teams/team_membership_notifications.h"
#include "client/records/teams/team_membership_settings.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// CustomExpiryDefault accepts -1 to 65535, so -1 and 0 pass and -2 does not. LinkAccessLimit
// starts at 1 and is Optional(), so 0 means no value rather than a limit of zero. In the same way
// an empty Subdomain counts as absent, while a given one needs 3 to 53 characters. Name is the
// only required field, and ID the only read-only one.
constexpr Field kTeamFields[] = {
    F<&Team::BackgroundURL>("background_url", Optional()),
    F<&Team::CustomExpiryDefault>("custom_expiry_default", Settable().Min(-1).Max(65535)),
    F<&Team::CustomExpiryEnabled>("custom_expiry_enabled", Settable()),
    F<&Team::CustomerSupport>("customer_support", Settable()),
    F<&Team::DisableDownloadToCloud>("disable_download_to_cloud", Settable()),
    F<&Team::EnforceDownloadPassword>("enforce_download_password", Settable()),
    F<&Team::FromEmail>("from_email", Optional().Email()),
    F<&Team::FromEnabled>("from_enabled", Settable()),
    F<&Team::ID>("id", Optional().ReadOnly()),
    F<&Team::LinkAccessLimit>("link_access_limit", Optional().Min(1).Max(65535)),
    F<&Team::LinkAccessLimitEnabled>("link_access_limit_enabled", Settable()),
    F<&Team::LogoURL>("logo_url", Optional()),
    F<&Team::MfaRequired>("mfa_required", Settable()),
    F<&Team::Name>("name", Required().MaxLength(255)),
    F<&Team::NewMemberAutomaticPrivatePortal>("new_member_automatic_private_portal", Settable()),
    F<&Team::PackageContents>("package_contents", Settable()),
    F<&Team::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&Team::SsoEnabled>("sso_enabled", Settable()),
    F<&Team::Subdomain>("subdomain", Optional().MinLength(3).MaxLength(53)),
    F<&Team::TagManagementRestricted>("tag_management_restricted", Settable()),
};

// The body for a new team repeats most rows of kTeamFields with the same bounds, so a changed
// range or length belongs in both tables. It adds CardSource and leaves out the link access limit
// and its switch, MfaRequired, NewMemberAutomaticPrivatePortal and SsoEnabled, which can be set
// only through Team.
constexpr Field kTeamCreateFields[] = {
    F<&TeamCreate::BackgroundURL>("background_url", Optional()),
    F<&TeamCreate::CardSource>("card_source", Settable()),
    F<&TeamCreate::CustomExpiryDefault>("custom_expiry_default", Settable().Min(-1).Max(65535)),
    F<&TeamCreate::CustomExpiryEnabled>("custom_expiry_enabled", Settable()),
    F<&TeamCreate::CustomerSupport>("customer_support", Settable()),
    F<&TeamCreate::DisableDownloadToCloud>("disable_download_to_cloud", Settable()),
    F<&TeamCreate::EnforceDownloadPassword>("enforce_download_password", Settable()),
    F<&TeamCreate::FromEmail>("from_email", Optional().Email()),
    F<&TeamCreate::FromEnabled>("from_enabled", Settable()),
    F<&TeamCreate::ID>("id", Optional().ReadOnly()),
    F<&TeamCreate::LogoURL>("logo_url", Optional()),
    F<&TeamCreate::Name>("name", Required().MaxLength(255)),
    F<&TeamCreate::PackageContents>("package_contents", Settable()),
    F<&TeamCreate::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&TeamCreate::Subdomain>("subdomain", Optional().MinLength(3).MaxLength(53)),
    F<&TeamCreate::TagManagementRestricted>("tag_management_restricted", Settable()),
};

// Token is the only required field. The name and the address parts may be left empty.
constexpr Field kTeamCardFields[] = {
    F<&TeamCard::Address>("address", Optional()), F<&TeamCard::Address2>("address2", Optional()),
    F<&TeamCard::City>("city", Optional()),       F<&TeamCard::Country>("country", Optional()),
    F<&TeamCard::Name>("name", Optional()),       F<&TeamCard::State>("state", Optional()),
    F<&TeamCard::Token>("token", Required()),     F<&TeamCard::Zip>("zip", Optional()),
};

// The whole notifications object may be left out. When it is present, the rules of
// kTeamNotificationsFields apply to what is inside.
constexpr Field kTeamSettingsFields[] = {
    F<&TeamSettings::Notifications>("notifications", Settable()),
};

// The two reminder switches marked Required() must be present in the object, even when the caller
// only wants to change one of the alerts. The rows are in text order, which puts creation_100
// before creation_80.
constexpr Field kTeamNotificationsFields[] = {
    F<&TeamNotifications::AlertDailyPackageCreation100>("alert_daily_package_creation_100", Settable()),
    F<&TeamNotifications::AlertDailyPackageCreation80>("alert_daily_package_creation_80", Settable()),
    F<&TeamNotifications::PortalRecipientsDownloadedExpiryReminder>(
        "portal_recipients_downloaded_expiry_reminder", Settable()),
    F<&TeamNotifications::PortalRecipientsReminder>("portal_recipients_reminder", Required()),
    F<&TeamNotifications::RecipientsReminder>("recipients_reminder", Required()),
};

// This has the same shape as kTeamSettingsFields, but its notifications object is the one of a
// single member, with a different set of switches.
constexpr Field kTeamMembershipSettingsFields[] = {
    F<&TeamMembershipSettings::Notifications>("notifications", Settable()),
};

// Four switches are required and the two about links are not. The members are std::optional<bool>,
// so a required switch can be sent as false and still count as present. For example, an object
// with only package_sent set to false still lacks package_deleted, start_downloading and
// undownloaded_reminder.
constexpr Field kTeamMembershipNotificationsFields[] = {
    F<&TeamMembershipNotifications::LinkAccessLimitExceeded>("link_access_limit_exceeded", Settable()),
    F<&TeamMembershipNotifications::LinkPasswordLock>("link_password_lock", Settable()),
    F<&TeamMembershipNotifications::PackageDeleted>("package_deleted", Required()),
    F<&TeamMembershipNotifications::PackageSent>("package_sent", Required()),
    F<&TeamMembershipNotifications::StartDownloading>("start_downloading", Required()),
    F<&TeamMembershipNotifications::UndownloadedReminder>("undownloaded_reminder", Required()),
};

// Key and Name must both be given, while TeamID is read-only. Key has no Enum() here, unlike the
// policy_key of a team member, so the table accepts key strings outside that list.
constexpr Field kTeamPolicyFields[] = {
    F<&TeamPolicy::Active>("active", Settable()),
    F<&TeamPolicy::Key>("key", Required()),
    F<&TeamPolicy::Name>("name", Required()),
    F<&TeamPolicy::TeamID>("team_id", Optional().ReadOnly()),
};

// Value is what a caller must supply. Key is read-only, so a rule's own key is not something to
// send, whereas PolicyKey may be.
constexpr Field kTeamPolicyRuleFields[] = {
    F<&TeamPolicyRule::Key>("key", Optional().ReadOnly()),
    F<&TeamPolicyRule::PolicyKey>("policy_key", Optional()),
    F<&TeamPolicyRule::Value>("value", Required()),
};

// The single field is required, so an empty object is not a valid configuration.
constexpr Field kTeamMFAConfigFields[] = {
    F<&TeamMFAConfig::MfaRequiredAfter>("mfa_required_after", Required()),
};

// AutoRenewal has to be stated explicitly and is not assumed when missing.
constexpr Field kTeamAddonCreditSettingsFields[] = {
    F<&TeamAddonCreditSettings::AutoRenewal>("auto_renewal", Required()),
};

}  // namespace

// A record and its table must be paired correctly here, because similar names such as TeamSettings
// and TeamMembershipSettings sit side by side. A new record needs both a table above and a line in
// this list.
VUSK_JSON_RECORD_DEFINE(Team, kTeamFields)
VUSK_JSON_RECORD_DEFINE(TeamCreate, kTeamCreateFields)
VUSK_JSON_RECORD_DEFINE(TeamCard, kTeamCardFields)
VUSK_JSON_RECORD_DEFINE(TeamSettings, kTeamSettingsFields)
VUSK_JSON_RECORD_DEFINE(TeamNotifications, kTeamNotificationsFields)
VUSK_JSON_RECORD_DEFINE(TeamMembershipSettings, kTeamMembershipSettingsFields)
VUSK_JSON_RECORD_DEFINE(TeamMembershipNotifications, kTeamMembershipNotificationsFields)
VUSK_JSON_RECORD_DEFINE(TeamPolicy, kTeamPolicyFields)
VUSK_JSON_RECORD_DEFINE(TeamPolicyRule, kTeamPolicyRuleFields)
VUSK_JSON_RECORD_DEFINE(TeamMFAConfig, kTeamMFAConfigFields)
VUSK_JSON_RECORD_DEFINE(TeamAddonCreditSettings, kTeamAddonCreditSettingsFields)

}  // namespace vusk::client::records
