/*
 * Describes the 32 REST operations on automations: one that lists them all, one that imports, and
 * five (create, read, update, delete, export) for each of six kinds. Each operation with input has
 * a Param list that binds members of its params struct to the request body, to the {automation_id}
 * part of the route, or to both. The VUSK_OPERATION entries below join such a list with method,
 * route, answer model and flags. The six kinds repeat one pattern, so a change to the pattern has
 * to be carried through all of them by hand.
 */
#include "restapi/operations/automations.h"

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// One import serves all six kinds. Its route, /automations/import, names no kind and there is no
// path parameter, so whatever tells the kinds apart has to be in the body. Export, in contrast,
// exists once per kind.
constexpr Param kImportAutomationParams[] = {
    Body<&ImportAutomationParams::AutomationImportData>("automationImportData"),
};

// Create takes the body alone: the route ends at the kind, /automations/all_portals_download, and
// has no place for an id. The answer is the full automation model, where import answers just a
// models::OK.
constexpr Param kCreateAllPortalsDownloadAutomationParams[] = {
    Body<&CreateAllPortalsDownloadAutomationParams::AutomationData>("automationData"),
};

// The quoted name has to equal the placeholder in the operation's .path, letter for letter. With
// the route /automations/all_portals_download/{automation_id}, a request for
// /automations/all_portals_download/7 has 7 in the place that AutomationID is bound to. Both
// spellings are plain strings, so the compiler does not compare them.
constexpr Param kGetAllPortalsDownloadAutomationParams[] = {
    Path<&GetAllPortalsDownloadAutomationParams::AutomationID>("automation_id"),
};

// Update draws on two sources for one struct: the new settings come from the body, while the
// automation to change is named by the route. Both rows point into the same params struct, and
// dropping either would leave its member unbound.
constexpr Param kUpdateAllPortalsDownloadAutomationParams[] = {
    Body<&UpdateAllPortalsDownloadAutomationParams::AutomationData>("automationData"),
    Path<&UpdateAllPortalsDownloadAutomationParams::AutomationID>("automation_id"),
};

// Shares its route text with the read and the update of this kind; only the method, DELETE against
// GET and PUT, separates them. A change to the route has to be made in all three entries.
constexpr Param kDeleteAllPortalsDownloadAutomationParams[] = {
    Path<&DeleteAllPortalsDownloadAutomationParams::AutomationID>("automation_id"),
};

// Here the placeholder sits in the middle of the route, as /export follows it: in
// /automations/all_portals_download/7/export the id is 7, the same value that the plain read
// takes.
constexpr Param kExportAllPortalsDownloadAutomationParams[] = {
    Path<&ExportAllPortalsDownloadAutomationParams::AutomationID>("automation_id"),
};

// Starts the group for portal_download, which differs from all_portals_download in the route and
// in the answer model. The two are separate kinds with separate lists, even though the lists look
// alike row for row.
constexpr Param kCreatePortalDownloadAutomationParams[] = {
    Body<&CreatePortalDownloadAutomationParams::AutomationData>("automationData"),
};

// Cannot simply reuse the list of the all-portals read: the wire name is the same, but the member
// pointer says which struct is written, and each operation is described with its own.
constexpr Param kGetPortalDownloadAutomationParams[] = {
    Path<&GetPortalDownloadAutomationParams::AutomationID>("automation_id"),
};

// The answer model is PortalDownloadAutomationResp, as for the create and the read of this kind,
// so a caller gets the same shape back from all three. A new model for one of them means looking
// at the other two.
constexpr Param kUpdatePortalDownloadAutomationParams[] = {
    Body<&UpdatePortalDownloadAutomationParams::AutomationData>("automationData"),
    Path<&UpdatePortalDownloadAutomationParams::AutomationID>("automation_id"),
};

// Delete has no Body row, and its entry accordingly sets neither consumes_json nor max_body.
// Adding a body here would mean revisiting those two fields as well.
constexpr Param kDeletePortalDownloadAutomationParams[] = {
    Path<&DeletePortalDownloadAutomationParams::AutomationID>("automation_id"),
};

// Answers ExportAutomationResponse, the model used by the export of every kind, and not the model
// of the kind itself. Changing that response therefore affects six operations.
constexpr Param kExportPortalDownloadAutomationParams[] = {
    Path<&ExportPortalDownloadAutomationParams::AutomationID>("automation_id"),
};

// The body of this and of the other creates is declared with max_body = kRecordBody, the constant
// that the updates and the import use too. Raising or lowering it moves thirteen operations
// together; a different value for this kind alone belongs in its own entry.
constexpr Param kCreatePortalStreamAutomationParams[] = {
    Body<&CreatePortalStreamAutomationParams::AutomationData>("automationData"),
};

// The kind is fixed by the route and by the list's struct, not passed as a value. Reading a stream
// automation through /automations/portal_download/{automation_id} would be a different operation
// with a different answer model.
constexpr Param kGetPortalStreamAutomationParams[] = {
    Path<&GetPortalStreamAutomationParams::AutomationID>("automation_id"),
};

// Both wire names are the same in all six updates, automationData and automation_id. What varies
// from kind to kind is the struct behind the member pointers, so that is the part to check when a
// list is copied.
constexpr Param kUpdatePortalStreamAutomationParams[] = {
    Body<&UpdatePortalStreamAutomationParams::AutomationData>("automationData"),
    Path<&UpdatePortalStreamAutomationParams::AutomationID>("automation_id"),
};

// The list has the same single row as the read of this kind, but the entries differ: the read is
// marked local and returns the automation, while the delete leaves local at its default and
// returns models::OK.
constexpr Param kDeletePortalStreamAutomationParams[] = {
    Path<&DeletePortalStreamAutomationParams::AutomationID>("automation_id"),
};

// Export is a GET and is marked local like the plain read. It takes nothing but the id, so the
// caller has no parameter for choosing a format.
constexpr Param kExportPortalStreamAutomationParams[] = {
    Path<&ExportPortalStreamAutomationParams::AutomationID>("automation_id"),
};

// Begins the portal_upload group. The body member is called AutomationData in every kind, yet it
// is reached through this kind's own struct, so the name alone does not tell which settings are
// meant.
constexpr Param kCreatePortalUploadAutomationParams[] = {
    Body<&CreatePortalUploadAutomationParams::AutomationData>("automationData"),
};

// For /automations/portal_upload/31 the bound segment is 31. The same number under
// /automations/team_upload goes to another struct and another operation, so an id has to be kept
// together with its kind.
constexpr Param kGetPortalUploadAutomationParams[] = {
    Path<&GetPortalUploadAutomationParams::AutomationID>("automation_id"),
};

// The order of the rows, body first and then path, is the same in all the updates. Each row
// carries its own source and name, so a row can be read without knowing its position.
constexpr Param kUpdatePortalUploadAutomationParams[] = {
    Body<&UpdatePortalUploadAutomationParams::AutomationData>("automationData"),
    Path<&UpdatePortalUploadAutomationParams::AutomationID>("automation_id"),
};

// AutomationID is the only member bound here, so the list gives a caller no way to add a condition
// to the delete or to name several automations in one call.
constexpr Param kDeletePortalUploadAutomationParams[] = {
    Path<&DeletePortalUploadAutomationParams::AutomationID>("automation_id"),
};

// The bound name stays automation_id although /export follows it in the route; the suffix is fixed
// text and needs no row. It is what keeps this GET apart from the plain read of the same
// automation.
constexpr Param kExportPortalUploadAutomationParams[] = {
    Path<&ExportPortalUploadAutomationParams::AutomationID>("automation_id"),
};

// First of the two team kinds. They follow the portal pattern without an extra parameter: the team
// is not part of the route, /automations/team_stream, so anything that identifies it has to travel
// in the body.
constexpr Param kCreateTeamStreamAutomationParams[] = {
    Body<&CreateTeamStreamAutomationParams::AutomationData>("automationData"),
};

// The answer is TeamStreamAutomationResp, which the create and the update of this kind also
// declare. The portal stream read has a model of its own, so the two stream kinds can be changed
// independently at this level.
constexpr Param kGetTeamStreamAutomationParams[] = {
    Path<&GetTeamStreamAutomationParams::AutomationID>("automation_id"),
};

// The route is the only declared source for AutomationID. A PUT to /automations/team_stream/5
// therefore addresses automation 5 through the path row, while the body row fills AutomationData
// separately.
constexpr Param kUpdateTeamStreamAutomationParams[] = {
    Body<&UpdateTeamStreamAutomationParams::AutomationData>("automationData"),
    Path<&UpdateTeamStreamAutomationParams::AutomationID>("automation_id"),
};

// A row must exist for the placeholder in the route even though nothing else is passed: without
// it, AutomationID would have no declared link to the id in the address.
constexpr Param kDeleteTeamStreamAutomationParams[] = {
    Path<&DeleteTeamStreamAutomationParams::AutomationID>("automation_id"),
};

// Pairs with the import at the top of the list of operations: the summaries describe export as
// giving text and import as creating an automation from that text. A change to the form of one has
// to be matched by the other.
constexpr Param kExportTeamStreamAutomationParams[] = {
    Path<&ExportTeamStreamAutomationParams::AutomationID>("automation_id"),
};

// Last of the six kinds. A further kind would need the same set again: five lists here, five
// entries below and the params structs they point into. The import entry would stay as it is,
// since its route does not mention a kind.
constexpr Param kCreateTeamUploadAutomationParams[] = {
    Body<&CreateTeamUploadAutomationParams::AutomationData>("automationData"),
};

// Has one row for one placeholder. If the route ever gained a second placeholder, this list would
// need a second Path row with the matching name, and so would the update, delete and export that
// share the route's beginning.
constexpr Param kGetTeamUploadAutomationParams[] = {
    Path<&GetTeamUploadAutomationParams::AutomationID>("automation_id"),
};

// Sets consumes_json and max_body in its entry because of the Body row; the Path row needs no
// flag. The same two fields appear on the create of this kind.
constexpr Param kUpdateTeamUploadAutomationParams[] = {
    Body<&UpdateTeamUploadAutomationParams::AutomationData>("automationData"),
    Path<&UpdateTeamUploadAutomationParams::AutomationID>("automation_id"),
};

// Kept apart from the read's list although the rows look the same, so that a parameter added to
// the delete cannot leak into the read.
constexpr Param kDeleteTeamUploadAutomationParams[] = {
    Path<&DeleteTeamUploadAutomationParams::AutomationID>("automation_id"),
};

// The lists stand above the operations because C++ needs a name declared before it is used. Being
// constexpr at namespace scope, they also last for the whole run of the program, so a record that
// refers to one does not outlive it.
constexpr Param kExportTeamUploadAutomationParams[] = {
    Path<&ExportTeamUploadAutomationParams::AutomationID>("automation_id"),
};

}  // namespace

// Listing takes no input, hence no .params. The flags follow one pattern through all the entries:
// local is set on the thirteen GET operations, that is the list, six reads and six exports, and
// max_body with consumes_json on the thirteen that take a body, that is the import, six creates
// and six updates. The six deletes set none of the three. Keep to this when adding an entry, since
// an omitted field silently takes its default. Ids differ from the operation names just in their
// lower-case first letter, as with GetAutomations and getAutomations.
VUSK_OPERATION(GetAutomations, {.id = "getAutomations",
                                .method = "GET",
                                .path = "/automations",
                                .tag = "automations",
                                .summary = "Every automation",
                                .ok = Ref<models::AutomationsResp>(),
                                .local = true})
VUSK_OPERATION(ImportAutomation, {.id = "importAutomation",
                                  .method = "POST",
                                  .path = "/automations/import",
                                  .tag = "automations",
                                  .summary = "Create an automation from its export text",
                                  .params = kImportAutomationParams,
                                  .ok = Ref<models::OK>(),
                                  .consumes_json = true,
                                  .max_body = kRecordBody})
VUSK_OPERATION(CreateAllPortalsDownloadAutomation, {.id = "createAllPortalsDownloadAutomation",
                                                    .method = "POST",
                                                    .path = "/automations/all_portals_download",
                                                    .tag = "automations",
                                                    .summary = "Create an all-portals download automation",
                                                    .params = kCreateAllPortalsDownloadAutomationParams,
                                                    .ok = Ref<models::AllPortalsDownloadAutomationResp>(),
                                                    .consumes_json = true,
                                                    .max_body = kRecordBody})
VUSK_OPERATION(GetAllPortalsDownloadAutomation, {.id = "getAllPortalsDownloadAutomation",
                                                 .method = "GET",
                                                 .path = "/automations/all_portals_download/{automation_id}",
                                                 .tag = "automations",
                                                 .summary = "Read an all-portals download automation",
                                                 .params = kGetAllPortalsDownloadAutomationParams,
                                                 .ok = Ref<models::AllPortalsDownloadAutomationResp>(),
                                                 .local = true})
VUSK_OPERATION(UpdateAllPortalsDownloadAutomation,
               {.id = "updateAllPortalsDownloadAutomation",
                .method = "PUT",
                .path = "/automations/all_portals_download/{automation_id}",
                .tag = "automations",
                .summary = "Change an all-portals download automation",
                .params = kUpdateAllPortalsDownloadAutomationParams,
                .ok = Ref<models::AllPortalsDownloadAutomationResp>(),
                .consumes_json = true,
                .max_body = kRecordBody})
VUSK_OPERATION(DeleteAllPortalsDownloadAutomation,
               {.id = "deleteAllPortalsDownloadAutomation",
                .method = "DELETE",
                .path = "/automations/all_portals_download/{automation_id}",
                .tag = "automations",
                .summary = "Delete an all-portals download automation",
                .params = kDeleteAllPortalsDownloadAutomationParams,
                .ok = Ref<models::OK>()})
VUSK_OPERATION(ExportAllPortalsDownloadAutomation,
               {.id = "exportAllPortalsDownloadAutomation",
                .method = "GET",
                .path = "/automations/all_portals_download/{automation_id}/export",
                .tag = "automations",
                .summary = "Export an all-portals download automation as text",
                .params = kExportAllPortalsDownloadAutomationParams,
                .ok = Ref<models::ExportAutomationResponse>(),
                .local = true})
VUSK_OPERATION(CreatePortalDownloadAutomation, {.id = "createPortalDownloadAutomation",
                                                .method = "POST",
                                                .path = "/automations/portal_download",
                                                .tag = "automations",
                                                .summary = "Create a portal download automation",
                                                .params = kCreatePortalDownloadAutomationParams,
                                                .ok = Ref<models::PortalDownloadAutomationResp>(),
                                                .consumes_json = true,
                                                .max_body = kRecordBody})
VUSK_OPERATION(GetPortalDownloadAutomation, {.id = "getPortalDownloadAutomation",
                                             .method = "GET",
                                             .path = "/automations/portal_download/{automation_id}",
                                             .tag = "automations",
                                             .summary = "Read a portal download automation",
                                             .params = kGetPortalDownloadAutomationParams,
                                             .ok = Ref<models::PortalDownloadAutomationResp>(),
                                             .local = true})
VUSK_OPERATION(UpdatePortalDownloadAutomation, {.id = "updatePortalDownloadAutomation",
                                                .method = "PUT",
                                                .path = "/automations/portal_download/{automation_id}",
                                                .tag = "automations",
                                                .summary = "Change a portal download automation",
                                                .params = kUpdatePortalDownloadAutomationParams,
                                                .ok = Ref<models::PortalDownloadAutomationResp>(),
                                                .consumes_json = true,
                                                .max_body = kRecordBody})
VUSK_OPERATION(DeletePortalDownloadAutomation, {.id = "deletePortalDownloadAutomation",
                                                .method = "DELETE",
                                                .path = "/automations/portal_download/{automation_id}",
                                                .tag = "automations",
                                                .summary = "Delete a portal download automation",
                                                .params = kDeletePortalDownloadAutomationParams,
                                                .ok = Ref<models::OK>()})
VUSK_OPERATION(ExportPortalDownloadAutomation, {.id = "exportPortalDownloadAutomation",
                                                .method = "GET",
                                                .path = "/automations/portal_download/{automation_id}/export",
                                                .tag = "automations",
                                                .summary = "Export a portal download automation as text",
                                                .params = kExportPortalDownloadAutomationParams,
                                                .ok = Ref<models::ExportAutomationResponse>(),
                                                .local = true})
VUSK_OPERATION(CreatePortalStreamAutomation, {.id = "createPortalStreamAutomation",
                                              .method = "POST",
                                              .path = "/automations/portal_stream",
                                              .tag = "automations",
                                              .summary = "Create a portal stream automation",
                                              .params = kCreatePortalStreamAutomationParams,
                                              .ok = Ref<models::PortalStreamAutomationResp>(),
                                              .consumes_json = true,
                                              .max_body = kRecordBody})
VUSK_OPERATION(GetPortalStreamAutomation, {.id = "getPortalStreamAutomation",
                                           .method = "GET",
                                           .path = "/automations/portal_stream/{automation_id}",
                                           .tag = "automations",
                                           .summary = "Read a portal stream automation",
                                           .params = kGetPortalStreamAutomationParams,
                                           .ok = Ref<models::PortalStreamAutomationResp>(),
                                           .local = true})
VUSK_OPERATION(UpdatePortalStreamAutomation, {.id = "updatePortalStreamAutomation",
                                              .method = "PUT",
                                              .path = "/automations/portal_stream/{automation_id}",
                                              .tag = "automations",
                                              .summary = "Change a portal stream automation",
                                              .params = kUpdatePortalStreamAutomationParams,
                                              .ok = Ref<models::PortalStreamAutomationResp>(),
                                              .consumes_json = true,
                                              .max_body = kRecordBody})
VUSK_OPERATION(DeletePortalStreamAutomation, {.id = "deletePortalStreamAutomation",
                                              .method = "DELETE",
                                              .path = "/automations/portal_stream/{automation_id}",
                                              .tag = "automations",
                                              .summary = "Delete a portal stream automation",
                                              .params = kDeletePortalStreamAutomationParams,
                                              .ok = Ref<models::OK>()})
VUSK_OPERATION(ExportPortalStreamAutomation, {.id = "exportPortalStreamAutomation",
                                              .method = "GET",
                                              .path = "/automations/portal_stream/{automation_id}/export",
                                              .tag = "automations",
                                              .summary = "Export a portal stream automation as text",
                                              .params = kExportPortalStreamAutomationParams,
                                              .ok = Ref<models::ExportAutomationResponse>(),
                                              .local = true})
VUSK_OPERATION(CreatePortalUploadAutomation, {.id = "createPortalUploadAutomation",
                                              .method = "POST",
                                              .path = "/automations/portal_upload",
                                              .tag = "automations",
                                              .summary = "Create a portal upload automation",
                                              .params = kCreatePortalUploadAutomationParams,
                                              .ok = Ref<models::PortalUploadAutomationResp>(),
                                              .consumes_json = true,
                                              .max_body = kRecordBody})
VUSK_OPERATION(GetPortalUploadAutomation, {.id = "getPortalUploadAutomation",
                                           .method = "GET",
                                           .path = "/automations/portal_upload/{automation_id}",
                                           .tag = "automations",
                                           .summary = "Read a portal upload automation",
                                           .params = kGetPortalUploadAutomationParams,
                                           .ok = Ref<models::PortalUploadAutomationResp>(),
                                           .local = true})
VUSK_OPERATION(UpdatePortalUploadAutomation, {.id = "updatePortalUploadAutomation",
                                              .method = "PUT",
                                              .path = "/automations/portal_upload/{automation_id}",
                                              .tag = "automations",
                                              .summary = "Change a portal upload automation",
                                              .params = kUpdatePortalUploadAutomationParams,
                                              .ok = Ref<models::PortalUploadAutomationResp>(),
                                              .consumes_json = true,
                                              .max_body = kRecordBody})
VUSK_OPERATION(DeletePortalUploadAutomation, {.id = "deletePortalUploadAutomation",
                                              .method = "DELETE",
                                              .path = "/automations/portal_upload/{automation_id}",
                                              .tag = "automations",
                                              .summary = "Delete a portal upload automation",
                                              .params = kDeletePortalUploadAutomationParams,
                                              .ok = Ref<models::OK>()})
VUSK_OPERATION(ExportPortalUploadAutomation, {.id = "exportPortalUploadAutomation",
                                              .method = "GET",
                                              .path = "/automations/portal_upload/{automation_id}/export",
                                              .tag = "automations",
                                              .summary = "Export a portal upload automation as text",
                                              .params = kExportPortalUploadAutomationParams,
                                              .ok = Ref<models::ExportAutomationResponse>(),
                                              .local = true})
VUSK_OPERATION(CreateTeamStreamAutomation, {.id = "createTeamStreamAutomation",
                                            .method = "POST",
                                            .path = "/automations/team_stream",
                                            .tag = "automations",
                                            .summary = "Create a team stream automation",
                                            .params = kCreateTeamStreamAutomationParams,
                                            .ok = Ref<models::TeamStreamAutomationResp>(),
                                            .consumes_json = true,
                                            .max_body = kRecordBody})
VUSK_OPERATION(GetTeamStreamAutomation, {.id = "getTeamStreamAutomation",
                                         .method = "GET",
                                         .path = "/automations/team_stream/{automation_id}",
                                         .tag = "automations",
                                         .summary = "Read a team stream automation",
                                         .params = kGetTeamStreamAutomationParams,
                                         .ok = Ref<models::TeamStreamAutomationResp>(),
                                         .local = true})
VUSK_OPERATION(UpdateTeamStreamAutomation, {.id = "updateTeamStreamAutomation",
                                            .method = "PUT",
                                            .path = "/automations/team_stream/{automation_id}",
                                            .tag = "automations",
                                            .summary = "Change a team stream automation",
                                            .params = kUpdateTeamStreamAutomationParams,
                                            .ok = Ref<models::TeamStreamAutomationResp>(),
                                            .consumes_json = true,
                                            .max_body = kRecordBody})
VUSK_OPERATION(DeleteTeamStreamAutomation, {.id = "deleteTeamStreamAutomation",
                                            .method = "DELETE",
                                            .path = "/automations/team_stream/{automation_id}",
                                            .tag = "automations",
                                            .summary = "Delete a team stream automation",
                                            .params = kDeleteTeamStreamAutomationParams,
                                            .ok = Ref<models::OK>()})
VUSK_OPERATION(ExportTeamStreamAutomation, {.id = "exportTeamStreamAutomation",
                                            .method = "GET",
                                            .path = "/automations/team_stream/{automation_id}/export",
                                            .tag = "automations",
                                            .summary = "Export a team stream automation as text",
                                            .params = kExportTeamStreamAutomationParams,
                                            .ok = Ref<models::ExportAutomationResponse>(),
                                            .local = true})
VUSK_OPERATION(CreateTeamUploadAutomation, {.id = "createTeamUploadAutomation",
                                            .method = "POST",
                                            .path = "/automations/team_upload",
                                            .tag = "automations",
                                            .summary = "Create a team upload automation",
                                            .params = kCreateTeamUploadAutomationParams,
                                            .ok = Ref<models::TeamUploadAutomationResp>(),
                                            .consumes_json = true,
                                            .max_body = kRecordBody})
VUSK_OPERATION(GetTeamUploadAutomation, {.id = "getTeamUploadAutomation",
                                         .method = "GET",
                                         .path = "/automations/team_upload/{automation_id}",
                                         .tag = "automations",
                                         .summary = "Read a team upload automation",
                                         .params = kGetTeamUploadAutomationParams,
                                         .ok = Ref<models::TeamUploadAutomationResp>(),
                                         .local = true})
VUSK_OPERATION(UpdateTeamUploadAutomation, {.id = "updateTeamUploadAutomation",
                                            .method = "PUT",
                                            .path = "/automations/team_upload/{automation_id}",
                                            .tag = "automations",
                                            .summary = "Change a team upload automation",
                                            .params = kUpdateTeamUploadAutomationParams,
                                            .ok = Ref<models::TeamUploadAutomationResp>(),
                                            .consumes_json = true,
                                            .max_body = kRecordBody})
VUSK_OPERATION(DeleteTeamUploadAutomation, {.id = "deleteTeamUploadAutomation",
                                            .method = "DELETE",
                                            .path = "/automations/team_upload/{automation_id}",
                                            .tag = "automations",
                                            .summary = "Delete a team upload automation",
                                            .params = kDeleteTeamUploadAutomationParams,
                                            .ok = Ref<models::OK>()})
VUSK_OPERATION(ExportTeamUploadAutomation, {.id = "exportTeamUploadAutomation",
                                            .method = "GET",
                                            .path = "/automations/team_upload/{automation_id}/export",
                                            .tag = "automations",
                                            .summary = "Export a team upload automation as text",
                                            .params = kExportTeamUploadAutomationParams,
                                            .ok = Ref<models::ExportAutomationResponse>(),
                                            .local = true})

}  // namespace vusk::restapi::operations
