// The field tables of the package records.

#include "client/records/files/full_package.h"
#include "client/records/files/package.h"
#include "client/records/portals/package_contents_config.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Lists the strings accepted for file_formats. The array sits at namespace scope, ahead of the
// table, because the constexpr table below refers to it and needs storage that lasts as long as
// the table does. A further format is added here and needs no change in the row that uses it.
constexpr std::string_view packageContentsConfigFileFormatsItemsEnum[] = {"text", "csv", "json"};

// The three settings are Required, so switching the feature off with enabled still leaves the
// other two keys to be supplied. TeamPackage embeds this record as its PackageContents member,
// which means a rule changed here also affects the body that creates a team package.
constexpr Field kPackageContentsConfigFields[] = {
    F<&PackageContentsConfig::CombineFileNameSequences>("combine_file_name_sequences", Required()),
    F<&PackageContentsConfig::Enabled>("enabled", Required()),
    F<&PackageContentsConfig::FileFormats>("file_formats",
                                           Required().Enum(packageContentsConfigFileFormatsItemsEnum)),
};

// Most rows are ReadOnly. The ones a caller may write are access_limit, description, extras, name,
// package_contents, password, tag and unlimited_storage. The access limit has a bound at both
// ends: 1 and 65535 are the outermost values within it, and 65536 falls outside. Expiry is
// ReadOnly here although the team creation table leaves it writable, so a Package is not a drop-in
// replacement for a TeamPackage. The rows run in key order, which makes a missing or doubled key
// easy to spot.
constexpr Field kPackageFields[] = {
    F<&Package::AccessLimit>("access_limit", Optional().Min(1).Max(65535)),
    F<&Package::AccessToken>("access_token", Optional().ReadOnly()),
    F<&Package::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&Package::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&Package::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&Package::Description>("description", Optional()),
    F<&Package::DisableDownloadToCloud>("disable_download_to_cloud", Settable().ReadOnly()),
    F<&Package::Expiry>("expiry", Optional().ReadOnly()),
    F<&Package::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&Package::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&Package::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&Package::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&Package::Extras>("extras", Optional()),
    F<&Package::FormDataID>("form_data_id", Optional().ReadOnly()),
    F<&Package::ID>("id", Optional().ReadOnly()),
    F<&Package::Name>("name", Optional().MaxLength(255)),
    F<&Package::PackageContents>("package_contents", Optional()),
    F<&Package::Password>("password", Optional()),
    F<&Package::PortalID>("portal_id", Optional().ReadOnly()),
    F<&Package::PortalName>("portal_name", Optional().ReadOnly()),
    F<&Package::ProgressChannels>("progress_channels", Always().ReadOnly()),
    F<&Package::Sender>("sender", Optional().Email().ReadOnly()),
    F<&Package::Size>("size", Optional().ReadOnly()),
    F<&Package::State>("state", Optional().ReadOnly()),
    F<&Package::Tag>("tag", Optional()),
    F<&Package::TeamspaceID>("teamspace_id", Optional().ReadOnly()),
    F<&Package::TotalFiles>("total_files", Optional().ReadOnly()),
    F<&Package::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&Package::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&Package::UploadAverageBitsPerSecond>("upload_average_bits_per_second", Optional().ReadOnly()),
    F<&Package::UploadDurationMilliseconds>("upload_duration_milliseconds", Optional().ReadOnly()),
    F<&Package::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&Package::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&Package::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// Repeats the Package rows with a few differences, so a rule changed for a shared key has to be
// changed in both tables. This one adds extra_storage_days, leaves out disable_download_to_cloud
// and package_contents, and has a teamspace row without ReadOnly where Package has a ReadOnly
// teamspace_id. Nothing links the two tables: a key added to one does not appear in the other.
constexpr Field kFullPackageFields[] = {
    F<&FullPackage::AccessLimit>("access_limit", Optional().Min(1).Max(65535)),
    F<&FullPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&FullPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&FullPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&FullPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&FullPackage::Description>("description", Optional()),
    F<&FullPackage::Expiry>("expiry", Optional().ReadOnly()),
    F<&FullPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&FullPackage::ExtraStorageDays>("extra_storage_days", Optional().ReadOnly()),
    F<&FullPackage::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&FullPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&FullPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&FullPackage::Extras>("extras", Optional()),
    F<&FullPackage::FormDataID>("form_data_id", Optional().ReadOnly()),
    F<&FullPackage::ID>("id", Optional().ReadOnly()),
    F<&FullPackage::Name>("name", Optional().MaxLength(255)),
    F<&FullPackage::Password>("password", Optional()),
    F<&FullPackage::PortalID>("portal_id", Optional().ReadOnly()),
    F<&FullPackage::PortalName>("portal_name", Optional().ReadOnly()),
    F<&FullPackage::ProgressChannels>("progress_channels", Always().ReadOnly()),
    F<&FullPackage::Sender>("sender", Optional().Email().ReadOnly()),
    F<&FullPackage::Size>("size", Optional().ReadOnly()),
    F<&FullPackage::State>("state", Optional().ReadOnly()),
    F<&FullPackage::Tag>("tag", Optional()),
    F<&FullPackage::Teamspace>("teamspace", Optional()),
    F<&FullPackage::TotalFiles>("total_files", Optional().ReadOnly()),
    F<&FullPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&FullPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&FullPackage::UploadAverageBitsPerSecond>("upload_average_bits_per_second", Optional().ReadOnly()),
    F<&FullPackage::UploadDurationMilliseconds>("upload_duration_milliseconds", Optional().ReadOnly()),
    F<&FullPackage::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&FullPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&FullPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

}  // namespace

// Connects the tables to their structs, outside the unnamed namespace because the structs are
// declared in the enclosing one. PackageContentsConfig comes from the portals headers, yet its
// table is attached here, so this file has to be linked wherever that record is converted,
// including as a part of TeamPackage. A new record needs its own table above and its own line
// here.
VUSK_JSON_RECORD_DEFINE(PackageContentsConfig, kPackageContentsConfigFields)
VUSK_JSON_RECORD_DEFINE(Package, kPackageFields)
VUSK_JSON_RECORD_DEFINE(FullPackage, kFullPackageFields)

}  // namespace vusk::client::records
