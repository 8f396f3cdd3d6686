// The field tables of team subscriptions and teams with their subscription state.

#include "client/records/billing/team_product.h"
#include "client/records/billing/team_subscription.h"
#include "client/records/billing/team_subscription_add_ons.h"
#include "client/records/billing/team_subscription_offering.h"
#include "client/records/billing/team_subscription_reward.h"
#include "client/records/billing/team_subscription_reward_summary.h"
#include "client/records/billing/team_subscription_trial.h"
#include "client/records/teams/team_with_subscription.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// ReadOnly marks every row except the five that hold nested records: add-ons, default card,
// products, rewards and trial. For those, the nested record's own table decides field by field; in
// Card, for example, the masked number is ReadOnly and the name is not. The presence markers
// follow the member types: the strings and whole numbers are Optional, the rates and times are
// Always, and the std::optional members are Settable, apart from the product list, which is
// Always. A new member should be matched to the row of a similar type.
constexpr Field kTeamSubscriptionFields[] = {
    F<&TeamSubscription::AddOns>("add_ons", Settable()),
    F<&TeamSubscription::CollectionMethod>("collection_method", Optional().ReadOnly()),
    F<&TeamSubscription::CurrentUnbilledExtraStorage>("current_unbilled_extra_storage",
                                                      Optional().ReadOnly()),
    F<&TeamSubscription::CurrentUnbilledUsage>("current_unbilled_usage", Optional().ReadOnly()),
    F<&TeamSubscription::DaysUntilDue>("days_until_due", Optional().ReadOnly()),
    F<&TeamSubscription::DefaultCard>("default_card", Settable()),
    F<&TeamSubscription::ExtraStorageRateGbMonth>("extra_storage_rate_gb_month", Always().ReadOnly()),
    F<&TeamSubscription::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&TeamSubscription::ExtraStorageUpdatedAt>("extra_storage_updated_at", Always().ReadOnly()),
    F<&TeamSubscription::Level>("level", Optional().ReadOnly()),
    F<&TeamSubscription::NextPaymentAttemptAt>("next_payment_attempt_at", Always().ReadOnly()),
    F<&TeamSubscription::PaymentOutstanding>("payment_outstanding", Settable().ReadOnly()),
    F<&TeamSubscription::PlanDescription>("plan_description", Optional().ReadOnly()),
    F<&TeamSubscription::PlanID>("plan_id", Optional().ReadOnly()),
    F<&TeamSubscription::PlanName>("plan_name", Optional().ReadOnly()),
    F<&TeamSubscription::Products>("products", Always()),
    F<&TeamSubscription::Rewards>("rewards", Settable()),
    F<&TeamSubscription::State>("state", Optional().ReadOnly()),
    F<&TeamSubscription::TotalDataCredits>("total_data_credits", Optional().ReadOnly()),
    F<&TeamSubscription::Trial>("trial", Settable()),
    F<&TeamSubscription::Type>("type", Optional().ReadOnly()),
    F<&TeamSubscription::UsageRateGb>("usage_rate_gb", Always().ReadOnly()),
    F<&TeamSubscription::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&TeamSubscription::UsageUpdatedAt>("usage_updated_at", Always().ReadOnly()),
};

// One level of nesting separates the subscription from the credit flags: add_ons, then
// download_data_credits, then eligible or visible. Each level is a std::optional, so a reader
// checks each in turn.
constexpr Field kTeamSubscriptionAddOnsFields[] = {
    F<&TeamSubscriptionAddOns::DownloadDataCredits>("download_data_credits", Settable()),
};

// The two flags are independent optionals, so one can be stated without the other, and a held
// false differs from no value.
constexpr Field kTeamSubscriptionAddOnsDownloadDataCreditsFields[] = {
    F<&TeamSubscriptionAddOnsDownloadDataCredits::Eligible>("eligible", Settable()),
    F<&TeamSubscriptionAddOnsDownloadDataCredits::Visible>("visible", Settable()),
};

// Type has no Enum rule here, unlike the type of BillingPlanProduct and BillingHistoryPlanProduct,
// so code that switches on it needs a branch for other words. Quantity is a double in this record,
// while the plan change request uses a whole number.
constexpr Field kTeamProductFields[] = {
    F<&TeamProduct::Quantity>("quantity", Optional()),
    F<&TeamProduct::Rate>("rate", Always()),
    F<&TeamProduct::Type>("type", Optional()),
};

// Neither row is ReadOnly, but all fields of the reward record they hold are.
constexpr Field kTeamSubscriptionRewardSummaryFields[] = {
    F<&TeamSubscriptionRewardSummary::ActivateSubscription>("activate_subscription", Settable()),
    F<&TeamSubscriptionRewardSummary::ConfirmOwnerEmail>("confirm_owner_email", Settable()),
};

// Available is a std::optional<bool> and so is Settable, while the plain byte count is Optional.
// All three rows are ReadOnly.
constexpr Field kTeamSubscriptionRewardFields[] = {
    F<&TeamSubscriptionReward::AppliedAt>("applied_at", Always().ReadOnly()),
    F<&TeamSubscriptionReward::Available>("available", Settable().ReadOnly()),
    F<&TeamSubscriptionReward::Bytes>("bytes", Optional().ReadOnly()),
};

// The active flag and the remaining amounts are ReadOnly, whereas the expiry and the total are
// not. Keep that split when adding a field.
constexpr Field kTeamSubscriptionTrialFields[] = {
    F<&TeamSubscriptionTrial::Active>("active", Settable().ReadOnly()),
    F<&TeamSubscriptionTrial::Expiry>("expiry", Always()),
    F<&TeamSubscriptionTrial::RemainingBytes>("remaining_bytes", Optional().ReadOnly()),
    F<&TeamSubscriptionTrial::RemainingDays>("remaining_days", Optional().ReadOnly()),
    F<&TeamSubscriptionTrial::TotalBytes>("total_bytes", Optional()),
};

// The three lists are the only rows without ReadOnly. Products and Addons reuse the records of
// billing plans, so a rule changed in the BillingPlanProduct table also applies to offerings.
constexpr Field kTeamSubscriptionOfferingFields[] = {
    F<&TeamSubscriptionOffering::Addons>("addons", Always()),
    F<&TeamSubscriptionOffering::ConfiguredLimits>("configured_limits", Always()),
    F<&TeamSubscriptionOffering::Direction>("direction", Optional().ReadOnly()),
    F<&TeamSubscriptionOffering::ExtraStorageRateGbMonth>("extra_storage_rate_gb_month", Always().ReadOnly()),
    F<&TeamSubscriptionOffering::Products>("products", Always()),
    F<&TeamSubscriptionOffering::PublicDescription>("public_description", Optional().ReadOnly()),
    F<&TeamSubscriptionOffering::PublicID>("public_id", Optional().ReadOnly()),
    F<&TeamSubscriptionOffering::PublicName>("public_name", Optional().ReadOnly()),
    F<&TeamSubscriptionOffering::UsageRateGb>("usage_rate_gb", Always().ReadOnly()),
};

// The numeric bounds differ at the low end. CustomExpiryDefault starts at -1, so 0 is within its
// range and -2 is not; LinkAccessLimit starts at 1, so 0 is already too low. Both stop at 65535,
// which makes 65536 too large. The lengths are bounded as well: a subdomain of length 2 is too
// short and one of 54 too long, and a name or primary color of length 256 exceeds its limit. Name
// is the only Required row, and from_email alone has the Email rule.
constexpr Field kTeamWithSubscriptionFields[] = {
    F<&TeamWithSubscription::BackgroundURL>("background_url", Optional()),
    F<&TeamWithSubscription::Config>("config", Always()),
    F<&TeamWithSubscription::CustomExpiryDefault>("custom_expiry_default", Settable().Min(-1).Max(65535)),
    F<&TeamWithSubscription::CustomExpiryEnabled>("custom_expiry_enabled", Settable()),
    F<&TeamWithSubscription::CustomerSupport>("customer_support", Settable()),
    F<&TeamWithSubscription::DisableDownloadToCloud>("disable_download_to_cloud", Settable()),
    F<&TeamWithSubscription::EnforceDownloadPassword>("enforce_download_password", Settable()),
    F<&TeamWithSubscription::FromEmail>("from_email", Optional().Email()),
    F<&TeamWithSubscription::FromEnabled>("from_enabled", Settable()),
    F<&TeamWithSubscription::ID>("id", Optional().ReadOnly()),
    F<&TeamWithSubscription::LinkAccessLimit>("link_access_limit", Optional().Min(1).Max(65535)),
    F<&TeamWithSubscription::LinkAccessLimitEnabled>("link_access_limit_enabled", Settable()),
    F<&TeamWithSubscription::LogoURL>("logo_url", Optional()),
    F<&TeamWithSubscription::MfaRequired>("mfa_required", Settable()),
    F<&TeamWithSubscription::Name>("name", Required().MaxLength(255)),
    F<&TeamWithSubscription::NewMemberAutomaticPrivatePortal>("new_member_automatic_private_portal",
                                                              Settable()),
    F<&TeamWithSubscription::PackageContents>("package_contents", Settable()),
    F<&TeamWithSubscription::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&TeamWithSubscription::SsoEnabled>("sso_enabled", Settable()),
    F<&TeamWithSubscription::Subdomain>("subdomain", Optional().MinLength(3).MaxLength(53)),
    F<&TeamWithSubscription::SubscriptionState>("subscription_state", Optional().ReadOnly()),
    F<&TeamWithSubscription::TagManagementRestricted>("tag_management_restricted", Settable()),
};

}  // namespace

// The records of the billing headers and TeamWithSubscription, which is declared under teams, get
// their tables here. Code that changes a member of TeamWithSubscription must therefore update this
// source file too, as the table refers to members by name and a renamed member stops it from
// compiling.
VUSK_JSON_RECORD_DEFINE(TeamSubscription, kTeamSubscriptionFields)
VUSK_JSON_RECORD_DEFINE(TeamSubscriptionAddOns, kTeamSubscriptionAddOnsFields)
VUSK_JSON_RECORD_DEFINE(TeamSubscriptionAddOnsDownloadDataCredits,
                        kTeamSubscriptionAddOnsDownloadDataCreditsFields)
VUSK_JSON_RECORD_DEFINE(TeamProduct, kTeamProductFields)
VUSK_JSON_RECORD_DEFINE(TeamSubscriptionRewardSummary, kTeamSubscriptionRewardSummaryFields)
VUSK_JSON_RECORD_DEFINE(TeamSubscriptionReward, kTeamSubscriptionRewardFields)
VUSK_JSON_RECORD_DEFINE(TeamSubscriptionTrial, kTeamSubscriptionTrialFields)
VUSK_JSON_RECORD_DEFINE(TeamSubscriptionOffering, kTeamSubscriptionOfferingFields)
VUSK_JSON_RECORD_DEFINE(TeamWithSubscription, kTeamWithSubscriptionFields)

}  // namespace vusk::client::records
