/*
 * Ties the settings records, such as rate limits, interfaces and modes, to their JSON keys. Each
 * table row joins a member to its key and says when it is written and whether a request may set
 * it; the macro lines at the end attach the tables to their types. There is no other logic here,
 * so a changed row alters reading, writing and checking together.
 */
#include "pkg/models/settings.h"

#include "pkg/models/table.h"

namespace vusk::models {
namespace {
using namespace table;

constexpr Field kRateLimitScheduleDayFields[] = {
    F<&RateLimitScheduleDay::Enabled>("enabled", Always()),
    F<&RateLimitScheduleDay::End>("end", Always()),
    F<&RateLimitScheduleDay::Start>("start", Always()),
};

// Rows stand in the order of their keys, not of the week, and written objects have their keys in
// that same order. A day that is not set is left out.
constexpr Field kRateLimitScheduleFields[] = {
    F<&RateLimitSchedule::Fri>("fri", Settable()), F<&RateLimitSchedule::Mon>("mon", Settable()),
    F<&RateLimitSchedule::Sat>("sat", Settable()), F<&RateLimitSchedule::Sun>("sun", Settable()),
    F<&RateLimitSchedule::Thu>("thu", Settable()), F<&RateLimitSchedule::Tue>("tue", Settable()),
    F<&RateLimitSchedule::Wed>("wed", Settable()),
};

// `schedule` is left out until set, while the other three are written even when false or 0.
constexpr Field kRateLimitRequestFields[] = {
    F<&RateLimitRequest::Enabled>("enabled", Always()),
    F<&RateLimitRequest::RateLimitBps>("rate_limit_bps", Always()),
    F<&RateLimitRequest::Schedule>("schedule", Settable()),
    F<&RateLimitRequest::ScheduleEnabled>("schedule_enabled", Always()),
};

// Unlike its neighbours, `schedule` is not marked read-only itself.
constexpr Field kRateLimitRespFields[] = {
    F<&RateLimitResp::Enabled>("enabled", AlwaysRO()),
    F<&RateLimitResp::RateLimitActive>("rate_limit_active", AlwaysRO()),
    F<&RateLimitResp::RateLimitBps>("rate_limit_bps", AlwaysRO()),
    F<&RateLimitResp::Schedule>("schedule", Settable()),
    F<&RateLimitResp::ScheduleEnabled>("schedule_enabled", AlwaysRO()),
};

constexpr Field kEnabledStatusFields[] = {
    F<&EnabledStatus::Enabled>("enabled", Always()),
};

constexpr Field kInterfaceStatusFields[] = {
    F<&InterfaceStatus::ActiveDownloadingChunks>("active_downloading_chunks", AlwaysRO()),
    F<&InterfaceStatus::ActiveUploadingChunks>("active_uploading_chunks", AlwaysRO()),
    F<&InterfaceStatus::Available>("available", AlwaysRO()),
    F<&InterfaceStatus::DownloadRate>("download_rate", AlwaysRO()),
    F<&InterfaceStatus::DownloadWeight>("download_weight", AlwaysRO()),
    F<&InterfaceStatus::Enabled>("enabled", AlwaysRO()),
    F<&InterfaceStatus::ID>("id", AlwaysRO()),
    F<&InterfaceStatus::IP>("ip", AlwaysRO()),
    F<&InterfaceStatus::Name>("name", AlwaysRO()),
    F<&InterfaceStatus::UploadRate>("upload_rate", AlwaysRO()),
    F<&InterfaceStatus::UploadWeight>("upload_weight", AlwaysRO()),
};

// The mark covers the list as a whole: in a request even an empty `interfaces` is refused, while
// null passes.
constexpr Field kMulipathStatusFields[] = {
    F<&MulipathStatus::Enabled>("enabled", AlwaysRO()),
    F<&MulipathStatus::Interfaces>("interfaces", AlwaysRO()),
};

constexpr Field kFifoModeStatusFields[] = {
    F<&FifoModeStatus::ActiveDownloadCount>("active_download_count", Always()),
    F<&FifoModeStatus::ActiveUploadCount>("active_upload_count", Always()),
    F<&FifoModeStatus::Enabled>("enabled", Always()),
};

constexpr Field kWorkerCountRespFields[] = {
    F<&WorkerCountResp::Count>("count", AlwaysRO()),
};

}  // namespace

// The two container types take a rule in place of a table, since their keys, such as "en0", come
// from the data.
VUSK_MODEL(RateLimitScheduleDay, kRateLimitScheduleDayFields)
VUSK_MODEL(RateLimitSchedule, kRateLimitScheduleFields)
VUSK_MODEL(RateLimitRequest, kRateLimitRequestFields)
VUSK_MODEL(RateLimitResp, kRateLimitRespFields)
VUSK_MODEL_CONTAINER(RateLimitsRequest, Always())
VUSK_MODEL_CONTAINER(RateLimitsResp, Always())
VUSK_MODEL(EnabledStatus, kEnabledStatusFields)
VUSK_MODEL(InterfaceStatus, kInterfaceStatusFields)
VUSK_MODEL(MulipathStatus, kMulipathStatusFields)
VUSK_MODEL(FifoModeStatus, kFifoModeStatusFields)
VUSK_MODEL(WorkerCountResp, kWorkerCountRespFields)

}  // namespace vusk::models
