/*
 * Ties each automation record to its JSON keys. A constexpr table per record pairs a pointer to a
 * member with its key text and a rule such as Always() or AlwaysRO(), and the VUSK_MODEL lines at
 * the end join each table to its type. The tables hold no record data: a value lives in the struct
 * member, and the table entry gives the key it travels under. A new member therefore needs both a
 * declaration in the header and an entry here, and a new record also needs its own VUSK_MODEL
 * line. Keys stand in ascending byte order within each table.
 */
#include "pkg/models/automation_responses.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

// The member pointer is a template argument, so renaming or removing a member stops the build
// here, but the key text is plain text: a slip in it changes the wire name without an error. Byte
// order decides between close keys: team_id comes before teamspace_id because the underscore
// (0x5F) sorts below s (0x73). Two entries differ from the AlwaysRO() rule: tag is built from
// Settable() and then marked read-only, and teamspace_id carries no read-only mark.
constexpr Field kTeamUploadAutomationRespFields[] = {
    F<&TeamUploadAutomationResp::Blacklist>("blacklist", AlwaysRO()),
    F<&TeamUploadAutomationResp::CreationTime>("creation_time", AlwaysRO()),
    F<&TeamUploadAutomationResp::DeleteAfter>("delete_after", AlwaysRO()),
    F<&TeamUploadAutomationResp::DeleteFilesAfterUpload>("delete_files_after_upload", AlwaysRO()),
    F<&TeamUploadAutomationResp::DownloadLimit>("download_limit", AlwaysRO()),
    F<&TeamUploadAutomationResp::DownloadPassword>("download_password", AlwaysRO()),
    F<&TeamUploadAutomationResp::Enabled>("enabled", AlwaysRO()),
    F<&TeamUploadAutomationResp::ID>("id", AlwaysRO()),
    F<&TeamUploadAutomationResp::LastPoll>("last_poll", AlwaysRO()),
    F<&TeamUploadAutomationResp::Message>("message", AlwaysRO()),
    F<&TeamUploadAutomationResp::Name>("name", AlwaysRO()),
    F<&TeamUploadAutomationResp::PackageNameSuffix>("package_name_suffix", AlwaysRO()),
    F<&TeamUploadAutomationResp::Path>("path", AlwaysRO()),
    F<&TeamUploadAutomationResp::PollInterval>("poll_interval", AlwaysRO()),
    F<&TeamUploadAutomationResp::RecipientEmails>("recipient_emails", AlwaysRO()),
    F<&TeamUploadAutomationResp::SendLooseFiles>("send_loose_files", AlwaysRO()),
    F<&TeamUploadAutomationResp::Tag>("tag", Settable().ReadOnly()),
    F<&TeamUploadAutomationResp::TeamID>("team_id", AlwaysRO()),
    F<&TeamUploadAutomationResp::TeamspaceID>("teamspace_id", Always()),
    F<&TeamUploadAutomationResp::Timeout>("timeout", AlwaysRO()),
    F<&TeamUploadAutomationResp::UnlimitedStorage>("unlimited_storage", AlwaysRO()),
    F<&TeamUploadAutomationResp::UploadPriority>("upload_priority", AlwaysRO()),
};

// Has the team keys of the upload table, with whitelist in place of blacklist and without
// delete_files_after_upload, package_name_suffix and send_loose_files: 22 entries less 4 plus 1
// makes 19. The shared keys are listed again because each entry points into one struct, so a
// change to a shared key or its rule must be made in both tables.
constexpr Field kTeamStreamAutomationRespFields[] = {
    F<&TeamStreamAutomationResp::CreationTime>("creation_time", AlwaysRO()),
    F<&TeamStreamAutomationResp::DeleteAfter>("delete_after", AlwaysRO()),
    F<&TeamStreamAutomationResp::DownloadLimit>("download_limit", AlwaysRO()),
    F<&TeamStreamAutomationResp::DownloadPassword>("download_password", AlwaysRO()),
    F<&TeamStreamAutomationResp::Enabled>("enabled", AlwaysRO()),
    F<&TeamStreamAutomationResp::ID>("id", AlwaysRO()),
    F<&TeamStreamAutomationResp::LastPoll>("last_poll", AlwaysRO()),
    F<&TeamStreamAutomationResp::Message>("message", AlwaysRO()),
    F<&TeamStreamAutomationResp::Name>("name", AlwaysRO()),
    F<&TeamStreamAutomationResp::Path>("path", AlwaysRO()),
    F<&TeamStreamAutomationResp::PollInterval>("poll_interval", AlwaysRO()),
    F<&TeamStreamAutomationResp::RecipientEmails>("recipient_emails", AlwaysRO()),
    F<&TeamStreamAutomationResp::Tag>("tag", Settable().ReadOnly()),
    F<&TeamStreamAutomationResp::TeamID>("team_id", AlwaysRO()),
    F<&TeamStreamAutomationResp::TeamspaceID>("teamspace_id", Always()),
    F<&TeamStreamAutomationResp::Timeout>("timeout", AlwaysRO()),
    F<&TeamStreamAutomationResp::UnlimitedStorage>("unlimited_storage", AlwaysRO()),
    F<&TeamStreamAutomationResp::UploadPriority>("upload_priority", AlwaysRO()),
    F<&TeamStreamAutomationResp::Whitelist>("whitelist", AlwaysRO()),
};

// Keeps the file keys of the team upload table but swaps its 8 team and recipient keys for 4
// portal and sender ones, giving 18 entries. With tag and teamspace_id gone, the whole table uses
// AlwaysRO(). send_loose_files stands before sender_email because the underscore sorts below e.
constexpr Field kPortalUploadAutomationRespFields[] = {
    F<&PortalUploadAutomationResp::Blacklist>("blacklist", AlwaysRO()),
    F<&PortalUploadAutomationResp::CreationTime>("creation_time", AlwaysRO()),
    F<&PortalUploadAutomationResp::DeleteFilesAfterUpload>("delete_files_after_upload", AlwaysRO()),
    F<&PortalUploadAutomationResp::Enabled>("enabled", AlwaysRO()),
    F<&PortalUploadAutomationResp::ID>("id", AlwaysRO()),
    F<&PortalUploadAutomationResp::LastPoll>("last_poll", AlwaysRO()),
    F<&PortalUploadAutomationResp::Message>("message", AlwaysRO()),
    F<&PortalUploadAutomationResp::Name>("name", AlwaysRO()),
    F<&PortalUploadAutomationResp::PackageNameSuffix>("package_name_suffix", AlwaysRO()),
    F<&PortalUploadAutomationResp::Path>("path", AlwaysRO()),
    F<&PortalUploadAutomationResp::PollInterval>("poll_interval", AlwaysRO()),
    F<&PortalUploadAutomationResp::PortalID>("portal_id", AlwaysRO()),
    F<&PortalUploadAutomationResp::PortalPassword>("portal_password", AlwaysRO()),
    F<&PortalUploadAutomationResp::PortalSubdomain>("portal_subdomain", AlwaysRO()),
    F<&PortalUploadAutomationResp::SendLooseFiles>("send_loose_files", AlwaysRO()),
    F<&PortalUploadAutomationResp::SenderEmail>("sender_email", AlwaysRO()),
    F<&PortalUploadAutomationResp::Timeout>("timeout", AlwaysRO()),
    F<&PortalUploadAutomationResp::UploadPriority>("upload_priority", AlwaysRO()),
};

// Differs from the portal upload table as the team stream table differs from the team upload one:
// 4 keys fewer and whitelist for blacklist, so 15 entries. The portal and sender keys are the same
// in both and must be kept in step by hand.
constexpr Field kPortalStreamAutomationRespFields[] = {
    F<&PortalStreamAutomationResp::CreationTime>("creation_time", AlwaysRO()),
    F<&PortalStreamAutomationResp::Enabled>("enabled", AlwaysRO()),
    F<&PortalStreamAutomationResp::ID>("id", AlwaysRO()),
    F<&PortalStreamAutomationResp::LastPoll>("last_poll", AlwaysRO()),
    F<&PortalStreamAutomationResp::Message>("message", AlwaysRO()),
    F<&PortalStreamAutomationResp::Name>("name", AlwaysRO()),
    F<&PortalStreamAutomationResp::Path>("path", AlwaysRO()),
    F<&PortalStreamAutomationResp::PollInterval>("poll_interval", AlwaysRO()),
    F<&PortalStreamAutomationResp::PortalID>("portal_id", AlwaysRO()),
    F<&PortalStreamAutomationResp::PortalPassword>("portal_password", AlwaysRO()),
    F<&PortalStreamAutomationResp::PortalSubdomain>("portal_subdomain", AlwaysRO()),
    F<&PortalStreamAutomationResp::SenderEmail>("sender_email", AlwaysRO()),
    F<&PortalStreamAutomationResp::Timeout>("timeout", AlwaysRO()),
    F<&PortalStreamAutomationResp::UploadPriority>("upload_priority", AlwaysRO()),
    F<&PortalStreamAutomationResp::Whitelist>("whitelist", AlwaysRO()),
};

// The download kinds have no message, path, timeout or upload_priority; they carry dst_folder,
// download_priority and effective_time instead. Code that walks through the kinds of automation
// cannot count on one common set of keys beyond creation_time, enabled, id, last_poll, name and
// poll_interval.
constexpr Field kPortalDownloadAutomationRespFields[] = {
    F<&PortalDownloadAutomationResp::CreatePackageFolder>("create_package_folder", AlwaysRO()),
    F<&PortalDownloadAutomationResp::CreationTime>("creation_time", AlwaysRO()),
    F<&PortalDownloadAutomationResp::DownloadPriority>("download_priority", AlwaysRO()),
    F<&PortalDownloadAutomationResp::DstFolder>("dst_folder", AlwaysRO()),
    F<&PortalDownloadAutomationResp::EffectiveTime>("effective_time", AlwaysRO()),
    F<&PortalDownloadAutomationResp::Enabled>("enabled", AlwaysRO()),
    F<&PortalDownloadAutomationResp::ID>("id", AlwaysRO()),
    F<&PortalDownloadAutomationResp::LastPoll>("last_poll", AlwaysRO()),
    F<&PortalDownloadAutomationResp::Name>("name", AlwaysRO()),
    F<&PortalDownloadAutomationResp::PollInterval>("poll_interval", AlwaysRO()),
    F<&PortalDownloadAutomationResp::PortalID>("portal_id", AlwaysRO()),
    F<&PortalDownloadAutomationResp::PortalSubdomain>("portal_subdomain", AlwaysRO()),
};

// Belongs to a team rather than to one portal: team_id replaces portal_id and portal_subdomain,
// and create_portal_subfolder is added, which leaves 12 entries as in the table above.
constexpr Field kAllPortalsDownloadAutomationRespFields[] = {
    F<&AllPortalsDownloadAutomationResp::CreatePackageFolder>("create_package_folder", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::CreatePortalSubfolder>("create_portal_subfolder", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::CreationTime>("creation_time", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::DownloadPriority>("download_priority", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::DstFolder>("dst_folder", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::EffectiveTime>("effective_time", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::Enabled>("enabled", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::ID>("id", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::LastPoll>("last_poll", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::Name>("name", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::PollInterval>("poll_interval", AlwaysRO()),
    F<&AllPortalsDownloadAutomationResp::TeamID>("team_id", AlwaysRO()),
};

// The six lists use Always() without the read-only mark; the marks sit on the keys of the records
// inside, in the tables above. Each list keeps its own element type, so an automation's kind is
// told by the key it is found under, not by a field of the record.
constexpr Field kAutomationsRespFields[] = {
    F<&AutomationsResp::AllPortalsDownloadAutomations>("all_portals_download_automations", Always()),
    F<&AutomationsResp::PortalDownloadAutomations>("portal_download_automations", Always()),
    F<&AutomationsResp::PortalStreamAutomations>("portal_stream_automations", Always()),
    F<&AutomationsResp::PortalUploadAutomations>("portal_upload_automations", Always()),
    F<&AutomationsResp::TeamStreamAutomations>("team_stream_automations", Always()),
    F<&AutomationsResp::TeamUploadAutomations>("team_upload_automations", Always()),
};

// Export and import share the key data and the same string type, so a body such as {"data":"abc"}
// has the same form in both directions. Renaming the key in one table alone would break that round
// trip.
constexpr Field kExportAutomationResponseFields[] = {
    F<&ExportAutomationResponse::Data>("data", Always()),
};
constexpr Field kImportAutomationRequestFields[] = {
    F<&ImportAutomationRequest::Data>("data", Always()),
};

}  // namespace

// These lines stand outside the unnamed namespace because the record types belong to vusk::models,
// while the tables can stay private to this source. Each record that has VUSK_JSON_RECORD in the
// header has exactly one line here, and the table named must be the one whose pointers lead into
// that same struct.
VUSK_MODEL(TeamUploadAutomationResp, kTeamUploadAutomationRespFields)
VUSK_MODEL(TeamStreamAutomationResp, kTeamStreamAutomationRespFields)
VUSK_MODEL(PortalUploadAutomationResp, kPortalUploadAutomationRespFields)
VUSK_MODEL(PortalStreamAutomationResp, kPortalStreamAutomationRespFields)
VUSK_MODEL(PortalDownloadAutomationResp, kPortalDownloadAutomationRespFields)
VUSK_MODEL(AllPortalsDownloadAutomationResp, kAllPortalsDownloadAutomationRespFields)
VUSK_MODEL(AutomationsResp, kAutomationsRespFields)
VUSK_MODEL(ExportAutomationResponse, kExportAutomationResponseFields)
VUSK_MODEL(ImportAutomationRequest, kImportAutomationRequestFields)

}  // namespace vusk::models
