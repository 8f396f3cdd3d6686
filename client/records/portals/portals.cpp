// The field tables of portals (by id, by subdomain, a team's) and the entries of their lists.

#include "client/records/portals/portal.h"
#include "client/records/portals/portal_cloud_connection.h"
#include "client/records/portals/portal_cloud_connection_partial.h"
#include "client/records/portals/portal_custom_webhook.h"
#include "client/records/portals/portal_user.h"
#include "client/records/portals/portal_with_fields.h"
#include "client/records/portals/subdomain_portal.h"
#include "client/records/portals/team_portal.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// An unset access_level is neither written nor checked, so only a level that is present must match
// one of these. The create, update and listing records use a separate array in portal_bodies.cpp;
// if the two drift apart, a level accepted on one side fails validation on the other.
constexpr std::string_view kAccessLevels[] = {"regular", "private"};

// Each portal record's own list, under the name the record gives it.
constexpr auto& portalTypeAccessLevelPropEnum = kAccessLevels;
constexpr auto& teamPortalTypeAccessLevelPropEnum = kAccessLevels;
// All three names refer to kAccessLevels itself, so a level added there reaches Portal, TeamPortal
// and PortalWithFields at once, and the order of the values in the failure message stays the same
// for them.
constexpr auto& portalWithFieldsTypeAccessLevelPropEnum = kAccessLevels;

constexpr Field kPortalFields[] = {
    F<&Portal::AccessCode>("access_code", Optional()),
    F<&Portal::AccessLevel>("access_level", Settable().Enum(portalTypeAccessLevelPropEnum)),
    F<&Portal::AccessList>("access_list", Always()),
    F<&Portal::Active>("active", Settable()),
    F<&Portal::BackgroundURL>("background_url", Optional()),
    F<&Portal::CloudConnections>("cloud_connections", Always()),
    F<&Portal::ConfigureCloudConnections>("configure_cloud_connections", Settable()),
    F<&Portal::CreatedAt>("created_at", Always().ReadOnly()),
    F<&Portal::CustomExpiryDays>("custom_expiry_days", Settable().Min(-1).Max(65535)),
    F<&Portal::CustomWebhooks>("custom_webhooks", Always()),
    F<&Portal::DisableUploadReceipt>("disable_upload_receipt", Settable()),
    F<&Portal::DownloadPassword>("download_password", Optional()),
    F<&Portal::FormID>("form_id", Optional().ReadOnly()),
    F<&Portal::HasAccessCode>("has_access_code", Settable()),
    F<&Portal::HasDownloadPassword>("has_download_password", Settable()),
    F<&Portal::ID>("id", Optional().ReadOnly()),
    F<&Portal::Language>("language", Optional().MaxLength(255)),
    F<&Portal::LogoURL>("logo_url", Optional()),
    F<&Portal::Message>("message", Optional()),
    F<&Portal::Name>("name", Required().MaxLength(255)),
    F<&Portal::PackageContents>("package_contents", Settable()),
    F<&Portal::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&Portal::Recipients>("recipients", Always().Email()),
    F<&Portal::Subdomain>("subdomain", Required().MinLength(3).MaxLength(53)),
    F<&Portal::Tag>("tag", Settable()),
    F<&Portal::TeamID>("team_id", Optional().ReadOnly()),
    F<&Portal::Teamspace>("teamspace", Settable()),
    F<&Portal::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// The rules of Portal without configure_cloud_connections and team_id. Decoding drops keys that
// the table does not name, so an answer that carries team_id still reads without an error, but the
// value is gone and is not written back.
constexpr Field kTeamPortalFields[] = {
    F<&TeamPortal::AccessCode>("access_code", Optional()),
    F<&TeamPortal::AccessLevel>("access_level", Settable().Enum(teamPortalTypeAccessLevelPropEnum)),
    F<&TeamPortal::AccessList>("access_list", Always()),
    F<&TeamPortal::Active>("active", Settable()),
    F<&TeamPortal::BackgroundURL>("background_url", Optional()),
    F<&TeamPortal::CloudConnections>("cloud_connections", Always()),
    F<&TeamPortal::CreatedAt>("created_at", Always().ReadOnly()),
    F<&TeamPortal::CustomExpiryDays>("custom_expiry_days", Settable().Min(-1).Max(65535)),
    F<&TeamPortal::CustomWebhooks>("custom_webhooks", Always()),
    F<&TeamPortal::DisableUploadReceipt>("disable_upload_receipt", Settable()),
    F<&TeamPortal::DownloadPassword>("download_password", Optional()),
    F<&TeamPortal::FormID>("form_id", Optional().ReadOnly()),
    F<&TeamPortal::HasAccessCode>("has_access_code", Settable()),
    F<&TeamPortal::HasDownloadPassword>("has_download_password", Settable()),
    F<&TeamPortal::ID>("id", Optional().ReadOnly()),
    F<&TeamPortal::Language>("language", Optional().MaxLength(255)),
    F<&TeamPortal::LogoURL>("logo_url", Optional()),
    F<&TeamPortal::Message>("message", Optional()),
    F<&TeamPortal::Name>("name", Required().MaxLength(255)),
    F<&TeamPortal::PackageContents>("package_contents", Settable()),
    F<&TeamPortal::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&TeamPortal::Recipients>("recipients", Always().Email()),
    F<&TeamPortal::Subdomain>("subdomain", Required().MinLength(3).MaxLength(53)),
    F<&TeamPortal::Tag>("tag", Settable()),
    F<&TeamPortal::Teamspace>("teamspace", Settable()),
    F<&TeamPortal::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Portal's keys plus custom_fields and form_data_required. The entries are repeated because each
// one is bound to a member pointer of its own record, so a bound changed in kPortalFields has to
// be changed here and in kTeamPortalFields as well. Null entries in custom_fields survive a round
// trip and count in the index: after a leading null, a too long first option is reported as
// custom_fields.1.options.0. An updated_at of "" reads as the 1970 epoch, not as the zero time, so
// the request check counts it as set and reports it as readOnly.
constexpr Field kPortalWithFieldsFields[] = {
    F<&PortalWithFields::AccessCode>("access_code", Optional()),
    F<&PortalWithFields::AccessLevel>("access_level",
                                      Settable().Enum(portalWithFieldsTypeAccessLevelPropEnum)),
    F<&PortalWithFields::AccessList>("access_list", Always()),
    F<&PortalWithFields::Active>("active", Settable()),
    F<&PortalWithFields::BackgroundURL>("background_url", Optional()),
    F<&PortalWithFields::CloudConnections>("cloud_connections", Always()),
    F<&PortalWithFields::ConfigureCloudConnections>("configure_cloud_connections", Settable()),
    F<&PortalWithFields::CreatedAt>("created_at", Always().ReadOnly()),
    F<&PortalWithFields::CustomExpiryDays>("custom_expiry_days", Settable().Min(-1).Max(65535)),
    F<&PortalWithFields::CustomFields>("custom_fields", Always()),
    F<&PortalWithFields::CustomWebhooks>("custom_webhooks", Always()),
    F<&PortalWithFields::DisableUploadReceipt>("disable_upload_receipt", Settable()),
    F<&PortalWithFields::DownloadPassword>("download_password", Optional()),
    F<&PortalWithFields::FormDataRequired>("form_data_required", Settable().ReadOnly()),
    F<&PortalWithFields::FormID>("form_id", Optional().ReadOnly()),
    F<&PortalWithFields::HasAccessCode>("has_access_code", Settable()),
    F<&PortalWithFields::HasDownloadPassword>("has_download_password", Settable()),
    F<&PortalWithFields::ID>("id", Optional().ReadOnly()),
    F<&PortalWithFields::Language>("language", Optional().MaxLength(255)),
    F<&PortalWithFields::LogoURL>("logo_url", Optional()),
    F<&PortalWithFields::Message>("message", Optional()),
    F<&PortalWithFields::Name>("name", Required().MaxLength(255)),
    F<&PortalWithFields::PackageContents>("package_contents", Settable()),
    F<&PortalWithFields::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&PortalWithFields::Recipients>("recipients", Always().Email()),
    F<&PortalWithFields::Subdomain>("subdomain", Required().MinLength(3).MaxLength(53)),
    F<&PortalWithFields::Tag>("tag", Settable()),
    F<&PortalWithFields::TeamID>("team_id", Optional().ReadOnly()),
    F<&PortalWithFields::Teamspace>("teamspace", Settable()),
    F<&PortalWithFields::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Nothing of the public view is checked: its branding has no bound on primary_color.
constexpr Field kSubdomainPortalBrandingFields[] = {
    F<&SubdomainPortalBranding::BackgroundURL>("background_url", Optional()),
    F<&SubdomainPortalBranding::LogoURL>("logo_url", Optional()),
    F<&SubdomainPortalBranding::PrimaryColor>("primary_color", Optional()),
};

// Every key is left out when unset, and none is required, so an empty record passes Validate. With
// no ReadOnly here, a filled id passes the request check too, unlike the id of the other portal
// records.
constexpr Field kSubdomainPortalFields[] = {
    F<&SubdomainPortal::Branding>("branding", Settable()),
    F<&SubdomainPortal::ID>("id", Optional()),
    F<&SubdomainPortal::Language>("language", Optional()),
    F<&SubdomainPortal::Message>("message", Optional()),
    F<&SubdomainPortal::Name>("name", Optional()),
    F<&SubdomainPortal::Subdomain>("subdomain", Optional()),
};

// The address is tested here, in the entry's table, and not in the portal's access_list entry: an
// email of "ann" is reported as access_list.0.email. The create body's access list is plain
// strings with no such test, so "not an address" passes there.
constexpr Field kPortalUserFields[] = {
    F<&PortalUser::Email>("email", Optional().Email()),
    F<&PortalUser::MembershipID>("membership_id", Optional()),
    F<&PortalUser::Name>("name", Optional()),
};

// target_action, state and provider are free text.
constexpr Field kPortalCloudConnectionFields[] = {
    F<&PortalCloudConnection::Connections>("connections", Optional().ReadOnly()),
    F<&PortalCloudConnection::CreatedAt>("created_at", Always().ReadOnly()),
    F<&PortalCloudConnection::Destination>("destination", Optional().ReadOnly()),
    F<&PortalCloudConnection::ID>("id", Required()),
    F<&PortalCloudConnection::Name>("name", Optional().ReadOnly()),
    F<&PortalCloudConnection::Provider>("provider", Optional().ReadOnly()),
    F<&PortalCloudConnection::Region>("region", Optional().ReadOnly()),
    F<&PortalCloudConnection::State>("state", Optional().ReadOnly()),
    F<&PortalCloudConnection::SyncMetadata>("sync_metadata", Optional()),
    F<&PortalCloudConnection::TargetAction>("target_action", Required()),
    F<&PortalCloudConnection::TargetDirectoryID>("target_directory_id", Optional().ReadOnly()),
    F<&PortalCloudConnection::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Unlike the full connection, the short form requires nothing, not even its id. Since each key is
// ReadOnly, any filled member fails the request check, so this form fits answers and not request
// bodies.
constexpr Field kPortalCloudConnectionPartialFields[] = {
    F<&PortalCloudConnectionPartial::ID>("id", Optional().ReadOnly()),
    F<&PortalCloudConnectionPartial::Name>("name", Optional().ReadOnly()),
    F<&PortalCloudConnectionPartial::Provider>("provider", Optional().ReadOnly()),
};

// The id is the one key a request may fill, and it must be present. Read-only presence is judged
// by whether a value is set, not by what it is: active set to false and events set to an empty
// list both fail the request check, so leave them unset when attaching a webhook.
constexpr Field kPortalCustomWebhookFields[] = {
    F<&PortalCustomWebhook::Active>("active", Settable().ReadOnly()),
    F<&PortalCustomWebhook::Events>("events", Always().ReadOnly()),
    F<&PortalCustomWebhook::ID>("id", Required()),
    F<&PortalCustomWebhook::Name>("name", Optional().ReadOnly()),
};

}  // namespace

// The list entries need their definitions as much as the portals do: validating a portal goes down
// into the tables of its entries and puts list name and index before their messages, as in
// cloud_connections.0.target_action. The definitions come after the tables because they name them,
// and outside the unnamed namespace because the records are declared in the enclosing one.
VUSK_JSON_RECORD_DEFINE(Portal, kPortalFields)
VUSK_JSON_RECORD_DEFINE(TeamPortal, kTeamPortalFields)
VUSK_JSON_RECORD_DEFINE(PortalWithFields, kPortalWithFieldsFields)
VUSK_JSON_RECORD_DEFINE(SubdomainPortalBranding, kSubdomainPortalBrandingFields)
VUSK_JSON_RECORD_DEFINE(SubdomainPortal, kSubdomainPortalFields)
VUSK_JSON_RECORD_DEFINE(PortalUser, kPortalUserFields)
VUSK_JSON_RECORD_DEFINE(PortalCloudConnection, kPortalCloudConnectionFields)
VUSK_JSON_RECORD_DEFINE(PortalCloudConnectionPartial, kPortalCloudConnectionPartialFields)
VUSK_JSON_RECORD_DEFINE(PortalCustomWebhook, kPortalCustomWebhookFields)

}  // namespace vusk::client::records
