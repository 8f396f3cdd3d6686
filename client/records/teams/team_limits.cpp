// The field tables of team limits, usage, statistics and credits.

#include "client/records/billing/team_credit.h"
#include "client/records/billing/team_credit_tier.h"
#include "client/records/billing/team_data.h"
#include "client/records/billing/team_usage.h"
#include "client/records/teams/general_limit.h"
#include "client/records/teams/statistic.h"
#include "client/records/teams/team_limit.h"
#include "client/records/teams/timed_limit.h"
#include "client/records/teams/usage_limit.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Each row binds a member to its JSON name. Renaming a member breaks the build here, but a changed
// string still compiles and alters the JSON. A new member has no row until one is added by hand.
// All rows take Settable(), in line with the members all being std::optional.
constexpr Field kTeamLimitFields[] = {
    F<&TeamLimit::CardFailureMaxPerPeriod>("card_failure_max_per_period", Settable()),
    F<&TeamLimit::LinkMaxAccessLimit>("link_max_access_limit", Settable()),
    F<&TeamLimit::MaxCloudConnections>("max_cloud_connections", Settable()),
    F<&TeamLimit::MaxCustomMetadataFormFields>("max_custom_metadata_form_fields", Settable()),
    F<&TeamLimit::MaxCustomMetadataFormTemplates>("max_custom_metadata_form_templates", Settable()),
    F<&TeamLimit::MaxCustomMetadataForms>("max_custom_metadata_forms", Settable()),
    F<&TeamLimit::MaxCustomWebhooks>("max_custom_webhooks", Settable()),
    F<&TeamLimit::PackageExpiryPeriod>("package_expiry_period", Settable()),
    F<&TeamLimit::PackageMaxFileSizeSent>("package_max_file_size_sent", Settable()),
    F<&TeamLimit::PackageMaxPerPeriod>("package_max_per_period", Settable()),
    F<&TeamLimit::PackageMaxRecipients>("package_max_recipients", Settable()),
    F<&TeamLimit::PortalMax>("portal_max", Settable()),
    F<&TeamLimit::TeamMaxMembershipSize>("team_max_membership_size", Settable()),
};

// The rules differ with the member types: Type is a std::optional and can be empty, while Value is
// a plain int64_t that starts at 0 and has no separate empty state.
constexpr Field kGeneralLimitFields[] = {
    F<&GeneralLimit::Type>("type", Settable()),
    F<&GeneralLimit::Value>("value", Optional()),
};

// Has the type and value names of kGeneralLimitFields and adds used and time_frame. The tables
// share no rows, so a name changed in one has to be changed in the others to keep the limits
// alike.
constexpr Field kTimedLimitFields[] = {
    F<&TimedLimit::TimeFrame>("time_frame", Optional()),
    F<&TimedLimit::Type>("type", Settable()),
    F<&TimedLimit::Used>("used", Optional()),
    F<&TimedLimit::Value>("value", Optional()),
};

// Matches kTimedLimitFields without time_frame, for limits that report an amount used but name no
// period.
constexpr Field kUsageLimitFields[] = {
    F<&UsageLimit::Type>("type", Settable()),
    F<&UsageLimit::Used>("used", Optional()),
    F<&UsageLimit::Value>("value", Optional()),
};

// The record comes from the billing headers but its table is here, so a member added there needs a
// row in this table. Only activity_at takes Always(), and only tag and teamspace take Settable().
constexpr Field kTeamUsageFields[] = {
    F<&TeamUsage::ActivityAt>("activity_at", Always()),
    F<&TeamUsage::Bytes>("bytes", Optional()),
    F<&TeamUsage::Duration>("duration", Optional()),
    F<&TeamUsage::EstimatedCost>("estimated_cost", Optional()),
    F<&TeamUsage::PackageBytes>("package_bytes", Optional()),
    F<&TeamUsage::PackageID>("package_id", Optional()),
    F<&TeamUsage::PackageName>("package_name", Optional()),
    F<&TeamUsage::PortalID>("portal_id", Optional()),
    F<&TeamUsage::PortalName>("portal_name", Optional()),
    F<&TeamUsage::RecipientEmail>("recipient_email", Optional()),
    F<&TeamUsage::RecipientIP>("recipient_ip", Optional()),
    F<&TeamUsage::SenderEmail>("sender_email", Optional()),
    F<&TeamUsage::Source>("source", Optional()),
    F<&TeamUsage::Tag>("tag", Settable()),
    F<&TeamUsage::Teamspace>("teamspace", Settable()),
};

// All three members are strings, so a numeric statistic is held as text and whoever reads it must
// convert it.
constexpr Field kStatisticFields[] = {
    F<&Statistic::Key>("key", Optional()),
    F<&Statistic::Type>("type", Optional()),
    F<&Statistic::Value>("value", Optional()),
};

// The only table here that uses Required() and ReadOnly(). ReadOnly() is chained onto Optional(),
// so id and unused_bytes carry both marks rather than one in place of the other.
constexpr Field kTeamDataFields[] = {
    F<&TeamData::Available>("available", Required()),
    F<&TeamData::AvailableFrom>("available_from", Always()),
    F<&TeamData::Expires>("expires", Required()),
    F<&TeamData::ID>("id", Optional().ReadOnly()),
    F<&TeamData::Size>("size", Required()),
    F<&TeamData::Source>("source", Optional()),
    F<&TeamData::UnusedBytes>("unused_bytes", Optional().ReadOnly()),
};

// Both created_at and expires_at take Always(), as activity_at and available_from do in the tables
// above; auto_renewal is the one Settable() row.
constexpr Field kTeamCreditFields[] = {
    F<&TeamCredit::AutoRenewal>("auto_renewal", Settable()),
    F<&TeamCredit::CreatedAt>("created_at", Always()),
    F<&TeamCredit::DataCredit>("data_credit", Optional()),
    F<&TeamCredit::ExpiresAt>("expires_at", Always()),
    F<&TeamCredit::ID>("id", Optional()),
    F<&TeamCredit::TeamID>("team_id", Optional()),
    F<&TeamCredit::TotalCreditsPurchased>("total_credits_purchased", Optional()),
};

// Only recommended_quantities takes Always(); the other nine rows take Optional().
constexpr Field kTeamCreditTierFields[] = {
    F<&TeamCreditTier::Active>("active", Optional()),
    F<&TeamCreditTier::ExpiryPeriod>("expiry_period", Optional()),
    F<&TeamCreditTier::ID>("id", Optional()),
    F<&TeamCreditTier::MaxValue>("max_value", Optional()),
    F<&TeamCreditTier::MinValue>("min_value", Optional()),
    F<&TeamCreditTier::Name>("name", Optional()),
    F<&TeamCreditTier::RecommendedQuantities>("recommended_quantities", Always()),
    F<&TeamCreditTier::TemplateID>("template_id", Optional()),
    F<&TeamCreditTier::Unit>("unit", Optional()),
    F<&TeamCreditTier::UnitPrice>("unit_price", Optional()),
};

}  // namespace

// Pairs each record with its table, completing the VUSK_JSON_RECORD line in the struct. These
// stand outside the unnamed namespace because the records belong to vusk::client::records, while
// the tables stay visible to the end of this file. A table points at the members of one type, so
// it fits that record alone.
VUSK_JSON_RECORD_DEFINE(TeamLimit, kTeamLimitFields)
VUSK_JSON_RECORD_DEFINE(GeneralLimit, kGeneralLimitFields)
VUSK_JSON_RECORD_DEFINE(TimedLimit, kTimedLimitFields)
VUSK_JSON_RECORD_DEFINE(UsageLimit, kUsageLimitFields)
VUSK_JSON_RECORD_DEFINE(TeamUsage, kTeamUsageFields)
VUSK_JSON_RECORD_DEFINE(Statistic, kStatisticFields)
VUSK_JSON_RECORD_DEFINE(TeamData, kTeamDataFields)
VUSK_JSON_RECORD_DEFINE(TeamCredit, kTeamCreditFields)
VUSK_JSON_RECORD_DEFINE(TeamCreditTier, kTeamCreditTierFields)

}  // namespace vusk::client::records
