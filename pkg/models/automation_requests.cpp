#include "pkg/models/automation_requests.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kCreateTeamUploadAutomationRequestFields[] = {
    F<&CreateTeamUploadAutomationRequest::Blacklist>("blacklist", Always()),
    F<&CreateTeamUploadAutomationRequest::DeleteAfter>("delete_after", Settable()),
    F<&CreateTeamUploadAutomationRequest::DeleteFilesAfterUpload>("delete_files_after_upload", Optional()),
    F<&CreateTeamUploadAutomationRequest::DownloadLimit>("download_limit", Optional()),
    F<&CreateTeamUploadAutomationRequest::DownloadPassword>("download_password", Optional()),
    F<&CreateTeamUploadAutomationRequest::Enabled>("enabled", Optional()),
    F<&CreateTeamUploadAutomationRequest::Message>("message", Optional()),
    F<&CreateTeamUploadAutomationRequest::Name>("name", Required()),
    F<&CreateTeamUploadAutomationRequest::PackageNameSuffix>("package_name_suffix", Optional()),
    F<&CreateTeamUploadAutomationRequest::Path>("path", Required()),
    F<&CreateTeamUploadAutomationRequest::RecipientEmails>("recipient_emails", Required()),
    F<&CreateTeamUploadAutomationRequest::SendLooseFiles>("send_loose_files", Optional()),
    F<&CreateTeamUploadAutomationRequest::Tag>("tag", Settable()),
    F<&CreateTeamUploadAutomationRequest::TeamID>("team_id", Required()),
    F<&CreateTeamUploadAutomationRequest::TeamspaceID>("teamspace_id", Optional()),
    F<&CreateTeamUploadAutomationRequest::Timeout>("timeout", Required()),
    F<&CreateTeamUploadAutomationRequest::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&CreateTeamUploadAutomationRequest::UploadPriority>("upload_priority", Optional()),
};

constexpr Field kUpdateTeamUploadAutomationRequestFields[] = {
    F<&UpdateTeamUploadAutomationRequest::Blacklist>("blacklist", Always()),
    F<&UpdateTeamUploadAutomationRequest::DeleteAfter>("delete_after", Settable()),
    F<&UpdateTeamUploadAutomationRequest::DeleteFilesAfterUpload>("delete_files_after_upload", Settable()),
    F<&UpdateTeamUploadAutomationRequest::DownloadLimit>("download_limit", Settable()),
    F<&UpdateTeamUploadAutomationRequest::DownloadPassword>("download_password", Settable()),
    F<&UpdateTeamUploadAutomationRequest::Enabled>("enabled", Settable()),
    F<&UpdateTeamUploadAutomationRequest::Message>("message", Settable()),
    F<&UpdateTeamUploadAutomationRequest::Name>("name", Settable()),
    F<&UpdateTeamUploadAutomationRequest::PackageNameSuffix>("package_name_suffix", Settable()),
    F<&UpdateTeamUploadAutomationRequest::Path>("path", Settable()),
    F<&UpdateTeamUploadAutomationRequest::RecipientEmails>("recipient_emails", Always()),
    F<&UpdateTeamUploadAutomationRequest::SendLooseFiles>("send_loose_files", Settable()),
    F<&UpdateTeamUploadAutomationRequest::Tag>("tag", Settable()),
    F<&UpdateTeamUploadAutomationRequest::TeamID>("team_id", Settable()),
    F<&UpdateTeamUploadAutomationRequest::TeamspaceID>("teamspace_id", Settable()),
    F<&UpdateTeamUploadAutomationRequest::Timeout>("timeout", Settable()),
    F<&UpdateTeamUploadAutomationRequest::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&UpdateTeamUploadAutomationRequest::UploadPriority>("upload_priority", Settable()),
};

constexpr Field kCreateTeamStreamAutomationRequestFields[] = {
    F<&CreateTeamStreamAutomationRequest::DeleteAfter>("delete_after", Settable()),
    F<&CreateTeamStreamAutomationRequest::DownloadLimit>("download_limit", Optional()),
    F<&CreateTeamStreamAutomationRequest::DownloadPassword>("download_password", Optional()),
    F<&CreateTeamStreamAutomationRequest::Enabled>("enabled", Optional()),
    F<&CreateTeamStreamAutomationRequest::Message>("message", Optional()),
    F<&CreateTeamStreamAutomationRequest::Name>("name", Required()),
    F<&CreateTeamStreamAutomationRequest::Path>("path", Required()),
    F<&CreateTeamStreamAutomationRequest::RecipientEmails>("recipient_emails", Required()),
    F<&CreateTeamStreamAutomationRequest::Tag>("tag", Settable()),
    F<&CreateTeamStreamAutomationRequest::TeamID>("team_id", Required()),
    F<&CreateTeamStreamAutomationRequest::TeamspaceID>("teamspace_id", Optional()),
    F<&CreateTeamStreamAutomationRequest::Timeout>("timeout", Required()),
    F<&CreateTeamStreamAutomationRequest::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&CreateTeamStreamAutomationRequest::UploadPriority>("upload_priority", Optional()),
    F<&CreateTeamStreamAutomationRequest::Whitelist>("whitelist", Always()),
};

constexpr Field kUpdateTeamStreamAutomationRequestFields[] = {
    F<&UpdateTeamStreamAutomationRequest::DeleteAfter>("delete_after", Settable()),
    F<&UpdateTeamStreamAutomationRequest::DownloadLimit>("download_limit", Settable()),
    F<&UpdateTeamStreamAutomationRequest::DownloadPassword>("download_password", Settable()),
    F<&UpdateTeamStreamAutomationRequest::Enabled>("enabled", Settable()),
    F<&UpdateTeamStreamAutomationRequest::Message>("message", Settable()),
    F<&UpdateTeamStreamAutomationRequest::Name>("name", Settable()),
    F<&UpdateTeamStreamAutomationRequest::Path>("path", Settable()),
    F<&UpdateTeamStreamAutomationRequest::RecipientEmails>("recipient_emails", Always()),
    F<&UpdateTeamStreamAutomationRequest::Tag>("tag", Settable()),
    F<&UpdateTeamStreamAutomationRequest::TeamID>("team_id", Settable()),
    F<&UpdateTeamStreamAutomationRequest::TeamspaceID>("teamspace_id", Settable()),
    F<&UpdateTeamStreamAutomationRequest::Timeout>("timeout", Settable()),
    F<&UpdateTeamStreamAutomationRequest::UnlimitedStorage>("unlimited_storage", Settable()),
    F<&UpdateTeamStreamAutomationRequest::UploadPriority>("upload_priority", Settable()),
    F<&UpdateTeamStreamAutomationRequest::Whitelist>("whitelist", Always()),
};

constexpr Field kCreatePortalUploadAutomationRequestFields[] = {
    F<&CreatePortalUploadAutomationRequest::Blacklist>("blacklist", Always()),
    F<&CreatePortalUploadAutomationRequest::DeleteFilesAfterUpload>("delete_files_after_upload", Optional()),
    F<&CreatePortalUploadAutomationRequest::Enabled>("enabled", Optional()),
    F<&CreatePortalUploadAutomationRequest::Message>("message", Optional()),
    F<&CreatePortalUploadAutomationRequest::Name>("name", Required()),
    F<&CreatePortalUploadAutomationRequest::PackageNameSuffix>("package_name_suffix", Optional()),
    F<&CreatePortalUploadAutomationRequest::Path>("path", Required()),
    F<&CreatePortalUploadAutomationRequest::PortalPassword>("portal_password", Optional()),
    F<&CreatePortalUploadAutomationRequest::PortalSubdomain>("portal_subdomain", Required()),
    F<&CreatePortalUploadAutomationRequest::SendLooseFiles>("send_loose_files", Optional()),
    F<&CreatePortalUploadAutomationRequest::SenderEmail>("sender_email", Required()),
    F<&CreatePortalUploadAutomationRequest::Timeout>("timeout", Required()),
    F<&CreatePortalUploadAutomationRequest::UploadPriority>("upload_priority", Optional()),
};

constexpr Field kUpdatePortalUploadAutomationRequestFields[] = {
    F<&UpdatePortalUploadAutomationRequest::Blacklist>("blacklist", Always()),
    F<&UpdatePortalUploadAutomationRequest::DeleteFilesAfterUpload>("delete_files_after_upload", Settable()),
    F<&UpdatePortalUploadAutomationRequest::Enabled>("enabled", Settable()),
    F<&UpdatePortalUploadAutomationRequest::Message>("message", Settable()),
    F<&UpdatePortalUploadAutomationRequest::Name>("name", Settable()),
    F<&UpdatePortalUploadAutomationRequest::PackageNameSuffix>("package_name_suffix", Settable()),
    F<&UpdatePortalUploadAutomationRequest::Path>("path", Settable()),
    F<&UpdatePortalUploadAutomationRequest::PortalPassword>("portal_password", Settable()),
    F<&UpdatePortalUploadAutomationRequest::PortalSubdomain>("portal_subdomain", Settable()),
    F<&UpdatePortalUploadAutomationRequest::SendLooseFiles>("send_loose_files", Settable()),
    F<&UpdatePortalUploadAutomationRequest::SenderEmail>("sender_email", Settable()),
    F<&UpdatePortalUploadAutomationRequest::Timeout>("timeout", Settable()),
    F<&UpdatePortalUploadAutomationRequest::UploadPriority>("upload_priority", Settable()),
};

constexpr Field kCreatePortalStreamAutomationRequestFields[] = {
    F<&CreatePortalStreamAutomationRequest::Enabled>("enabled", Optional()),
    F<&CreatePortalStreamAutomationRequest::Message>("message", Optional()),
    F<&CreatePortalStreamAutomationRequest::Name>("name", Required()),
    F<&CreatePortalStreamAutomationRequest::Path>("path", Required()),
    F<&CreatePortalStreamAutomationRequest::PortalPassword>("portal_password", Optional()),
    F<&CreatePortalStreamAutomationRequest::PortalSubdomain>("portal_subdomain", Required()),
    F<&CreatePortalStreamAutomationRequest::SenderEmail>("sender_email", Required()),
    F<&CreatePortalStreamAutomationRequest::Timeout>("timeout", Required()),
    F<&CreatePortalStreamAutomationRequest::UploadPriority>("upload_priority", Optional()),
    F<&CreatePortalStreamAutomationRequest::Whitelist>("whitelist", Always()),
};

constexpr Field kUpdatePortalStreamAutomationRequestFields[] = {
    F<&UpdatePortalStreamAutomationRequest::Enabled>("enabled", Settable()),
    F<&UpdatePortalStreamAutomationRequest::Message>("message", Settable()),
    F<&UpdatePortalStreamAutomationRequest::Name>("name", Settable()),
    F<&UpdatePortalStreamAutomationRequest::Path>("path", Settable()),
    F<&UpdatePortalStreamAutomationRequest::PortalPassword>("portal_password", Settable()),
    F<&UpdatePortalStreamAutomationRequest::PortalSubdomain>("portal_subdomain", Settable()),
    F<&UpdatePortalStreamAutomationRequest::SenderEmail>("sender_email", Settable()),
    F<&UpdatePortalStreamAutomationRequest::Timeout>("timeout", Settable()),
    F<&UpdatePortalStreamAutomationRequest::UploadPriority>("upload_priority", Settable()),
    F<&UpdatePortalStreamAutomationRequest::Whitelist>("whitelist", Always()),
};

constexpr Field kCreatePortalDownloadAutomationRequestFields[] = {
    F<&CreatePortalDownloadAutomationRequest::CreatePackageFolder>("create_package_folder", Settable()),
    F<&CreatePortalDownloadAutomationRequest::DownloadPriority>("download_priority", Optional()),
    F<&CreatePortalDownloadAutomationRequest::DstFolder>("dst_folder", Required()),
    F<&CreatePortalDownloadAutomationRequest::EffectiveTime>("effective_time", Required()),
    F<&CreatePortalDownloadAutomationRequest::Enabled>("enabled", Optional()),
    F<&CreatePortalDownloadAutomationRequest::Name>("name", Required()),
    F<&CreatePortalDownloadAutomationRequest::PortalSubdomain>("portal_subdomain", Required()),
};

constexpr Field kUpdatePortalDownloadAutomationRequestFields[] = {
    F<&UpdatePortalDownloadAutomationRequest::CreatePackageFolder>("create_package_folder", Settable()),
    F<&UpdatePortalDownloadAutomationRequest::DownloadPriority>("download_priority", Settable()),
    F<&UpdatePortalDownloadAutomationRequest::DstFolder>("dst_folder", Settable()),
    F<&UpdatePortalDownloadAutomationRequest::EffectiveTime>("effective_time", Settable()),
    F<&UpdatePortalDownloadAutomationRequest::Enabled>("enabled", Settable()),
    F<&UpdatePortalDownloadAutomationRequest::Name>("name", Settable()),
    F<&UpdatePortalDownloadAutomationRequest::PortalSubdomain>("portal_subdomain", Settable()),
};

constexpr Field kCreateAllPortalsDownloadAutomationRequestFields[] = {
    F<&CreateAllPortalsDownloadAutomationRequest::CreatePackageFolder>("create_package_folder", Settable()),
    F<&CreateAllPortalsDownloadAutomationRequest::CreatePortalSubfolder>("create_portal_subfolder",
                                                                         Settable()),
    F<&CreateAllPortalsDownloadAutomationRequest::DownloadPriority>("download_priority", Optional()),
    F<&CreateAllPortalsDownloadAutomationRequest::DstFolder>("dst_folder", Required()),
    F<&CreateAllPortalsDownloadAutomationRequest::EffectiveTime>("effective_time", Required()),
    F<&CreateAllPortalsDownloadAutomationRequest::Enabled>("enabled", Optional()),
    F<&CreateAllPortalsDownloadAutomationRequest::Name>("name", Required()),
    F<&CreateAllPortalsDownloadAutomationRequest::TeamID>("team_id", Required()),
};

constexpr Field kUpdateAllPortalsDownloadAutomationRequestFields[] = {
    F<&UpdateAllPortalsDownloadAutomationRequest::CreatePackageFolder>("create_package_folder", Settable()),
    F<&UpdateAllPortalsDownloadAutomationRequest::CreatePortalSubfolder>("create_portal_subfolder",
                                                                         Settable()),
    F<&UpdateAllPortalsDownloadAutomationRequest::DownloadPriority>("download_priority", Settable()),
    F<&UpdateAllPortalsDownloadAutomationRequest::DstFolder>("dst_folder", Settable()),
    F<&UpdateAllPortalsDownloadAutomationRequest::EffectiveTime>("effective_time", Settable()),
    F<&UpdateAllPortalsDownloadAutomationRequest::Enabled>("enabled", Settable()),
    F<&UpdateAllPortalsDownloadAutomationRequest::Name>("name", Settable()),
    F<&UpdateAllPortalsDownloadAutomationRequest::TeamID>("team_id", Settable()),
};

}  // namespace

VUSK_MODEL(CreateTeamUploadAutomationRequest, kCreateTeamUploadAutomationRequestFields)
VUSK_MODEL(UpdateTeamUploadAutomationRequest, kUpdateTeamUploadAutomationRequestFields)
VUSK_MODEL(CreateTeamStreamAutomationRequest, kCreateTeamStreamAutomationRequestFields)
VUSK_MODEL(UpdateTeamStreamAutomationRequest, kUpdateTeamStreamAutomationRequestFields)
VUSK_MODEL(CreatePortalUploadAutomationRequest, kCreatePortalUploadAutomationRequestFields)
VUSK_MODEL(UpdatePortalUploadAutomationRequest, kUpdatePortalUploadAutomationRequestFields)
VUSK_MODEL(CreatePortalStreamAutomationRequest, kCreatePortalStreamAutomationRequestFields)
VUSK_MODEL(UpdatePortalStreamAutomationRequest, kUpdatePortalStreamAutomationRequestFields)
VUSK_MODEL(CreatePortalDownloadAutomationRequest, kCreatePortalDownloadAutomationRequestFields)
VUSK_MODEL(UpdatePortalDownloadAutomationRequest, kUpdatePortalDownloadAutomationRequestFields)
VUSK_MODEL(CreateAllPortalsDownloadAutomationRequest, kCreateAllPortalsDownloadAutomationRequestFields)
VUSK_MODEL(UpdateAllPortalsDownloadAutomationRequest, kUpdateAllPortalsDownloadAutomationRequestFields)

}  // namespace vusk::models
