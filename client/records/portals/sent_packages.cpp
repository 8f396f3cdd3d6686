// The field tables of the sent, inbox and archive records.

#include "client/records/files/sent_package.h"
#include "client/records/portals/archive_package_criteria.h"
#include "client/records/portals/archived_package.h"
#include "client/records/portals/inbox_package.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Each row binds a member pointer to its JSON key and rules, so the key need not follow the
// member's spelling: TeamspaceID travels as teamspace_id. Rows stand in byte order of their keys,
// which puts extra_storage_updated_at before extras because an underscore sorts before a
// lower-case s. The golden tests of related records expect written bodies in that key order, so
// give a new row its sorted place. A ReadOnly mark does not fail an answer that is merely checked
// with Validate; it is reported by ContextValidate when the context says the record is part of a
// request.
constexpr Field kSentPackageFields[] = {
    F<&SentPackage::AccessLimit>("access_limit", Optional().ReadOnly()),
    F<&SentPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&SentPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&SentPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&SentPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&SentPackage::Description>("description", Optional()),
    F<&SentPackage::Expiry>("expiry", Optional()),
    F<&SentPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&SentPackage::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&SentPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&SentPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&SentPackage::Extras>("extras", Optional()),
    F<&SentPackage::ID>("id", Optional().ReadOnly()),
    F<&SentPackage::Links>("links", Always()),
    F<&SentPackage::Name>("name", Optional()),
    F<&SentPackage::Password>("password", Optional().ReadOnly()),
    F<&SentPackage::ProgressChannels>("progress_channels", Always().ReadOnly()),
    F<&SentPackage::Sender>("sender", Optional().Email().ReadOnly()),
    F<&SentPackage::Size>("size", Optional().ReadOnly()),
    F<&SentPackage::State>("state", Optional().ReadOnly()),
    F<&SentPackage::Tag>("tag", Optional()),
    F<&SentPackage::TeamspaceID>("teamspace_id", Optional().ReadOnly()),
    F<&SentPackage::TotalFiles>("total_files", Optional()),
    F<&SentPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&SentPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&SentPackage::UploadAverageBitsPerSecond>("upload_average_bits_per_second", Optional().ReadOnly()),
    F<&SentPackage::UploadDurationMilliseconds>("upload_duration_milliseconds", Optional().ReadOnly()),
    F<&SentPackage::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&SentPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&SentPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// Most rows match the sent table, but the two must not be merged, since their rules differ. Sender
// is ReadOnly there and may be sent here, with the same e-mail rule. This table also has
// portal_id, portal_name and recipients, and it carries a whole teamspace object where the sent
// table has a read-only teamspace_id. A rule that should hold for both kinds of package has to be
// changed in both tables, because neither is built from the other.
constexpr Field kInboxPackageFields[] = {
    F<&InboxPackage::AccessLimit>("access_limit", Optional().ReadOnly()),
    F<&InboxPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&InboxPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&InboxPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&InboxPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&InboxPackage::Description>("description", Optional()),
    F<&InboxPackage::Expiry>("expiry", Optional()),
    F<&InboxPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&InboxPackage::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&InboxPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&InboxPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&InboxPackage::Extras>("extras", Optional()),
    F<&InboxPackage::ID>("id", Optional().ReadOnly()),
    F<&InboxPackage::Links>("links", Always()),
    F<&InboxPackage::Name>("name", Optional()),
    F<&InboxPackage::Password>("password", Optional().ReadOnly()),
    F<&InboxPackage::PortalID>("portal_id", Optional().ReadOnly()),
    F<&InboxPackage::PortalName>("portal_name", Optional().ReadOnly()),
    F<&InboxPackage::ProgressChannels>("progress_channels", Always().ReadOnly()),
    F<&InboxPackage::Recipients>("recipients", Always().Email()),
    F<&InboxPackage::Sender>("sender", Optional().Email()),
    F<&InboxPackage::Size>("size", Optional().ReadOnly()),
    F<&InboxPackage::State>("state", Optional().ReadOnly()),
    F<&InboxPackage::Tag>("tag", Optional()),
    F<&InboxPackage::Teamspace>("teamspace", Optional()),
    F<&InboxPackage::TotalFiles>("total_files", Optional()),
    F<&InboxPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&InboxPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&InboxPackage::UploadAverageBitsPerSecond>("upload_average_bits_per_second", Optional().ReadOnly()),
    F<&InboxPackage::UploadDurationMilliseconds>("upload_duration_milliseconds", Optional().ReadOnly()),
    F<&InboxPackage::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&InboxPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&InboxPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// Both ends of the range are Required, so a body that lacks one fails Validate with a message such
// as "expiry_end in body is required". Neither is ReadOnly, because these values are what the
// caller sends. The rows set no rule on the order of the two ends.
constexpr Field kArchivePackageCriteriaFields[] = {
    F<&ArchivePackageCriteria::ExpiryEnd>("expiry_end", Required()),
    F<&ArchivePackageCriteria::ExpiryStart>("expiry_start", Required()),
};

// The count is ReadOnly because it comes back in an answer, and Optional so that an answer without
// total_updated still passes the schema check.
constexpr Field kArchivedPackageFields[] = {
    F<&ArchivedPackage::TotalUpdated>("total_updated", Optional().ReadOnly()),
};

}  // namespace

// These lines stand outside the unnamed namespace because they complete records that belong to
// vusk::client::records, while the tables above stay private to this source. They must follow the
// tables they name. Pair a record with the table whose member pointers belong to that same record;
// InboxPackage and SentPackage look so alike that a swap is easy to overlook when copying a line.
VUSK_JSON_RECORD_DEFINE(SentPackage, kSentPackageFields)
VUSK_JSON_RECORD_DEFINE(InboxPackage, kInboxPackageFields)
VUSK_JSON_RECORD_DEFINE(ArchivePackageCriteria, kArchivePackageCriteriaFields)
VUSK_JSON_RECORD_DEFINE(ArchivedPackage, kArchivedPackageFields)

}  // namespace vusk::client::records
