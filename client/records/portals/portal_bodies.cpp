// The field tables of the portal create and update bodies, the upload request and the paged
// portal listing. The bodies name their teamspace by id and their access list by plain text.

#include "client/records/portals/create_team_portal.h"
#include "client/records/portals/paged_team_portal.h"
#include "client/records/portals/paged_team_portals.h"
#include "client/records/portals/portal_upload_request.h"
#include "client/records/portals/update_portal.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// The enum check compares case as well: "private" passes, "Private" fails with "should be one of
// [regular private]", which shows the values in this array's order. portals.cpp has its own array
// for the portal records defined there, so a new level has to be added in both places.
constexpr std::string_view kBodyAccessLevels[] = {"regular", "private"};

// Each portal record's own list, under the name the record gives it.
constexpr auto& createTeamPortalTypeAccessLevelPropEnum = kBodyAccessLevels;
// A reference, not a copy, so the three names share one list and its length stays part of the
// type. A level meant for updates alone would need an array of its own.
constexpr auto& updatePortalTypeAccessLevelPropEnum = kBodyAccessLevels;
constexpr auto& pagedTeamPortalTypeAccessLevelPropEnum = kBodyAccessLevels;

// Each entry ties a member to its JSON key and rule. Settable leaves out an unset value but writes
// a set false or 0, Always writes the key even when unset, and Required writes null and fails
// validation. With only Name and Subdomain set, the body therefore also carries four null lists
// and two zero dates. ReadOnly holds nothing back: an ID of "p1" is still encoded and passes
// Validate, and fails only ContextValidate with request set. Keep the keys in alphabetical order,
// as the golden bodies expect them.
constexpr Field kCreateTeamPortalFields[] = {
    F<&CreateTeamPortal::AccessCode>("access_code", Optional()),
    F<&CreateTeamPortal::AccessLevel>("access_level",
                                      Settable().Enum(createTeamPortalTypeAccessLevelPropEnum)),
    F<&CreateTeamPortal::AccessList>("access_list", Always()),
    F<&CreateTeamPortal::Active>("active", Settable()),
    F<&CreateTeamPortal::BackgroundURL>("background_url", Optional()),
    F<&CreateTeamPortal::CloudConnections>("cloud_connections", Always()),
    F<&CreateTeamPortal::CreatedAt>("created_at", Always().ReadOnly()),
    F<&CreateTeamPortal::CustomExpiryDays>("custom_expiry_days", Settable().Min(-1).Max(65535)),
    F<&CreateTeamPortal::CustomWebhooks>("custom_webhooks", Always()),
    F<&CreateTeamPortal::DisableUploadReceipt>("disable_upload_receipt", Settable()),
    F<&CreateTeamPortal::DownloadPassword>("download_password", Optional()),
    F<&CreateTeamPortal::FormID>("form_id", Optional().ReadOnly()),
    F<&CreateTeamPortal::HasAccessCode>("has_access_code", Settable()),
    F<&CreateTeamPortal::HasDownloadPassword>("has_download_password", Settable()),
    F<&CreateTeamPortal::ID>("id", Optional().ReadOnly()),
    F<&CreateTeamPortal::Language>("language", Optional().MaxLength(255)),
    F<&CreateTeamPortal::LogoURL>("logo_url", Optional()),
    F<&CreateTeamPortal::Message>("message", Optional()),
    F<&CreateTeamPortal::Name>("name", Required().MaxLength(255)),
    F<&CreateTeamPortal::PackageContents>("package_contents", Settable()),
    F<&CreateTeamPortal::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&CreateTeamPortal::Recipients>("recipients", Always().Email()),
    F<&CreateTeamPortal::Subdomain>("subdomain", Required().MinLength(3).MaxLength(53)),
    F<&CreateTeamPortal::Tag>("tag", Settable()),
    F<&CreateTeamPortal::TeamspaceID>("teamspace_id", Optional()),
    F<&CreateTeamPortal::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Has the keys of the create table plus configure_cloud_connections and the read-only team_id.
// Both are left out while unset, so a name and subdomain alone encode to the same text as a create
// body, which the golden test compares. Name and Subdomain are Required here too, so a body with
// just the changed keys fails validation, and lists the caller did not fill in go out as null.
constexpr Field kUpdatePortalFields[] = {
    F<&UpdatePortal::AccessCode>("access_code", Optional()),
    F<&UpdatePortal::AccessLevel>("access_level", Settable().Enum(updatePortalTypeAccessLevelPropEnum)),
    F<&UpdatePortal::AccessList>("access_list", Always()),
    F<&UpdatePortal::Active>("active", Settable()),
    F<&UpdatePortal::BackgroundURL>("background_url", Optional()),
    F<&UpdatePortal::CloudConnections>("cloud_connections", Always()),
    F<&UpdatePortal::ConfigureCloudConnections>("configure_cloud_connections", Settable()),
    F<&UpdatePortal::CreatedAt>("created_at", Always().ReadOnly()),
    F<&UpdatePortal::CustomExpiryDays>("custom_expiry_days", Settable().Min(-1).Max(65535)),
    F<&UpdatePortal::CustomWebhooks>("custom_webhooks", Always()),
    F<&UpdatePortal::DisableUploadReceipt>("disable_upload_receipt", Settable()),
    F<&UpdatePortal::DownloadPassword>("download_password", Optional()),
    F<&UpdatePortal::FormID>("form_id", Optional().ReadOnly()),
    F<&UpdatePortal::HasAccessCode>("has_access_code", Settable()),
    F<&UpdatePortal::HasDownloadPassword>("has_download_password", Settable()),
    F<&UpdatePortal::ID>("id", Optional().ReadOnly()),
    F<&UpdatePortal::Language>("language", Optional().MaxLength(255)),
    F<&UpdatePortal::LogoURL>("logo_url", Optional()),
    F<&UpdatePortal::Message>("message", Optional()),
    F<&UpdatePortal::Name>("name", Required().MaxLength(255)),
    F<&UpdatePortal::PackageContents>("package_contents", Settable()),
    F<&UpdatePortal::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&UpdatePortal::Recipients>("recipients", Always().Email()),
    F<&UpdatePortal::Subdomain>("subdomain", Required().MinLength(3).MaxLength(53)),
    F<&UpdatePortal::Tag>("tag", Settable()),
    F<&UpdatePortal::TeamID>("team_id", Optional().ReadOnly()),
    F<&UpdatePortal::TeamspaceID>("teamspace_id", Optional()),
    F<&UpdatePortal::UpdatedAt>("updated_at", Always().ReadOnly()),
};

// Recipients is Required here, unlike the Always lists of the portal bodies: an unset list fails
// instead of passing as null. Both message bounds are inclusive and lengths count characters, not
// bytes, so 255 euro signs (765 bytes in UTF-8) still fit while a message of 2 letters is too
// short.
constexpr Field kPortalUploadRequestFields[] = {
    F<&PortalUploadRequest::Message>("message", Required().MinLength(3).MaxLength(255)),
    F<&PortalUploadRequest::Recipients>("recipients", Required().Email()),
};

// The entries are checked through the table of PagedTeamPortal. A null entry is passed over but
// keeps its place, so with a null first entry a bad subdomain in the second is reported as
// records.1.subdomain.
constexpr Field kPagedTeamPortalsFields[] = {
    F<&PagedTeamPortals::Metadata>("metadata", Settable()),
    F<&PagedTeamPortals::Records>("records", Always()),
};

// Compared with the create body, the teamspace is an object instead of an id, custom_webhooks has
// no key, and two totals are added. The bounds are the same, so Validate on a listed portal can
// fail for its subdomain or expiry days just as on a body about to be sent.
constexpr Field kPagedTeamPortalFields[] = {
    F<&PagedTeamPortal::AccessCode>("access_code", Optional()),
    F<&PagedTeamPortal::AccessLevel>("access_level", Settable().Enum(pagedTeamPortalTypeAccessLevelPropEnum)),
    F<&PagedTeamPortal::AccessList>("access_list", Always()),
    F<&PagedTeamPortal::Active>("active", Settable()),
    F<&PagedTeamPortal::BackgroundURL>("background_url", Optional()),
    F<&PagedTeamPortal::CloudConnections>("cloud_connections", Always()),
    F<&PagedTeamPortal::CreatedAt>("created_at", Always().ReadOnly()),
    F<&PagedTeamPortal::CustomExpiryDays>("custom_expiry_days", Settable().Min(-1).Max(65535)),
    F<&PagedTeamPortal::DisableUploadReceipt>("disable_upload_receipt", Settable()),
    F<&PagedTeamPortal::DownloadPassword>("download_password", Optional()),
    F<&PagedTeamPortal::FormID>("form_id", Optional().ReadOnly()),
    F<&PagedTeamPortal::HasAccessCode>("has_access_code", Settable()),
    F<&PagedTeamPortal::HasDownloadPassword>("has_download_password", Settable()),
    F<&PagedTeamPortal::ID>("id", Optional().ReadOnly()),
    F<&PagedTeamPortal::Language>("language", Optional().MaxLength(255)),
    F<&PagedTeamPortal::LogoURL>("logo_url", Optional()),
    F<&PagedTeamPortal::Message>("message", Optional()),
    F<&PagedTeamPortal::Name>("name", Required().MaxLength(255)),
    F<&PagedTeamPortal::PackageContents>("package_contents", Settable()),
    F<&PagedTeamPortal::PrimaryColor>("primary_color", Optional().MaxLength(255)),
    F<&PagedTeamPortal::Recipients>("recipients", Always().Email()),
    F<&PagedTeamPortal::Subdomain>("subdomain", Required().MinLength(3).MaxLength(53)),
    F<&PagedTeamPortal::Tag>("tag", Settable()),
    F<&PagedTeamPortal::Teamspace>("teamspace", Settable()),
    F<&PagedTeamPortal::TotalCloudConnections>("total_cloud_connections", Optional()),
    F<&PagedTeamPortal::TotalCustomWebhooks>("total_custom_webhooks", Optional()),
    F<&PagedTeamPortal::UpdatedAt>("updated_at", Always().ReadOnly()),
};

}  // namespace

// The tables have internal linkage, so these definitions must stay in this file, below the tables
// and outside the unnamed namespace. Each line has to pair a record with the table made from that
// record's own member pointers.
VUSK_JSON_RECORD_DEFINE(CreateTeamPortal, kCreateTeamPortalFields)
VUSK_JSON_RECORD_DEFINE(UpdatePortal, kUpdatePortalFields)
VUSK_JSON_RECORD_DEFINE(PortalUploadRequest, kPortalUploadRequestFields)
VUSK_JSON_RECORD_DEFINE(PagedTeamPortals, kPagedTeamPortalsFields)
VUSK_JSON_RECORD_DEFINE(PagedTeamPortal, kPagedTeamPortalFields)

}  // namespace vusk::client::records
