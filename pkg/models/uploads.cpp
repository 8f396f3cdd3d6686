/*
 * Sets the JSON keys and rules for upload and download requests and their answers. Request tables
 * mix Required rows, which the caller must supply, with Settable rows over optional members, which
 * let a handler tell an omitted value from an explicit one. Answer tables are read-only
 * throughout. Team and portal uploads have separate tables whose rules differ for the same key, so
 * a change to one does not carry over to the other.
 */
#include "pkg/models/uploads.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kTagPartialFields[] = {
    F<&TagPartial::ID>("id", Optional()),
    F<&TagPartial::Name>("name", Optional()),
};

constexpr Field kAddUploadRequestFields[] = {
    F<&AddUploadRequest::Paths>("paths", Required()),
};

// TeamID is the only Required row; paths is not, unlike in the portal table. Priority is a plain
// integer, so leaving it out and sending 0 look the same, while an optional such as ChunkSize
// keeps the two apart.
constexpr Field kCreateTeamUploadRequestFields[] = {
    F<&CreateTeamUploadRequest::ChunkSize>("chunk_size", Settable()),
    F<&CreateTeamUploadRequest::DeleteAfter>("delete_after", Settable()),
    F<&CreateTeamUploadRequest::DownloadLimit>("download_limit", Settable()),
    F<&CreateTeamUploadRequest::PackageDescription>("package_description", Settable()),
    F<&CreateTeamUploadRequest::PackageName>("package_name", Settable()),
    F<&CreateTeamUploadRequest::Password>("password", Settable()),
    F<&CreateTeamUploadRequest::Paths>("paths", Always()),
    F<&CreateTeamUploadRequest::Priority>("priority", Optional()),
    F<&CreateTeamUploadRequest::Recipients>("recipients", Always()),
    F<&CreateTeamUploadRequest::Tag>("tag", Settable()),
    F<&CreateTeamUploadRequest::TeamID>("team_id", Required()),
    F<&CreateTeamUploadRequest::TeamspaceID>("teamspace_id", Settable()),
    F<&CreateTeamUploadRequest::UnlimitedStorage>("unlimited_storage", Settable()),
};

// Value is optional in the struct although the row is Required, which lets a missing answer be
// told from an empty one.
constexpr Field kMetadataFormSubmissionAnonFields[] = {
    F<&MetadataFormSubmissionAnon::Value>("value", Required()),
};

// The package name and description use Always here, so they appear as null when unset; the team
// table leaves them out instead.
constexpr Field kCreatePortalUploadRequestFields[] = {
    F<&CreatePortalUploadRequest::AccessCode>("access_code", Optional()),
    F<&CreatePortalUploadRequest::ChunkSize>("chunk_size", Settable()),
    F<&CreatePortalUploadRequest::Metadata>("metadata", Optional()),
    F<&CreatePortalUploadRequest::PackageDescription>("package_description", Always()),
    F<&CreatePortalUploadRequest::PackageName>("package_name", Always()),
    F<&CreatePortalUploadRequest::Paths>("paths", Required()),
    F<&CreatePortalUploadRequest::Priority>("priority", Optional()),
    F<&CreatePortalUploadRequest::SenderEmail>("sender_email", Settable()),
    F<&CreatePortalUploadRequest::Subdomain>("subdomain", Required()),
};

constexpr Field kCreateUploadRespFields[] = {
    F<&CreateUploadResp::PackageID>("package_id", AlwaysRO()),
    F<&CreateUploadResp::UploadID>("upload_id", AlwaysRO()),
};

// CreatePackageFolder has to stay optional: unset is taken as true, so a plain bool starting at
// false would turn that default around.
constexpr Field kDownloadRequestFields[] = {
    F<&DownloadRequest::BypassPackageQuarantine>("bypass_package_quarantine", Settable()),
    F<&DownloadRequest::ChunkSize>("chunk_size", Settable()),
    F<&DownloadRequest::CreatePackageFolder>("create_package_folder", Settable()),
    F<&DownloadRequest::DstFolder>("dst_folder", Required()),
    F<&DownloadRequest::FileIds>("file_ids", Always()),
    F<&DownloadRequest::Password>("password", Settable()),
    F<&DownloadRequest::Priority>("priority", Optional()),
    F<&DownloadRequest::URL>("url", Required()),
};

constexpr Field kCreateDownloadRespFields[] = {
    F<&CreateDownloadResp::DownloadID>("download_id", AlwaysRO()),
};

constexpr Field kDownloadPackageItemFields[] = {
    F<&DownloadPackageItem::ID>("id", AlwaysRO()),
    F<&DownloadPackageItem::Path>("path", AlwaysRO()),
    F<&DownloadPackageItem::Size>("size", AlwaysRO()),
};

// Code and message are present in either case, so a client can read them before it looks at the
// malware list.
constexpr Field kCreateDownloadMalwareFailureRespFields[] = {
    F<&CreateDownloadMalwareFailureResp::Code>("code", AlwaysRO()),
    // A backend's 403 for the link comes back under the same status as a plain error.
    F<&CreateDownloadMalwareFailureResp::Malware>("malware", AlwaysRO().With(Rules::kNotAlwaysSet)),
    F<&CreateDownloadMalwareFailureResp::Message>("message", AlwaysRO()),
};

}  // namespace

// MetadataFormSubmission is a map whose keys are form field names, so it has no fixed table and
// uses the container macro, whose rules cover the value as a whole. Its entries follow the
// MetadataFormSubmissionAnon table.
VUSK_MODEL(TagPartial, kTagPartialFields)
VUSK_MODEL(AddUploadRequest, kAddUploadRequestFields)
VUSK_MODEL(CreateTeamUploadRequest, kCreateTeamUploadRequestFields)
VUSK_MODEL(MetadataFormSubmissionAnon, kMetadataFormSubmissionAnonFields, .inline_schema = true)
VUSK_MODEL_CONTAINER(MetadataFormSubmission, Always().With(Rules::kSkipEmpty))
VUSK_MODEL(CreatePortalUploadRequest, kCreatePortalUploadRequestFields)
VUSK_MODEL(CreateUploadResp, kCreateUploadRespFields)
VUSK_MODEL(DownloadRequest, kDownloadRequestFields)
VUSK_MODEL(CreateDownloadResp, kCreateDownloadRespFields)
VUSK_MODEL(DownloadPackageItem, kDownloadPackageItemFields)
VUSK_MODEL(CreateDownloadMalwareFailureResp, kCreateDownloadMalwareFailureRespFields)

}  // namespace vusk::models
