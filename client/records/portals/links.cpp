// The field tables of the link records.

#include "client/records/portals/link.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/update_package_link.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Each row ties one member, given as a member pointer, to its JSON key and its rules. The compiler
// rejects a member that does not exist, but a misspelt key string still compiles, so check the
// strings by hand after a rename.
constexpr Field kLinkBrandingFields[] = {
    F<&LinkBranding::BackgroundURL>("background_url", Optional()),
    F<&LinkBranding::LogoURL>("logo_url", Optional()),
    F<&LinkBranding::PrimaryColor>("primary_color", Optional()),
};

// Auth is a map from string to string, so this row names just the outer key "auth" and the names
// inside it come from the data.
constexpr Field kLinkZipProgressChannelFields[] = {
    F<&LinkZipProgressChannel::Auth>("auth", Optional()),
    F<&LinkZipProgressChannel::Type>("type", Optional()),
};

// The five std::optional<bool> members take Settable(), since unset, false and true are three
// states that a plain bool could not hold. Unlike in kPackageLinkFields, id is not marked
// ReadOnly() here.
constexpr Field kLinkFields[] = {
    F<&Link::Branding>("branding", Optional()),
    F<&Link::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&Link::Description>("description", Optional()),
    F<&Link::DisableDownloadToCloud>("disable_download_to_cloud", Settable().ReadOnly()),
    F<&Link::Expiry>("expiry", Optional()),
    F<&Link::ID>("id", Optional()),
    F<&Link::Locked>("locked", Settable()),
    F<&Link::Name>("name", Optional()),
    F<&Link::PackageContainsVirus>("package_contains_virus", Settable()),
    F<&Link::PackageHasCustomMetadata>("package_has_custom_metadata", Settable().ReadOnly()),
    F<&Link::PackageID>("package_id", Optional()),
    F<&Link::PackageSize>("package_size", Optional()),
    F<&Link::PackageToken>("package_token", Optional()),
    F<&Link::ProgressChannels>("progress_channels", Always().ReadOnly()),
    F<&Link::RecipientEmail>("recipient_email", Optional().Email()),
    F<&Link::RecipientNotified>("recipient_notified", Optional().ReadOnly()),
    F<&Link::SenderEmail>("sender_email", Optional().Email()),
    F<&Link::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&Link::ZipProgressChannel>("zip_progress_channel", Optional()),
};

// Belongs to selected_package_content_formats and has to stand above the table that names it. A
// new format is added here, with no change to the row.
constexpr std::string_view packageLinkSelectedPackageContentFormatsItemsEnum[] = {"text", "csv", "json"};

// AccessLimit starts at 0 in PackageLink, which lies below Min(1), so 0 is not a limit within the
// range while 1 and 65535 are. The switch access_limit_enabled is a separate key.
constexpr Field kPackageLinkFields[] = {
    F<&PackageLink::AccessCount>("access_count", Optional().ReadOnly()),
    F<&PackageLink::AccessLimit>("access_limit", Optional().Min(1).Max(65535)),
    F<&PackageLink::AccessLimitEnabled>("access_limit_enabled", Settable()),
    F<&PackageLink::AccessedAt>("accessed_at", Optional().ReadOnly()),
    F<&PackageLink::Active>("active", Settable()),
    F<&PackageLink::CcSender>("cc_sender", Settable()),
    F<&PackageLink::CompletedDownloads>("completed_downloads", Optional().ReadOnly()),
    F<&PackageLink::CreatedAt>("created_at", Optional().ReadOnly()),
    F<&PackageLink::DownloadSecret>("download_secret", Optional().ReadOnly()),
    F<&PackageLink::Email>("email", Optional().Email()),
    F<&PackageLink::Expiry>("expiry", Optional()),
    F<&PackageLink::ID>("id", Optional().ReadOnly()),
    F<&PackageLink::Password>("password", Optional()),
    F<&PackageLink::RecipientNotified>("recipient_notified", Optional().ReadOnly()),
    F<&PackageLink::SelectedPackageContentFormats>(
        "selected_package_content_formats", Always().Enum(packageLinkSelectedPackageContentFormatsItemsEnum)),
    F<&PackageLink::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&PackageLink::UsageTotalBytes>("usage_total_bytes", Optional().ReadOnly()),
    F<&PackageLink::UsageUpdatedAt>("usage_updated_at", Optional().ReadOnly()),
    F<&PackageLink::UsePackagePassword>("use_package_password", Settable()),
};

// Differs from kPackageLinkFields in that expiry and password are Required() here and Optional()
// there. The access_limit range is written out in both tables, so a new bound has to go into both.
constexpr Field kUpdatePackageLinkFields[] = {
    F<&UpdatePackageLink::AccessLimit>("access_limit", Optional().Min(1).Max(65535)),
    F<&UpdatePackageLink::AccessLimitEnabled>("access_limit_enabled", Settable()),
    F<&UpdatePackageLink::Active>("active", Settable()),
    F<&UpdatePackageLink::Expiry>("expiry", Required()),
    F<&UpdatePackageLink::HasPassword>("has_password", Settable()),
    F<&UpdatePackageLink::Password>("password", Required()),
    F<&UpdatePackageLink::UnlimitedStorage>("unlimited_storage", Settable()),
};

}  // namespace

// Pairs each record with its table. These lines stand outside the unnamed namespace, in the
// namespace of the records themselves, and below the tables they name.
VUSK_JSON_RECORD_DEFINE(LinkBranding, kLinkBrandingFields)
VUSK_JSON_RECORD_DEFINE(LinkZipProgressChannel, kLinkZipProgressChannelFields)
VUSK_JSON_RECORD_DEFINE(Link, kLinkFields)
VUSK_JSON_RECORD_DEFINE(PackageLink, kPackageLinkFields)
VUSK_JSON_RECORD_DEFINE(UpdatePackageLink, kUpdatePackageLinkFields)

}  // namespace vusk::client::records
