/*
 * Binds each subscription and credit struct to its JSON keys. A constexpr table pairs member
 * pointers with key texts and writing rules, and the VUSK_MODEL lines at the end turn those tables
 * into record definitions. Records nest through their members: TeamSubscription holds its add-ons
 * and trial, and TeamCreditsResponse holds two lists. Renaming a struct member breaks the build
 * here, while editing a key text changes what API clients see.
 */
#include "pkg/models/subscription.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

// Both flags are optional<bool>, which keeps an unset answer apart from false; a plain bool would
// merge the two.
constexpr Field kDownloadDataCreditsFields[] = {
    F<&TeamSubscriptionAddOnsDownloadDataCredits::Eligible>("eligible", Settable().ReadOnly()),
    F<&TeamSubscriptionAddOnsDownloadDataCredits::Visible>("visible", Settable().ReadOnly()),
};

constexpr Field kTeamSubscriptionAddOnsFields[] = {
    F<&TeamSubscriptionAddOns::DownloadDataCredits>("download_data_credits", Settable()),
};

// A trial with nothing filled in still writes active, as null, and expiry; the three figures are
// left out when empty. Expiry is the one row without the read-only mark.
constexpr Field kTeamSubscriptionTrialFields[] = {
    F<&TeamSubscriptionTrial::Active>("active", AlwaysRO()),
    F<&TeamSubscriptionTrial::Expiry>("expiry", Always()),
    F<&TeamSubscriptionTrial::RemainingBytes>("remaining_bytes", OptionalRO()),
    F<&TeamSubscriptionTrial::RemainingDays>("remaining_days", OptionalRO()),
    F<&TeamSubscriptionTrial::TotalBytes>("total_bytes", OptionalRO()),
};

// No row uses an Always rule, so a subscription with nothing filled in carries none of these keys.
constexpr Field kTeamSubscriptionFields[] = {
    F<&TeamSubscription::AddOns>("add_ons", Settable().ReadOnly()),
    F<&TeamSubscription::ExtraStorageRateGbMonth>("extra_storage_rate_gb_month", OptionalRO()),
    F<&TeamSubscription::ExtraStorageTotalBytes>("extra_storage_total_bytes", OptionalRO()),
    F<&TeamSubscription::Level>("level", OptionalRO()),
    F<&TeamSubscription::State>("state", OptionalRO()),
    F<&TeamSubscription::TotalDataCredits>("total_data_credits", OptionalRO()),
    F<&TeamSubscription::Trial>("trial", Settable().ReadOnly()),
    F<&TeamSubscription::Type>("type", OptionalRO()),
    F<&TeamSubscription::UsageRateGb>("usage_rate_gb", OptionalRO()),
    F<&TeamSubscription::UsageTotalBytes>("usage_total_bytes", OptionalRO()),
};

constexpr Field kTeamAddonCreditFields[] = {
    F<&TeamAddonCredit::AutoRenewal>("auto_renewal", Settable().ReadOnly()),
    F<&TeamAddonCredit::CreatedAt>("created_at", AlwaysRO()),
    F<&TeamAddonCredit::DataCredit>("data_credit", OptionalRO()),
    F<&TeamAddonCredit::ExpiresAt>("expires_at", AlwaysRO()),
    F<&TeamAddonCredit::TeamID>("team_id", OptionalRO()),
    F<&TeamAddonCredit::TotalCreditsPurchased>("total_credits_purchased", OptionalRO()),
};

// The two times are written even when zero, so a credit with nothing filled in still has
// available_from and expires, and none of the other five keys.
constexpr Field kTeamCreditFields[] = {
    F<&TeamCredit::Available>("available", OptionalRO()),
    F<&TeamCredit::AvailableFrom>("available_from", AlwaysRO()),
    F<&TeamCredit::Expires>("expires", AlwaysRO()),
    F<&TeamCredit::ID>("id", OptionalRO()),
    F<&TeamCredit::Size>("size", OptionalRO()),
    F<&TeamCredit::Source>("source", OptionalRO()),
    F<&TeamCredit::UnusedBytes>("unused_bytes", OptionalRO()),
};

// Both keys are written even when their lists are empty, so a reader need not test for them first.
constexpr Field kTeamCreditsResponseFields[] = {
    F<&TeamCreditsResponse::Addons>("addons", Always()),
    F<&TeamCreditsResponse::Credits>("credits", Always()),
};

// Only recommended_quantities is written when empty; readers must expect any other key to be
// absent.
constexpr Field kTeamCreditTierFields[] = {
    F<&TeamCreditTier::Active>("active", Settable().ReadOnly()),
    F<&TeamCreditTier::ExpiryPeriod>("expiry_period", OptionalRO()),
    F<&TeamCreditTier::ID>("id", OptionalRO()),
    F<&TeamCreditTier::MaxValue>("max_value", OptionalRO()),
    F<&TeamCreditTier::MinValue>("min_value", OptionalRO()),
    F<&TeamCreditTier::Name>("name", OptionalRO()),
    F<&TeamCreditTier::RecommendedQuantities>("recommended_quantities", AlwaysRO()),
    F<&TeamCreditTier::TemplateID>("template_id", OptionalRO()),
    F<&TeamCreditTier::Unit>("unit", OptionalRO()),
    F<&TeamCreditTier::UnitPrice>("unit_price", OptionalRO()),
};

}  // namespace

// Extra options are pasted after .policy in a designated initializer, so they must keep the order
// in which RecordOptions declares its members.
VUSK_MODEL(TeamSubscriptionAddOnsDownloadDataCredits, kDownloadDataCreditsFields, .inline_schema = true)
VUSK_MODEL(TeamSubscriptionAddOns, kTeamSubscriptionAddOnsFields)
VUSK_MODEL(TeamSubscriptionTrial, kTeamSubscriptionTrialFields)
VUSK_MODEL(TeamSubscription, kTeamSubscriptionFields)
VUSK_MODEL(TeamAddonCredit, kTeamAddonCreditFields)
VUSK_MODEL(TeamCredit, kTeamCreditFields)
VUSK_MODEL(TeamCreditsResponse, kTeamCreditsResponseFields)
VUSK_MODEL(TeamCreditTier, kTeamCreditTierFields)

}  // namespace vusk::models
