// The field tables of the package creation and finalisation bodies.

#include "client/records/files/finalize_package.h"
#include "client/records/files/package_directory.h"
#include "client/records/files/team_package.h"
#include "client/records/portals/portal_package.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Maps TeamPackage members to JSON keys, one row each, with rules chained behind the key. The
// member pointer is a template argument, so renaming a member without its row fails to compile,
// whereas a changed key string compiles and alters the JSON. Description, Name and Recipients are
// Required and are std::optional in the struct, which keeps "not given" apart from an empty value.
// AccessLimit is an int64_t, so its ceiling comes from this row and not from the type: 65535 fits,
// 65536 does not.
constexpr Field kTeamPackageFields[] = {
    F<&TeamPackage::AccessLimit>("access_limit", Optional().Max(65535)),
    F<&TeamPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&TeamPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&TeamPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&TeamPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&TeamPackage::Description>("description", Required()),
    F<&TeamPackage::Expiry>("expiry", Optional()),
    F<&TeamPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&TeamPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&TeamPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&TeamPackage::Extras>("extras", Optional()),
    F<&TeamPackage::ID>("id", Optional().ReadOnly()),
    F<&TeamPackage::Name>("name", Required().MaxLength(255)),
    F<&TeamPackage::PackageContents>("package_contents", Optional()),
    F<&TeamPackage::Password>("password", Optional()),
    F<&TeamPackage::ProgressChannels>("progress_channels", Always().ReadOnly()),
    F<&TeamPackage::Recipients>("recipients", Required().Email()),
    F<&TeamPackage::Sender>("sender", Optional().Email().ReadOnly()),
    F<&TeamPackage::Size>("size", Optional().ReadOnly()),
    F<&TeamPackage::State>("state", Optional().ReadOnly()),
    F<&TeamPackage::Tag>("tag", Optional()),
    F<&TeamPackage::TeamspaceID>("teamspace_id", Optional()),
    F<&TeamPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&TeamPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&TeamPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&TeamPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// Shares many keys with the team table but not their rules, so rows can't be copied between the
// two. Here access_limit and password are ReadOnly while sender is not; in the team table it is
// the other way round. Name and description are Optional instead of Required, there are no rows
// for recipients or expiry, and form_data_id and the two estimated-cost keys appear only on this
// side.
constexpr Field kPortalPackageFields[] = {
    F<&PortalPackage::AccessLimit>("access_limit", Optional().ReadOnly()),
    F<&PortalPackage::AccessToken>("access_token", Optional().ReadOnly()),
    F<&PortalPackage::ContainsVirus>("contains_virus", Settable().ReadOnly()),
    F<&PortalPackage::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&PortalPackage::CustomExpiry>("custom_expiry", Settable().ReadOnly()),
    F<&PortalPackage::Description>("description", Optional()),
    F<&PortalPackage::ExtraStorage>("extra_storage", Settable().ReadOnly()),
    F<&PortalPackage::ExtraStorageEstimatedCost>("extra_storage_estimated_cost", Optional().ReadOnly()),
    F<&PortalPackage::ExtraStorageTotalBytes>("extra_storage_total_bytes", Optional().ReadOnly()),
    F<&PortalPackage::ExtraStorageUpdatedAt>("extra_storage_updated_at", Optional().ReadOnly()),
    F<&PortalPackage::Extras>("extras", Optional()),
    F<&PortalPackage::FormDataID>("form_data_id", Optional()),
    F<&PortalPackage::ID>("id", Optional().ReadOnly()),
    F<&PortalPackage::Name>("name", Optional().MaxLength(255)),
    F<&PortalPackage::PackageContents>("package_contents", Optional()),
    F<&PortalPackage::Password>("password", Optional().ReadOnly()),
    F<&PortalPackage::ProgressChannels>("progress_channels", Always().ReadOnly()),
    F<&PortalPackage::Sender>("sender", Optional().Email()),
    F<&PortalPackage::Size>("size", Optional().ReadOnly()),
    F<&PortalPackage::State>("state", Optional().ReadOnly()),
    F<&PortalPackage::Tag>("tag", Optional()),
    F<&PortalPackage::Teamspace>("teamspace", Optional()),
    F<&PortalPackage::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&PortalPackage::UpdatedAt>("updated_at", Optional().ReadOnly()),
    F<&PortalPackage::UsageEstimatedCost>("usage_estimated_cost", Optional().ReadOnly()),
    F<&PortalPackage::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&PortalPackage::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
};

// The two upload figures are writable here, while the Package and FullPackage tables list the same
// two keys as ReadOnly. The spelling therefore has to stay equal in the three tables.
// EmptyDirectories is marked Always, unlike the Optional figures below it.
constexpr Field kFinalizePackageFields[] = {
    F<&FinalizePackage::EmptyDirectories>("empty_directories", Always()),
    F<&FinalizePackage::UploadAverageBitsPerSecond>("upload_average_bits_per_second", Optional()),
    F<&FinalizePackage::UploadDurationMilliseconds>("upload_duration_milliseconds", Optional()),
};

// Name and Path are std::optional strings because they are Required: an unset path can be told
// from an empty one. LastModified is a plain base::Time, so it has no such separate unset state
// and is marked Optional.
constexpr Field kPackageDirectoryFields[] = {
    F<&PackageDirectory::LastModified>("last_modified", Optional()),
    F<&PackageDirectory::Name>("name", Required()),
    F<&PackageDirectory::Path>("path", Required()),
};

}  // namespace

// Each line ties a struct to its table and pairs with the VUSK_JSON_RECORD line inside that
// struct. These lines stand after the unnamed namespace because the structs belong to
// vusk::client::records, and in this file because the tables have internal linkage and can't be
// named from another one.
VUSK_JSON_RECORD_DEFINE(TeamPackage, kTeamPackageFields)
VUSK_JSON_RECORD_DEFINE(PortalPackage, kPortalPackageFields)
VUSK_JSON_RECORD_DEFINE(FinalizePackage, kFinalizePackageFields)
VUSK_JSON_RECORD_DEFINE(PackageDirectory, kPackageDirectoryFields)

}  // namespace vusk::client::records
