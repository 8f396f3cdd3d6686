/*
 * Describes the HTTP operations under /settings as constant data. The tables in the unnamed
 * namespace say where a request value comes from, the body or the path, and which field of a
 * parameter struct in settings.h receives it. The VUSK_OPERATION entries below then join a table
 * with a method, a path, a summary and the model of a successful answer. The tables stand first
 * because the entries refer to them by name. A new request value therefore needs three matching
 * edits: the struct field, its table row and, for a path value, the placeholder in the route.
 */
#include "restapi/operations/settings.h"

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// One text serves four entries, reading and replacing the set of limits for download and for
// upload, so an edit changes all four descriptions. As an example of its rule, a schedule that
// lists only Monday leaves the other six days switched off, while schedule_enabled false makes the
// limit hold on all seven. Adjacent literals join without a separator, so the space that ends the
// first one keeps "a" and "schedule" apart. The view points at literals, which live as long as the
// program, so entries can copy it freely.
constexpr std::string_view kRateLimitsKeys =
    "Keyed by network interface id; the key \"\" (the empty text) is the global limit. A day that a "
    "schedule leaves out counts as switched off; with schedule_enabled false a limit holds at all times.";

// Body takes a pointer to a member as its template argument, so the target field is fixed at
// compile time. Renaming DiskWriteModesStatus in the struct stops the build here, while a changed
// quoted name still compiles and alters only the name of the parameter. A constexpr array at
// namespace scope has static storage, so .params may refer to it for the whole run of the program.
constexpr Param kSetDiskWriteModesParams[] = {
    Body<&SetDiskWriteModesParams::DiskWriteModesStatus>("diskWriteModesStatus"),
};

// The target is a plain vector, not an optional, so a list sent empty and a field that was never
// filled look the same to whoever reads DiskIDs. The entry that uses this table is the one in this
// namespace block that sets .max_body, to kListBody; the other settings entries keep the default.
constexpr Param kRecalibrateAutomaticDiskWriteModesParams[] = {
    Body<&RecalibrateAutomaticDiskWriteModesParams::DiskIDs>("diskIDs"),
};

// No Path row is needed, because /settings/download_rate_limit has no placeholder: the route
// itself means the global limit. The target is an optional, which starts out empty and has to be
// tested before its value is read.
constexpr Param kSetGlobalDownloadRateLimitParams[] = {
    Body<&SetGlobalDownloadRateLimitParams::RateLimitData>("rateLimitData"),
};

// The quoted name must be the same text as the placeholder in the route, {iface_id}. In GET
// /settings/download_rate_limit/eth0 the segment eth0 stands where the placeholder is, so it is
// the value meant for IfaceID. Renaming only one of the two would leave the placeholder without a
// parameter of that name.
constexpr Param kGetInterfaceDownloadRateLimitParams[] = {
    Path<&GetInterfaceDownloadRateLimitParams::IfaceID>("iface_id"),
};

// Two sources fill one struct: the path segment says which interface is meant, the body says what
// its limit becomes. The GET on the same path cannot share this table's first row, because a
// member pointer belongs to one struct and the two operations have separate ones, even though both
// call the field IfaceID.
constexpr Param kSetInterfaceDownloadRateLimitParams[] = {
    Path<&SetInterfaceDownloadRateLimitParams::IfaceID>("iface_id"),
    Body<&SetInterfaceDownloadRateLimitParams::RateLimitData>("rateLimitData"),
};

// RateLimitData is a RateLimitsRequest held by value here, not the optional RateLimitRequest of
// the single-limit operations, although the field and the quoted name read the same. The routes
// are just as close: download_rate_limits, with a final s, replaces the set, and
// download_rate_limit changes one limit. Compare both spellings when copying an entry.
constexpr Param kSetDownloadRateLimitsParams[] = {
    Body<&SetDownloadRateLimitsParams::RateLimitData>("rateLimitData"),
};

// The upload tables repeat the download tables row for row but share no array with them, since
// their member pointers name the upload structs. A change to the shape of a request in one
// direction has to be made by hand in the other if the two are to stay alike.
constexpr Param kSetGlobalUploadRateLimitParams[] = {
    Body<&SetGlobalUploadRateLimitParams::RateLimitData>("rateLimitData"),
};

// The placeholder has the same name as on the download side, but the route decides the direction:
// for eth0, /settings/upload_rate_limit/eth0 reads the upload limit and
// /settings/download_rate_limit/eth0 the download limit. IfaceID is a plain string, so unlike an
// optional body field it has no separate state for "not given".
constexpr Param kGetInterfaceUploadRateLimitParams[] = {
    Path<&GetInterfaceUploadRateLimitParams::IfaceID>("iface_id"),
};

// One row stands for each struct field except HTTPRequest. A field added to the struct has no
// source in the request until a row for it is added here as well. For POST
// /settings/upload_rate_limit/eth0 the segment eth0 belongs to IfaceID and the posted JSON to
// RateLimitData.
constexpr Param kSetInterfaceUploadRateLimitParams[] = {
    Path<&SetInterfaceUploadRateLimitParams::IfaceID>("iface_id"),
    Body<&SetInterfaceUploadRateLimitParams::RateLimitData>("rateLimitData"),
};

// The entry's summary promises a replacement, not a merge, which is why the body is a whole
// RateLimitsRequest and no interface id appears in the route. To change a single interface, the
// route with {iface_id} takes just that one limit.
constexpr Param kSetUploadRateLimitsParams[] = {
    Body<&SetUploadRateLimitsParams::RateLimitData>("rateLimitData"),
};

// The same model travels both ways: FifoModeStatus is the body and also the declared answer, so a
// client reads the state back in the form it sent. The rate-limit setters differ in this, as they
// answer with models::OK.
constexpr Param kSetFifoModeStatusParams[] = {
    Body<&SetFifoModeStatusParams::FifoModeStatus>("fifoModeStatus"),
};

// An EnabledStatus is the body of two operations, and only the route tells what is switched:
// /settings/multiconnect stands for the feature as a whole, the next table's route for one
// interface. Their answers differ too, an EnabledStatus here and a models::OK there.
constexpr Param kSetMulticonnectEnabledParams[] = {
    Body<&SetMulticonnectEnabledParams::EnabledStatus>("enabledStatus"),
};

// The path row is named id, not iface_id as in the rate-limit tables, because this route ends in
// ifaces/{id}. The ifaces segment also keeps ids apart from fixed routes: an interface called
// status would be /settings/multiconnect/ifaces/status, while /settings/multiconnect/status
// remains the status query. The rows follow the order of the struct's fields, body first.
constexpr Param kSetMulticonnectIfaceEnabledParams[] = {
    Body<&SetMulticonnectIfaceEnabledParams::EnabledStatus>("enabledStatus"),
    Path<&SetMulticonnectIfaceEnabledParams::ID>("id"),
};

// Count is not a bare number but a SetWorkerCountBody, a type made for this request, whereas the
// answer is a models::WorkerCountResp. Request and answer can therefore change shape
// independently, unlike those of the FIFO setter.
constexpr Param kSetWorkerCountParams[] = {
    Body<&SetWorkerCountParams::Count>("count"),
};

}  // namespace

VUSK_OPERATION(GetDiskJobCountStatus, {.id = "getDiskJobCountStatus",
                                       .method = "GET",
                                       .path = "/settings/disk_job_count_status",
                                       .tag = "settings",
                                       .summary = "Running jobs by disk",
                                       .ok = Named("DiskJobCountStatus"),
                                       .disk = true})
VUSK_OPERATION(GetDiskWriteModes, {.id = "getDiskWriteModes",
                                   .method = "GET",
                                   .path = "/settings/disk_write_modes",
                                   .tag = "settings",
                                   .summary = "Write modes by disk",
                                   .ok = Ref<models::DiskWriteModesStatus>(),
                                   .disk = true})
VUSK_OPERATION(SetDiskWriteModes, {.id = "setDiskWriteModes",
                                   .method = "POST",
                                   .path = "/settings/disk_write_modes",
                                   .tag = "settings",
                                   .summary = "Change the write modes of disks",
                                   .params = kSetDiskWriteModesParams,
                                   .ok = Ref<models::DiskWriteModesStatus>(),
                                   .consumes_json = true,
                                   .disk = true})
VUSK_OPERATION(RecalibrateAutomaticDiskWriteModes,
               {.id = "recalibrateAutomaticDiskWriteModes",
                .method = "POST",
                .path = "/settings/disk_write_modes/recalibrate",
                .tag = "settings",
                .summary = "Measure the automatic write modes of disks again",
                .params = kRecalibrateAutomaticDiskWriteModesParams,
                .ok = Ref<models::OK>(),
                .consumes_json = true,
                .max_body = kListBody})
VUSK_OPERATION(GetGlobalDownloadRateLimit, {.id = "getGlobalDownloadRateLimit",
                                            .method = "GET",
                                            .path = "/settings/download_rate_limit",
                                            .tag = "settings",
                                            .summary = "The global download rate limit",
                                            .ok = Ref<models::RateLimitResp>(),
                                            .local = true})
VUSK_OPERATION(SetGlobalDownloadRateLimit, {.id = "setGlobalDownloadRateLimit",
                                            .method = "POST",
                                            .path = "/settings/download_rate_limit",
                                            .tag = "settings",
                                            .summary = "Change the global download rate limit",
                                            .params = kSetGlobalDownloadRateLimitParams,
                                            .ok = Ref<models::OK>(),
                                            .consumes_json = true,
                                            .disk = true})
VUSK_OPERATION(GetInterfaceDownloadRateLimit, {.id = "getInterfaceDownloadRateLimit",
                                               .method = "GET",
                                               .path = "/settings/download_rate_limit/{iface_id}",
                                               .tag = "settings",
                                               .summary = "The download rate limit of a network interface",
                                               .params = kGetInterfaceDownloadRateLimitParams,
                                               .ok = Ref<models::RateLimitResp>(),
                                               .local = true})
VUSK_OPERATION(SetInterfaceDownloadRateLimit,
               {.id = "setInterfaceDownloadRateLimit",
                .method = "POST",
                .path = "/settings/download_rate_limit/{iface_id}",
                .tag = "settings",
                .summary = "Change the download rate limit of a network interface",
                .params = kSetInterfaceDownloadRateLimitParams,
                .ok = Ref<models::OK>(),
                .consumes_json = true,
                .disk = true})
VUSK_OPERATION(GetDownloadRateLimits, {.id = "getDownloadRateLimits",
                                       .method = "GET",
                                       .path = "/settings/download_rate_limits",
                                       .tag = "settings",
                                       .summary = "Every download rate limit",
                                       .description = kRateLimitsKeys,
                                       .ok = Ref<models::RateLimitsResp>(),
                                       .local = true})
VUSK_OPERATION(SetDownloadRateLimits, {.id = "setDownloadRateLimits",
                                       .method = "POST",
                                       .path = "/settings/download_rate_limits",
                                       .tag = "settings",
                                       .summary = "Replace the download rate limits",
                                       .description = kRateLimitsKeys,
                                       .params = kSetDownloadRateLimitsParams,
                                       .ok = Ref<models::OK>(),
                                       .consumes_json = true,
                                       .disk = true})
VUSK_OPERATION(GetGlobalUploadRateLimit, {.id = "getGlobalUploadRateLimit",
                                          .method = "GET",
                                          .path = "/settings/upload_rate_limit",
                                          .tag = "settings",
                                          .summary = "The global upload rate limit",
                                          .ok = Ref<models::RateLimitResp>(),
                                          .local = true})
VUSK_OPERATION(SetGlobalUploadRateLimit, {.id = "setGlobalUploadRateLimit",
                                          .method = "POST",
                                          .path = "/settings/upload_rate_limit",
                                          .tag = "settings",
                                          .summary = "Change the global upload rate limit",
                                          .params = kSetGlobalUploadRateLimitParams,
                                          .ok = Ref<models::OK>(),
                                          .consumes_json = true,
                                          .disk = true})
VUSK_OPERATION(GetInterfaceUploadRateLimit, {.id = "getInterfaceUploadRateLimit",
                                             .method = "GET",
                                             .path = "/settings/upload_rate_limit/{iface_id}",
                                             .tag = "settings",
                                             .summary = "The upload rate limit of a network interface",
                                             .params = kGetInterfaceUploadRateLimitParams,
                                             .ok = Ref<models::RateLimitResp>(),
                                             .local = true})
VUSK_OPERATION(SetInterfaceUploadRateLimit, {.id = "setInterfaceUploadRateLimit",
                                             .method = "POST",
                                             .path = "/settings/upload_rate_limit/{iface_id}",
                                             .tag = "settings",
                                             .summary = "Change the upload rate limit of a network interface",
                                             .params = kSetInterfaceUploadRateLimitParams,
                                             .ok = Ref<models::OK>(),
                                             .consumes_json = true,
                                             .disk = true})
VUSK_OPERATION(GetUploadRateLimits, {.id = "getUploadRateLimits",
                                     .method = "GET",
                                     .path = "/settings/upload_rate_limits",
                                     .tag = "settings",
                                     .summary = "Every upload rate limit",
                                     .description = kRateLimitsKeys,
                                     .ok = Ref<models::RateLimitsResp>(),
                                     .local = true})
VUSK_OPERATION(SetUploadRateLimits, {.id = "setUploadRateLimits",
                                     .method = "POST",
                                     .path = "/settings/upload_rate_limits",
                                     .tag = "settings",
                                     .summary = "Replace the upload rate limits",
                                     .description = kRateLimitsKeys,
                                     .params = kSetUploadRateLimitsParams,
                                     .ok = Ref<models::OK>(),
                                     .consumes_json = true,
                                     .disk = true})
VUSK_OPERATION(GetFifoModeStatus, {.id = "getFifoModeStatus",
                                   .method = "GET",
                                   .path = "/settings/fifo_mode",
                                   .tag = "settings",
                                   .summary = "Whether transfers run in FIFO order",
                                   .ok = Ref<models::FifoModeStatus>(),
                                   .local = true})
VUSK_OPERATION(SetFifoModeStatus, {.id = "setFifoModeStatus",
                                   .method = "POST",
                                   .path = "/settings/fifo_mode",
                                   .tag = "settings",
                                   .summary = "Switch FIFO order on or off",
                                   .params = kSetFifoModeStatusParams,
                                   .ok = Ref<models::FifoModeStatus>(),
                                   .consumes_json = true,
                                   .disk = true})
VUSK_OPERATION(GetMulticonnectEnabled, {.id = "getMulticonnectEnabled",
                                        .method = "GET",
                                        .path = "/settings/multiconnect",
                                        .tag = "settings",
                                        .summary = "Whether several network interfaces are used",
                                        .ok = Ref<models::EnabledStatus>(),
                                        .local = true})
VUSK_OPERATION(SetMulticonnectEnabled, {.id = "setMulticonnectEnabled",
                                        .method = "POST",
                                        .path = "/settings/multiconnect",
                                        .tag = "settings",
                                        .summary = "Switch the use of several network interfaces",
                                        .params = kSetMulticonnectEnabledParams,
                                        .ok = Ref<models::EnabledStatus>(),
                                        .consumes_json = true,
                                        .disk = true})
VUSK_OPERATION(SetMulticonnectIfaceEnabled, {.id = "setMulticonnectIfaceEnabled",
                                             .method = "POST",
                                             .path = "/settings/multiconnect/ifaces/{id}",
                                             .tag = "settings",
                                             .summary = "Switch one network interface",
                                             .params = kSetMulticonnectIfaceEnabledParams,
                                             .ok = Ref<models::OK>(),
                                             .consumes_json = true,
                                             .disk = true})
VUSK_OPERATION(GetMulticonnectStatus, {.id = "getMulticonnectStatus",
                                       .method = "GET",
                                       .path = "/settings/multiconnect/status",
                                       .tag = "settings",
                                       .summary = "Network interfaces and their rates",
                                       .ok = Ref<models::MulipathStatus>(),
                                       .disk = true})
VUSK_OPERATION(GetWorkerCount, {.id = "getWorkerCount",
                                .method = "GET",
                                .path = "/settings/worker_count",
                                .tag = "settings",
                                .summary = "Number of transfer workers",
                                .ok = Ref<models::WorkerCountResp>(),
                                .local = true})
VUSK_OPERATION(SetWorkerCount, {.id = "setWorkerCount",
                                .method = "POST",
                                .path = "/settings/worker_count",
                                .tag = "settings",
                                .summary = "Change the number of transfer workers",
                                .params = kSetWorkerCountParams,
                                .ok = Ref<models::WorkerCountResp>(),
                                .consumes_json = true,
                                .disk = true})

}  // namespace vusk::restapi::operations
