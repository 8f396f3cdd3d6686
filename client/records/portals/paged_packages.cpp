// The field tables of the paged package listings.

#include "client/records/files/paged_sent_package.h"
#include "client/records/files/paged_sent_packages.h"
#include "client/records/portals/page_metadata.h"
#include "client/records/portals/paged_inbox_package.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/portals/paged_portal_package.h"
#include "client/records/portals/paged_portal_packages.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Total is a plain int64_t that starts at 0, so the record has no separate state for a total that
// was not given. Code that has to know whether paging information came at all should test the
// Metadata optional of the page that holds this record.
constexpr Field kPageMetadataFields[] = {
    F<&PageMetadata::Total>("total", Optional()),
};

// Has one row for each of the 32 members of PagedInboxPackage, so a new member there needs a row
// here. The access_limit row is ReadOnly() and has no bounds, unlike the 1 to 65535 in the link
// tables. Of the four flags, unlimited_storage is the one that is not ReadOnly(). The recipients
// row combines Always(), Email() and ReadOnly() on a list, while sender is a single address and
// not read-only.
constexpr Field kPagedInboxPackageFields[] = {
    F<&PagedInboxPackage::AccessLimit>("access_limit", Optional().ReadOnly()),
    F<&PagedInboxPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&PagedInboxPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&PagedInboxPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&PagedInboxPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&PagedInboxPackage::Description>("description", Optional()),
    F<&PagedInboxPackage::Expiry>("expiry", Optional()),
    F<&PagedInboxPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&PagedInboxPackage::ExtraStorageDays>("extra_storage_days", Optional().ReadOnly()),
    F<&PagedInboxPackage::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&PagedInboxPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&PagedInboxPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&PagedInboxPackage::Extras>("extras", Optional()),
    F<&PagedInboxPackage::ID>("id", Optional().ReadOnly()),
    F<&PagedInboxPackage::Name>("name", Optional()),
    F<&PagedInboxPackage::Password>("password", Optional().ReadOnly()),
    F<&PagedInboxPackage::PortalID>("portal_id", Optional().ReadOnly()),
    F<&PagedInboxPackage::PortalName>("portal_name", Optional().ReadOnly()),
    F<&PagedInboxPackage::Recipients>("recipients", Always().Email().ReadOnly()),
    F<&PagedInboxPackage::Sender>("sender", Optional().Email()),
    F<&PagedInboxPackage::Size>("size", Optional().ReadOnly()),
    F<&PagedInboxPackage::State>("state", Optional().ReadOnly()),
    F<&PagedInboxPackage::Tag>("tag", Optional()),
    F<&PagedInboxPackage::Teamspace>("teamspace", Optional()),
    F<&PagedInboxPackage::TotalFiles>("total_files", Optional()),
    F<&PagedInboxPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&PagedInboxPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&PagedInboxPackage::UploadAverageBitsPerSecond>("upload_average_bits_per_second",
                                                      Optional().ReadOnly()),
    F<&PagedInboxPackage::UploadDurationMilliseconds>("upload_duration_milliseconds", Optional().ReadOnly()),
    F<&PagedInboxPackage::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&PagedInboxPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&PagedInboxPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// Not a copy of the inbox table: description, name and sender are Required() here and Optional()
// there. It has no expiry, total_files, portal_id, portal_name or upload figures, though it keeps
// custom_expiry. In their place it has form_data_id, which names the MetadataFormData record with
// the answers that came with the package. Take care when copying rows between the tables, since
// the same key can have a different rule.
constexpr Field kPagedPortalPackageFields[] = {
    F<&PagedPortalPackage::AccessLimit>("access_limit", Optional().ReadOnly()),
    F<&PagedPortalPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&PagedPortalPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&PagedPortalPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&PagedPortalPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&PagedPortalPackage::Description>("description", Required()),
    F<&PagedPortalPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&PagedPortalPackage::ExtraStorageDays>("extra_storage_days", Optional().ReadOnly()),
    F<&PagedPortalPackage::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&PagedPortalPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&PagedPortalPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&PagedPortalPackage::Extras>("extras", Optional()),
    F<&PagedPortalPackage::FormDataID>("form_data_id", Optional().ReadOnly()),
    F<&PagedPortalPackage::ID>("id", Optional().ReadOnly()),
    F<&PagedPortalPackage::Name>("name", Required()),
    F<&PagedPortalPackage::Password>("password", Optional().ReadOnly()),
    F<&PagedPortalPackage::Recipients>("recipients", Always().Email().ReadOnly()),
    F<&PagedPortalPackage::Sender>("sender", Required().Email()),
    F<&PagedPortalPackage::Size>("size", Optional().ReadOnly()),
    F<&PagedPortalPackage::State>("state", Optional().ReadOnly()),
    F<&PagedPortalPackage::Tag>("tag", Optional()),
    F<&PagedPortalPackage::Teamspace>("teamspace", Optional()),
    F<&PagedPortalPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&PagedPortalPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&PagedPortalPackage::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&PagedPortalPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&PagedPortalPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// Follows the inbox table except in three points: it adds custom_metadata_id, leaves out portal_id
// and portal_name, and marks sender ReadOnly(). The other rows have the same keys and rules, so a
// change to a shared row usually belongs in both tables, and in the portal table where the key
// exists there too.
constexpr Field kPagedSentPackageFields[] = {
    F<&PagedSentPackage::AccessLimit>("access_limit", Optional().ReadOnly()),
    F<&PagedSentPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&PagedSentPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&PagedSentPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&PagedSentPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&PagedSentPackage::CustomMetadataID>("custom_metadata_id", Optional().ReadOnly()),
    F<&PagedSentPackage::Description>("description", Optional()),
    F<&PagedSentPackage::Expiry>("expiry", Optional()),
    F<&PagedSentPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&PagedSentPackage::ExtraStorageDays>("extra_storage_days", Optional().ReadOnly()),
    F<&PagedSentPackage::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&PagedSentPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&PagedSentPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&PagedSentPackage::Extras>("extras", Optional()),
    F<&PagedSentPackage::ID>("id", Optional().ReadOnly()),
    F<&PagedSentPackage::Name>("name", Optional()),
    F<&PagedSentPackage::Password>("password", Optional().ReadOnly()),
    F<&PagedSentPackage::Recipients>("recipients", Always().Email().ReadOnly()),
    F<&PagedSentPackage::Sender>("sender", Optional().Email().ReadOnly()),
    F<&PagedSentPackage::Size>("size", Optional().ReadOnly()),
    F<&PagedSentPackage::State>("state", Optional().ReadOnly()),
    F<&PagedSentPackage::Tag>("tag", Optional()),
    F<&PagedSentPackage::Teamspace>("teamspace", Optional()),
    F<&PagedSentPackage::TotalFiles>("total_files", Optional()),
    F<&PagedSentPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&PagedSentPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&PagedSentPackage::UploadAverageBitsPerSecond>("upload_average_bits_per_second", Optional().ReadOnly()),
    F<&PagedSentPackage::UploadDurationMilliseconds>("upload_duration_milliseconds", Optional().ReadOnly()),
    F<&PagedSentPackage::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&PagedSentPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&PagedSentPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// Records is an optional list of optional packages, so there are three cases to tell apart: no
// list, an empty list, and a list with an empty entry. A list of two entries may thus hold one
// package. Test the list first and then each entry before reading it. The rules of a package
// itself stand in its own table, not here.
constexpr Field kPagedInboxPackagesFields[] = {
    F<&PagedInboxPackages::Metadata>("metadata", Optional()),
    F<&PagedInboxPackages::Records>("records", Always()),
};

// The same two rows as the other pages. The three page records differ in the type of their
// entries, so each has a table built from its own member pointers, and a key added to one page has
// to be added to the others by hand.
constexpr Field kPagedPortalPackagesFields[] = {
    F<&PagedPortalPackages::Metadata>("metadata", Optional()),
    F<&PagedPortalPackages::Records>("records", Always()),
};

// The rows name members of PagedSentPackages, whose header lies under files and not under portals;
// its table is kept here beside the other two pages.
constexpr Field kPagedSentPackagesFields[] = {
    F<&PagedSentPackages::Metadata>("metadata", Optional()),
    F<&PagedSentPackages::Records>("records", Always()),
};

}  // namespace

// Binds the four single records and the three pages to their tables. The tables are constexpr and
// so are initialised before any code runs, which means the order of these lines does not decide
// whether a page can find the table of its entries. A page and its entry differ by one letter in
// both arguments, as in PagedSentPackage and PagedSentPackages, so compare the two names in a line
// after an edit.
VUSK_JSON_RECORD_DEFINE(PageMetadata, kPageMetadataFields)
VUSK_JSON_RECORD_DEFINE(PagedInboxPackage, kPagedInboxPackageFields)
VUSK_JSON_RECORD_DEFINE(PagedPortalPackage, kPagedPortalPackageFields)
VUSK_JSON_RECORD_DEFINE(PagedSentPackage, kPagedSentPackageFields)
VUSK_JSON_RECORD_DEFINE(PagedInboxPackages, kPagedInboxPackagesFields)
VUSK_JSON_RECORD_DEFINE(PagedPortalPackages, kPagedPortalPackagesFields)
VUSK_JSON_RECORD_DEFINE(PagedSentPackages, kPagedSentPackagesFields)

}  // namespace vusk::client::records
