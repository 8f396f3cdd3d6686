/*
 * Declares the portal operations: for each one a table binds request values to members of its
 * parameter struct, and a registration ties that table to a method, a path, a response model and,
 * for the upload, a JSON body with a size limit.
 */
#include "restapi/operations/portals.h"

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// Kept sorted by name, as the route table test demands; the first entry that fails decides the
// answer. The path name must equal the one in braces in the template, including its case.
constexpr Param kGetPortalInfoByIDParams[] = {
    Query<&GetPortalInfoByIDParams::AccessCode>("access_code"),
    Path<&GetPortalInfoByIDParams::PortalID>("portalId"),
};

constexpr Param kGetTeamPortalsParams[] = {
    Path<&GetTeamPortalsParams::TeamID>("teamId"),
};

// The quoted name is the one under which a parsing failure reports this body to the client.
constexpr Param kCreatePortalUploadParams[] = {
    Body<&CreatePortalUploadParams::CreatePortalUploadData>("createPortalUploadData"),
};

constexpr Param kGetPortalInfoParams[] = {
    Query<&GetPortalInfoParams::AccessCode>("access_code"),
    Path<&GetPortalInfoParams::Subdomain>("subdomain"),
};

}  // namespace

// The literal segment "id" keeps this apart from /portals/{subdomain}: GET /portals/id/7 comes
// here with portalId 7, while GET /portals/id has no further segment and is looked up as the
// subdomain "id".
VUSK_OPERATION(GetPortalInfoByID, {.id = "getPortalInfoByID",
                                   .method = "GET",
                                   .path = "/portals/id/{portalId}",
                                   .tag = "portals",
                                   .summary = "A portal by its id",
                                   .params = kGetPortalInfoByIDParams,
                                   .ok = Ref<models::PortalInfo>()})
VUSK_OPERATION(GetTeamPortals, {.id = "getTeamPortals",
                                .method = "GET",
                                .path = "/portals/team/{teamId}",
                                .tag = "portals",
                                .summary = "Portals of a team",
                                .params = kGetTeamPortalsParams,
                                .ok = Ref<models::PortalInfos>()})
VUSK_OPERATION(CreatePortalUpload, {.id = "createPortalUpload",
                                    .method = "POST",
                                    .path = "/portals/uploads",
                                    .tag = "portals",
                                    .summary = "Start an upload to a portal",
                                    .params = kCreatePortalUploadParams,
                                    .ok = Ref<models::CreateUploadResp>(),
                                    .consumes_json = true,
                                    .max_body = kListBody})
VUSK_OPERATION(GetPortalInfo, {.id = "getPortalInfo",
                               .method = "GET",
                               .path = "/portals/{subdomain}",
                               .tag = "portals",
                               .summary = "A portal by its subdomain",
                               .params = kGetPortalInfoParams,
                               .ok = Ref<models::PortalInfo>()})

}  // namespace vusk::restapi::operations
