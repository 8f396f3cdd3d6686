// The field tables of billing history, invoices and cards.

#include "client/records/billing/billing_history_entry.h"
#include "client/records/billing/billing_history_plan_product.h"
#include "client/records/billing/card.h"
#include "client/records/billing/invoice.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The permitted words for an entry's direction, spelled exactly as in the JSON: "upgrade" is on
// the list, "Upgrade" is not.
constexpr std::string_view billingHistoryEntryTypeDirectionPropEnum[] = {"upgrade", "downgrade"};
// These words use hyphens, while the product types below use underscores. Keep the comma between
// entries: C++ joins adjacent literals, so "payg" "recurring-monthly" would become the single word
// "paygrecurring-monthly".
constexpr std::string_view billingHistoryEntryTypeTypePropEnum[] = {"payg", "recurring-monthly",
                                                                    "recurring-annually"};
// billing_plans.cpp has its own list of the same three words for BillingPlanProduct. The two
// arrays are separate constants, so a product type added to one does not reach the other.
constexpr std::string_view billingHistoryPlanProductTypeTypePropEnum[] = {"download_usage", "storage_usage",
                                                                          "recurring_download_usage"};

// Each row ties a member, named at compile time, to its JSON key and rules. Renaming a member
// leaves the key as it is, because the key is a separate literal. The two dates and the product
// list are marked Always, the other rows Optional.
constexpr Field kBillingHistoryEntryFields[] = {
    F<&BillingHistoryEntry::Description>("description", Optional()),
    F<&BillingHistoryEntry::Direction>("direction",
                                       Optional().Enum(billingHistoryEntryTypeDirectionPropEnum)),
    F<&BillingHistoryEntry::EndDate>("end_date", Always()),
    F<&BillingHistoryEntry::ExtraStorageCost>("extra_storage_cost", Optional()),
    F<&BillingHistoryEntry::ID>("id", Optional()),
    F<&BillingHistoryEntry::Name>("name", Optional()),
    F<&BillingHistoryEntry::Products>("products", Always()),
    F<&BillingHistoryEntry::Quantity>("quantity", Optional()),
    F<&BillingHistoryEntry::StartDate>("start_date", Always()),
    F<&BillingHistoryEntry::Type>("type", Optional().Enum(billingHistoryEntryTypeTypePropEnum)),
    F<&BillingHistoryEntry::UsageCost>("usage_cost", Optional()),
};

// Rate is marked Always and Type is not, so the two members follow different presence rules.
constexpr Field kBillingHistoryPlanProductFields[] = {
    F<&BillingHistoryPlanProduct::Rate>("rate", Always()),
    F<&BillingHistoryPlanProduct::Type>("type", Optional().Enum(billingHistoryPlanProductTypeTypePropEnum)),
};

// The four date rows are marked Always, while the amounts and texts are Optional. ID is the one
// row that is also ReadOnly.
constexpr Field kInvoiceFields[] = {
    F<&Invoice::AmountDue>("amount_due", Optional()),
    F<&Invoice::AmountPaid>("amount_paid", Optional()),
    F<&Invoice::AmountRemaining>("amount_remaining", Optional()),
    F<&Invoice::Currency>("currency", Optional()),
    F<&Invoice::DueDate>("due_date", Always()),
    F<&Invoice::ID>("id", Optional().ReadOnly()),
    F<&Invoice::InvoiceDate>("invoice_date", Always()),
    F<&Invoice::Pdf>("pdf", Optional()),
    F<&Invoice::PeriodEnd>("period_end", Always()),
    F<&Invoice::PeriodStart>("period_start", Always()),
    F<&Invoice::Reason>("reason", Optional()),
    F<&Invoice::Tax>("tax", Optional()),
    F<&Invoice::TeamID>("team_id", Optional()),
    F<&Invoice::Total>("total", Optional()),
    F<&Invoice::TransactionNumber>("transaction_number", Optional()),
    F<&Invoice::URL>("url", Optional()),
};

// Default is the one std::optional member of Card and the one row marked Settable. It is ReadOnly,
// as are the id and the masked number; the token and the address rows are not.
constexpr Field kCardFields[] = {
    F<&Card::Address>("address", Optional()),
    F<&Card::Address2>("address2", Optional()),
    F<&Card::City>("city", Optional()),
    F<&Card::Country>("country", Optional()),
    F<&Card::Default>("default", Settable().ReadOnly()),
    F<&Card::ExpiryMonth>("expiry_month", Optional()),
    F<&Card::ExpiryYear>("expiry_year", Optional()),
    F<&Card::ID>("id", Optional().ReadOnly()),
    F<&Card::MaskedCardNumber>("masked_card_number", Optional().ReadOnly()),
    F<&Card::Name>("name", Optional()),
    F<&Card::State>("state", Optional()),
    F<&Card::Token>("token", Optional()),
    F<&Card::Zip>("zip", Optional()),
};

}  // namespace

// Ties each record declared in a header to its table. The tables sit in an unnamed namespace and
// can be named only in this source file, so these lines have to stay here, below the tables.
VUSK_JSON_RECORD_DEFINE(BillingHistoryEntry, kBillingHistoryEntryFields)
VUSK_JSON_RECORD_DEFINE(BillingHistoryPlanProduct, kBillingHistoryPlanProductFields)
VUSK_JSON_RECORD_DEFINE(Invoice, kInvoiceFields)
VUSK_JSON_RECORD_DEFINE(Card, kCardFields)

}  // namespace vusk::client::records
