/*
 * Describes the agent's system operations, such as health, metrics, events and shutdown, as
 * constant data. Parameter tables and the list of event kinds come first, since the entries after
 * them refer to these arrays by name. Most entries declare a model for a successful answer; the
 * metrics and the event stream declare a content type through .produces instead.
 */
#include "restapi/operations/system.h"

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// Form rows take the place of Body rows here, and the entry that uses them is a GET which leaves
// .consumes_json at its default, so the share link and password are not declared as a JSON body.
constexpr Param kPackageInfoParams[] = {
    Form<&PackageInfoParams::Password>("password"),
    Form<&PackageInfoParams::URL>("url"),
};

// Last-Event-ID is the standard header with which a server-sent events client resumes. A client
// whose last event had id 41 sends 41 on reconnecting; a first connection normally has no such
// header.
constexpr Param kGetEventsParams[] = {
    HeaderValue<&GetEventsParams::LastEventID>("Last-Event-ID"),
};

// Pairs an event's name with the name of its payload type, sorted by event name. Both columns are
// plain strings, so the array itself ties neither to a C++ type, and a new or renamed event has to
// be entered here by hand.
constexpr StreamEvent kEvents[] = {
    {"automation", "AutomationEvent"}, {"item", "ItemEvent"},   {"progress", "ProgressEvent"},
    {"rate_limit", "RateLimitEvent"},  {"reset", "ResetEvent"}, {"signin", "SigninEvent"},
    {"transfer", "TransferEvent"},
};

constexpr Param kTestDiskReadWriteParams[] = {
    Body<&TestDiskReadWriteParams::TestParams>("testParams"),
};

}  // namespace

// The limits in the GetEvents description, such as 4 a second and 64 readers, are plain text that
// no constant here supplies, so they must be edited whenever the behaviour changes. PackageInfo is
// the one entry with a second answer model, set through .processed for a PartialPackageInfo.
// Shutdown sets .consumes_json without listing parameters, so that flag does not depend on a Body
// row.
VUSK_OPERATION(About, {.id = "about",
                       .method = "GET",
                       .path = "/about",
                       .tag = "system",
                       .summary = "Version of the agent and of the backend",
                       .ok = Ref<models::SystemInfo>()})
VUSK_OPERATION(GetMetrics, {.id = "getMetrics",
                            .method = "GET",
                            .path = "/metrics",
                            .tag = "system",
                            .summary = "The agent's metrics in the text exposition format",
                            .produces = "text/plain",
                            .disk = true})
VUSK_OPERATION(
    GetEvents,
    {.id = "getEvents",
     .method = "GET",
     .path = "/events",
     .tag = "system",
     .summary = "A live stream of the agent's events",
     .description =
         "Server-sent events: transfer and item states as stored (nothing follows a "
         "transfer's \"deleted\"), progress (at most 4 a second per transfer, none while its "
         "bytes do not move), automation runs, sign-ins and rate-limit schedule switches. Each event "
         "has an id; a reconnect with Last-Event-ID replays what was missed, or starts with "
         "one \"reset\" event when that is no longer kept. At most 64 readers (503 beyond); "
         "a reader that falls far behind is dropped. Served over HTTP/1.1 only.",
     .params = kGetEventsParams,
     .produces = "text/event-stream",
     .events = kEvents,
     .local = true})
VUSK_OPERATION(Health, {.id = "health",
                        .method = "GET",
                        .path = "/health",
                        .tag = "system",
                        .summary = "Whether the agent is serving",
                        .ok = Ref<models::OK>(),
                        .local = true})
VUSK_OPERATION(PackageInfo, {.id = "packageInfo",
                             .method = "GET",
                             .path = "/package",
                             .tag = "system",
                             .summary = "Read a package from its share link",
                             .params = kPackageInfoParams,
                             .ok = Ref<models::PackageInfo>(),
                             .processed = Ref<models::PartialPackageInfo>()})
VUSK_OPERATION(Shutdown, {.id = "shutdown",
                          .method = "POST",
                          .path = "/shutdown",
                          .tag = "system",
                          .summary = "Stop the agent",
                          .ok = Ref<models::OK>(),
                          .consumes_json = true,
                          .local = true})
VUSK_OPERATION(TestDiskReadWrite, {.id = "testDiskReadWrite",
                                   .method = "POST",
                                   .path = "/test/disk_read_write",
                                   .tag = "system",
                                   .summary = "Measure the read and write speed of a folder's disk",
                                   .params = kTestDiskReadWriteParams,
                                   .ok = Ref<models::DiskReadWriteTestResponse>(),
                                   .consumes_json = true})
VUSK_OPERATION(VersionCheck, {.id = "versionCheck",
                              .method = "GET",
                              .path = "/version_check",
                              .tag = "system",
                              .summary = "Current and latest version of the agent",
                              .ok = Ref<models::VersionCheckInfo>()})
VUSK_OPERATION(Validation, {.id = "validation",
                            .method = "GET",
                            .path = "/validation",
                            .tag = "system",
                            .summary = "Validation rules of the backend",
                            .ok = Ref<models::ValidationConfig>()})

}  // namespace vusk::restapi::operations
