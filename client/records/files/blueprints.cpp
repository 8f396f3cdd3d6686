// The field tables of the storage blueprints and progress channels.

#include "client/records/files/batch_download_files.h"
#include "client/records/files/progress_channel.h"
#include "client/records/files/request_blueprint.h"
#include "client/records/files/request_blueprint_with_manifest.h"
#include "pkg/jsonmodel/fields.h"

namespace vusk::client::records {

namespace {

using namespace jsonmodel;

// Upper case matters, since HTTP method names are case-sensitive: "GET" is on the list, "get" and
// "HEAD" are not.
constexpr std::string_view requestBlueprintTypeMethodPropEnum[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};

// Only the method is held to a fixed list; the body, headers and URL have no rule beyond Optional.
constexpr Field kRequestBlueprintFields[] = {
    F<&RequestBlueprint::Body>("body", Optional()),
    F<&RequestBlueprint::Headers>("headers", Optional()),
    F<&RequestBlueprint::Method>("method", Optional().Enum(requestBlueprintTypeMethodPropEnum)),
    F<&RequestBlueprint::URL>("url", Optional()),
};

// A second copy of the method list above. A method added for one kind of blueprint has to be added
// here as well if both should accept it.
constexpr std::string_view requestBlueprintWithManifestTypeMethodPropEnum[] = {"GET", "POST", "PUT", "DELETE",
                                                                               "PATCH"};

// Repeats the four rows of the plain blueprint instead of nesting it, so a rule changed there does
// not carry over. ID is the only ReadOnly row.
constexpr Field kRequestBlueprintWithManifestFields[] = {
    F<&RequestBlueprintWithManifest::Body>("body", Optional()),
    F<&RequestBlueprintWithManifest::Headers>("headers", Optional()),
    F<&RequestBlueprintWithManifest::ID>("id", Optional().ReadOnly()),
    F<&RequestBlueprintWithManifest::Manifest>("manifest", Optional()),
    F<&RequestBlueprintWithManifest::Method>("method",
                                             Optional().Enum(requestBlueprintWithManifestTypeMethodPropEnum)),
    F<&RequestBlueprintWithManifest::Size>("size", Optional()),
    F<&RequestBlueprintWithManifest::URL>("url", Optional()),
};

// The list is marked Always, unlike the Optional rows of the blueprints. Its elements are
// optionals too, so an entry can be empty.
constexpr Field kBatchDownloadFilesFields[] = {
    F<&BatchDownloadFiles::Records>("records", Always()),
};

constexpr Field kProgressChannelFields[] = {
    F<&ProgressChannel::Auth>("auth", Optional()),
    F<&ProgressChannel::Provider>("provider", Optional()),
    F<&ProgressChannel::Topic>("topic", Optional()),
};

}  // namespace

// BatchDownloadFiles holds RequestBlueprintWithManifest entries, so a change to that record's
// table also affects batches.
VUSK_JSON_RECORD_DEFINE(RequestBlueprint, kRequestBlueprintFields)
VUSK_JSON_RECORD_DEFINE(RequestBlueprintWithManifest, kRequestBlueprintWithManifestFields)
VUSK_JSON_RECORD_DEFINE(BatchDownloadFiles, kBatchDownloadFilesFields)
VUSK_JSON_RECORD_DEFINE(ProgressChannel, kProgressChannelFields)

}  // namespace vusk::client::records
