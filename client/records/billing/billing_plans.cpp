// The field tables of billing plans and plan changes.

#include "client/records/billing/billing_plan.h"
#include "client/records/billing/billing_plan_change_request.h"
#include "client/records/billing/billing_plan_limits.h"
#include "client/records/billing/billing_plan_product.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The type words for a product that belongs to a plan. A plan change accepts a narrower list,
// given next.
constexpr std::string_view billingPlanProductTypeTypePropEnum[] = {"download_usage", "storage_usage",
                                                                   "recurring_download_usage"};
// Of the three product types above, only this one may appear in a plan change. A quantity for
// "storage_usage" is outside this list, although a plan can contain such a product.
constexpr std::string_view billingPlanChangeRequestQuantitiesItems0TypeTypePropEnum[] = {
    "recurring_download_usage"};

// The two rates and both lists are marked Always, and the three std::optional members that are not
// lists are Settable. ID and Type are ReadOnly.
constexpr Field kBillingPlanFields[] = {
    F<&BillingPlan::AddOns>("add_ons", Always()),
    F<&BillingPlan::ExtraStorageRateGbMonth>("extra_storage_rate_gb_month", Always()),
    F<&BillingPlan::ID>("id", Optional().ReadOnly()),
    F<&BillingPlan::IsDefault>("is_default", Settable()),
    F<&BillingPlan::Products>("products", Always()),
    F<&BillingPlan::Settings>("settings", Settable()),
    F<&BillingPlan::TrialSettings>("trial_settings", Settable()),
    F<&BillingPlan::Type>("type", Optional().ReadOnly()),
    F<&BillingPlan::UsageRateGb>("usage_rate_gb", Always()),
};

constexpr Field kBillingPlanSettingsFields[] = {
    F<&BillingPlanSettings::Limits>("limits", Settable()),
};

// Uses the same "limits" key and the same record type as the plain settings, but as a separate
// value, so trial limits and regular limits can differ.
constexpr Field kBillingPlanTrialSettingsFields[] = {
    F<&BillingPlanTrialSettings::Limits>("limits", Settable()),
    F<&BillingPlanTrialSettings::TotalTrialData>("total_trial_data", Optional()),
    F<&BillingPlanTrialSettings::TrialDays>("trial_days", Optional()),
};

constexpr Field kBillingPlanLimitsFields[] = {
    F<&BillingPlanLimits::PackageFreeExpiryDays>("package_free_expiry_days", Optional()),
};

// Rate is marked Always but ProratedRate is Optional, although both are plain doubles that start
// at 0. Do not assume that the two rates follow the same presence rule.
constexpr Field kBillingPlanProductFields[] = {
    F<&BillingPlanProduct::MaxQuantity>("max_quantity", Optional()),
    F<&BillingPlanProduct::MinQuantity>("min_quantity", Optional()),
    F<&BillingPlanProduct::ProratedRate>("prorated_rate", Optional()),
    F<&BillingPlanProduct::Rate>("rate", Always()),
    F<&BillingPlanProduct::Type>("type", Optional().Enum(billingPlanProductTypeTypePropEnum)),
};

// PlanID is a std::optional so that an id left out can be told from an empty one. Assigning
// BillingPlan::ID, a plain string, fills the optional even when that string is empty.
constexpr Field kBillingPlanChangeRequestFields[] = {
    F<&BillingPlanChangeRequest::PlanID>("plan_id", Required()),
    F<&BillingPlanChangeRequest::Quantities>("quantities", Always()),
};

// Both members are Required and held in std::optional, so a stated quantity of 0 stays distinct
// from a quantity left out.
constexpr Field kBillingPlanChangeRequestQuantitiesItems0Fields[] = {
    F<&BillingPlanChangeRequestQuantitiesItems0::Quantity>("quantity", Required()),
    F<&BillingPlanChangeRequestQuantitiesItems0::Type>(
        "type", Required().Enum(billingPlanChangeRequestQuantitiesItems0TypeTypePropEnum)),
};

}  // namespace

// Records nested in other records have their own lines here too, such as BillingPlanLimits, which
// both settings records use.
VUSK_JSON_RECORD_DEFINE(BillingPlan, kBillingPlanFields)
VUSK_JSON_RECORD_DEFINE(BillingPlanSettings, kBillingPlanSettingsFields)
VUSK_JSON_RECORD_DEFINE(BillingPlanTrialSettings, kBillingPlanTrialSettingsFields)
VUSK_JSON_RECORD_DEFINE(BillingPlanLimits, kBillingPlanLimitsFields)
VUSK_JSON_RECORD_DEFINE(BillingPlanProduct, kBillingPlanProductFields)
VUSK_JSON_RECORD_DEFINE(BillingPlanChangeRequest, kBillingPlanChangeRequestFields)
VUSK_JSON_RECORD_DEFINE(BillingPlanChangeRequestQuantitiesItems0,
                        kBillingPlanChangeRequestQuantitiesItems0Fields)

}  // namespace vusk::client::records
