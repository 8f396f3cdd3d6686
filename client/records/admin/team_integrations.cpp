// The field tables of team API keys, cloud connections, webhooks, domains and single sign-on.

#include "client/records/admin/create_s_a_m_l_config_payload.h"
#include "client/records/admin/domain.h"
#include "client/records/admin/s_a_m_l_config.h"
#include "client/records/admin/s_s_o_config.h"
#include "client/records/admin/team_a_p_i_key.h"
#include "client/records/admin/team_cloud_connection.h"
#include "client/records/admin/team_custom_webhook.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The value lists have static storage, so the constexpr field tables below can refer to them. A
// new API key state has to be added here to be among the listed values.
constexpr std::string_view teamAPIKeyTypeStatePropEnum[] = {"active", "inactive"};
// The two values name opposite directions of transfer, and the field that uses them is a plain
// string without a Required mark.
constexpr std::string_view teamCloudConnectionTypeDirectionPropEnum[] = {"cloud_to_vusk", "vusk_to_cloud"};
// With one entry, "saml2" is the only sign-on method the SSOConfig table lists.
constexpr std::string_view ssoConfigTypeMethodPropEnum[] = {"saml2"};
// Kept apart from the API key states although the words are the same, so either list can change
// without touching the other.
constexpr std::string_view samlConfigTypeStatePropEnum[] = {"inactive", "active"};

// Times the backend keeps, such as created_at and last_request_at, are marked ReadOnly, as are id
// and key. Expiry has no such mark, so it belongs with the name, description and state that a
// caller may supply.
constexpr Field kTeamAPIKeyFields[] = {
    F<&TeamAPIKey::CreatedAt>("created_at", Always().ReadOnly()),
    F<&TeamAPIKey::Description>("description", Optional()),
    F<&TeamAPIKey::Expiry>("expiry", Always()),
    F<&TeamAPIKey::ID>("id", Optional().ReadOnly()),
    F<&TeamAPIKey::Key>("key", Optional().ReadOnly()),
    F<&TeamAPIKey::LastRequestAt>("last_request_at", Always().ReadOnly()),
    F<&TeamAPIKey::Name>("name", Optional().MaxLength(255)),
    F<&TeamAPIKey::State>("state", Settable().Enum(teamAPIKeyTypeStatePropEnum)),
    F<&TeamAPIKey::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Provider is the one Required field. The two switches are Settable over std::optional<bool>,
// which lets an explicit false be told from unset. Connections, destination, region and state are
// ReadOnly along with the id and the two times, so changing them in the struct is not the way to
// configure a connection.
constexpr Field kTeamCloudConnectionFields[] = {
    F<&TeamCloudConnection::Authorization>("authorization", Optional()),
    F<&TeamCloudConnection::AuthorizationCode>("authorization_code", Optional()),
    F<&TeamCloudConnection::Connections>("connections", Optional().ReadOnly()),
    F<&TeamCloudConnection::CreatedAt>("created_at", Always().ReadOnly()),
    F<&TeamCloudConnection::Destination>("destination", Optional().ReadOnly()),
    F<&TeamCloudConnection::Direction>("direction",
                                       Optional().Enum(teamCloudConnectionTypeDirectionPropEnum)),
    F<&TeamCloudConnection::ID>("id", Optional().ReadOnly()),
    F<&TeamCloudConnection::Name>("name", Optional().MaxLength(255)),
    F<&TeamCloudConnection::Provider>("provider", Required()),
    F<&TeamCloudConnection::Region>("region", Optional().ReadOnly()),
    F<&TeamCloudConnection::SourceDirectoryIds>("source_directory_ids", Always()),
    F<&TeamCloudConnection::State>("state", Optional().ReadOnly()),
    F<&TeamCloudConnection::SyncMetadata>("sync_metadata", Settable()),
    F<&TeamCloudConnection::TargetDirectoryID>("target_directory_id", Optional()),
    F<&TeamCloudConnection::TransferToTargetRoot>("transfer_to_target_root", Settable()),
    F<&TeamCloudConnection::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Events, method and url are Required and sit in std::optional members, so a missing value is
// distinct from an empty one. Both name and url are limited to a length of 255, while the body
// extras and headers have no limit here.
constexpr Field kTeamCustomWebhookFields[] = {
    F<&TeamCustomWebhook::Active>("active", Settable()),
    F<&TeamCustomWebhook::BodyExtras>("body_extras", Optional()),
    F<&TeamCustomWebhook::Connections>("connections", Optional().ReadOnly()),
    F<&TeamCustomWebhook::CreatedAt>("created_at", Always().ReadOnly()),
    F<&TeamCustomWebhook::Events>("events", Required()),
    F<&TeamCustomWebhook::Headers>("headers", Optional()),
    F<&TeamCustomWebhook::ID>("id", Optional().ReadOnly()),
    F<&TeamCustomWebhook::Method>("method", Required()),
    F<&TeamCustomWebhook::Name>("name", Optional().MaxLength(255)),
    F<&TeamCustomWebhook::UpdatedAt>("updated_at", Always().ReadOnly()),
    F<&TeamCustomWebhook::URL>("url", Required().MaxLength(255)),
};

// The domain name is the only Required field. The token and the verified flag are ReadOnly, so a
// caller reads them rather than sets them.
constexpr Field kDomainFields[] = {
    F<&Domain::Domain>("domain", Required()),
    F<&Domain::ID>("id", Optional().ReadOnly()),
    F<&Domain::TeamID>("team_id", Optional().ReadOnly()),
    F<&Domain::Token>("token", Optional().ReadOnly()),
    F<&Domain::Verified>("verified", Settable().ReadOnly()),
    F<&Domain::VerifiedAt>("verified_at", Always()),
};

// Required is about presence, not truth: Enabled holding false is a value, whereas an empty
// std::optional is not. Only id is ReadOnly; team_id is merely Optional, unlike the ReadOnly
// team_id of a domain.
constexpr Field kSSOConfigFields[] = {
    F<&SSOConfig::ConfigID>("config_id", Required()),
    F<&SSOConfig::Enabled>("enabled", Required()),
    F<&SSOConfig::ID>("id", Optional().ReadOnly()),
    F<&SSOConfig::Method>("method", Required().Enum(ssoConfigTypeMethodPropEnum)),
    F<&SSOConfig::Name>("name", Required()),
    F<&SSOConfig::Required>("required", Required()),
    F<&SSOConfig::RestrictUserManagement>("restrict_user_management", Required()),
    F<&SSOConfig::TeamID>("team_id", Optional()),
};

// Metadata is ReadOnly in this record; the body that creates or replaces a configuration has
// metadata_url and raw_metadata for supplying it. State is a plain string, so it is empty until
// something sets it, and the empty string is not among the listed values.
constexpr Field kSAMLConfigFields[] = {
    F<&SAMLConfig::Extras>("extras", Optional()),
    F<&SAMLConfig::ID>("id", Optional().ReadOnly()),
    F<&SAMLConfig::Metadata>("metadata", Optional().ReadOnly()),
    F<&SAMLConfig::PrimaryTeamID>("primary_team_id", Optional()),
    F<&SAMLConfig::State>("state", Optional().Enum(samlConfigTypeStatePropEnum)),
};

// No field is Required, so the table itself does not demand either form of metadata; the two are
// independent entries.
constexpr Field kCreateSAMLConfigPayloadFields[] = {
    F<&CreateSAMLConfigPayload::Extras>("extras", Optional()),
    F<&CreateSAMLConfigPayload::MetadataURL>("metadata_url", Optional()),
    F<&CreateSAMLConfigPayload::PrimaryTeamID>("primary_team_id", Optional()),
    F<&CreateSAMLConfigPayload::RawMetadata>("raw_metadata", Optional()),
};

}  // namespace

// Each record whose header uses VUSK_JSON_RECORD is paired here with its own table. A member
// missing from its table has no wire name, so a new member needs a header change and a table entry
// together.
VUSK_JSON_RECORD_DEFINE(TeamAPIKey, kTeamAPIKeyFields)
VUSK_JSON_RECORD_DEFINE(TeamCloudConnection, kTeamCloudConnectionFields)
VUSK_JSON_RECORD_DEFINE(TeamCustomWebhook, kTeamCustomWebhookFields)
VUSK_JSON_RECORD_DEFINE(Domain, kDomainFields)
VUSK_JSON_RECORD_DEFINE(SSOConfig, kSSOConfigFields)
VUSK_JSON_RECORD_DEFINE(SAMLConfig, kSAMLConfigFields)
VUSK_JSON_RECORD_DEFINE(CreateSAMLConfigPayload, kCreateSAMLConfigPayloadFields)

}  // namespace vusk::client::records
