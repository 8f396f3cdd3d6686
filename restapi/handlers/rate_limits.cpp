// Rate limits of both directions: the whole table, the global limit and one interface's limit.
// Bits per second on both sides; the empty interface id is the global limit.

#include "pkg/settings/rate_limit.h"
#include "pkg/settings/storage.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/service.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// The Service's operations of one direction.
struct Direction {
  settings::RateLimitMap (service::Service::*all)();
  std::pair<settings::RateLimitPtr, bool> (service::Service::*one)(const std::string&);
  errors::ErrorPtr (service::Service::*setAll)(const settings::RateLimitMap&);
  errors::ErrorPtr (service::Service::*setOne)(const std::string&, double, bool, bool,
                                               const settings::RateLimitSchedule&);
};

constexpr Direction kDownload{&service::Service::DownloadRateLimits, &service::Service::DownloadRateLimit,
                              &service::Service::SetDownloadRateLimits,
                              &service::Service::SetDownloadRateLimit};
constexpr Direction kUpload{&service::Service::UploadRateLimits, &service::Service::UploadRateLimit,
                            &service::Service::SetUploadRateLimits, &service::Service::SetUploadRateLimit};

std::optional<models::RateLimitScheduleDay> DayFromSettings(
    const std::optional<settings::RateLimitScheduleDay>& d) {
  if (!d) return std::nullopt;
  return models::RateLimitScheduleDay{.Enabled = d->Enabled, .End = d->End, .Start = d->Start};
}

std::optional<settings::RateLimitScheduleDay> DayToSettings(
    const std::optional<models::RateLimitScheduleDay>& d) {
  if (!d) return std::nullopt;
  return settings::RateLimitScheduleDay{.Enabled = d->Enabled, .Start = d->Start, .End = d->End};
}

models::RateLimitResp RateLimitRespOf(const settings::RateLimit& limit) {
  models::RateLimitResp out{.Enabled = limit.Enabled(),
                            .RateLimitActive = limit.Active(),
                            .RateLimitBps = static_cast<float>(limit.BitsPerSec()),
                            .Schedule = std::nullopt,
                            .ScheduleEnabled = limit.ScheduleEnabled()};
  if (limit.Schedule()) out.Schedule = convertScheduleFromSettingsToSwagger(*limit.Schedule());
  return out;
}

ResponderPtr GetAll(service::Service& svc, const Direction& dir) {
  models::RateLimitsResp out;
  for (const auto& [id, limit] : (svc.*dir.all)()) {
    if (limit) out[id] = RateLimitRespOf(*limit);
  }
  auto r = Make<operations::GetDownloadRateLimitsOK>();
  r->Payload = std::move(out);
  return r;
}

ResponderPtr GetOne(service::Service& svc, const Direction& dir, const std::string& ifaceID,
                    std::string_view notFound) {
  auto [limit, ok] = (svc.*dir.one)(ifaceID);
  if (!ok || !limit) return Fail(400, errors::kCodeRateLimitNotFound, std::string(notFound));
  auto r = Make<operations::GetGlobalDownloadRateLimitOK>();
  r->Payload = RateLimitRespOf(*limit);
  return r;
}

ResponderPtr SetAll(service::Service& svc, logging::Logger& logger, const Direction& dir,
                    const models::RateLimitsRequest& body, std::string_view failure) {
  settings::RateLimitMap limits;
  for (const auto& [id, req] : body) {
    auto schedule = std::make_shared<const settings::RateLimitSchedule>(
        convertScheduleFromSwaggerToSettings(req.Schedule ? &*req.Schedule : nullptr));
    limits[id] = settings::NewRateLimit(false, static_cast<double>(req.RateLimitBps), req.Enabled,
                                        req.ScheduleEnabled, std::move(schedule));
  }
  if (auto err = (svc.*dir.setAll)(limits)) {
    logger.Errorf("{}: {}", failure, err->Message());
    return Fail(500, err);
  }
  return Acknowledge();
}

ResponderPtr SetOne(service::Service& svc, logging::Logger& logger, const Direction& dir,
                    const std::string& ifaceID, const models::RateLimitRequest& req,
                    std::string_view failure) {
  const settings::RateLimitSchedule schedule =
      convertScheduleFromSwaggerToSettings(req.Schedule ? &*req.Schedule : nullptr);
  if (auto err = (svc.*dir.setOne)(ifaceID, static_cast<double>(req.RateLimitBps), req.Enabled,
                                   req.ScheduleEnabled, schedule)) {
    logger.Errorf("{}: {}", failure, err->Message());
    return Fail(500, err);
  }
  return Acknowledge();
}

}  // namespace

settings::RateLimitSchedule convertScheduleFromSwaggerToSettings(const models::RateLimitSchedule* schedule) {
  settings::RateLimitSchedule out;
  if (!schedule) return out;
  out.Mon = DayToSettings(schedule->Mon);
  out.Tue = DayToSettings(schedule->Tue);
  out.Wed = DayToSettings(schedule->Wed);
  out.Thu = DayToSettings(schedule->Thu);
  out.Fri = DayToSettings(schedule->Fri);
  out.Sat = DayToSettings(schedule->Sat);
  out.Sun = DayToSettings(schedule->Sun);
  return out;
}

models::RateLimitSchedule convertScheduleFromSettingsToSwagger(const settings::RateLimitSchedule& schedule) {
  return models::RateLimitSchedule{.Fri = DayFromSettings(schedule.Fri),
                                   .Mon = DayFromSettings(schedule.Mon),
                                   .Sat = DayFromSettings(schedule.Sat),
                                   .Sun = DayFromSettings(schedule.Sun),
                                   .Thu = DayFromSettings(schedule.Thu),
                                   .Tue = DayFromSettings(schedule.Tue),
                                   .Wed = DayFromSettings(schedule.Wed)};
}

ResponderPtr SwaggerHandlers::GetDownloadRateLimitsHandler(operations::GetDownloadRateLimitsParams,
                                                           PrincipalRef) {
  return GetAll(*service_, kDownload);
}

ResponderPtr SwaggerHandlers::GetUploadRateLimitsHandler(operations::GetUploadRateLimitsParams,
                                                         PrincipalRef) {
  return GetAll(*service_, kUpload);
}

ResponderPtr SwaggerHandlers::SetDownloadRateLimitsHandler(operations::SetDownloadRateLimitsParams params,
                                                           PrincipalRef) {
  logger_->Debug("SetDownloadRateLimitsHandler request received");
  return SetAll(*service_, *logger_, kDownload, params.RateLimitData, "failed to set download rate limits");
}

ResponderPtr SwaggerHandlers::SetUploadRateLimitsHandler(operations::SetUploadRateLimitsParams params,
                                                         PrincipalRef) {
  logger_->Debug("SetUploadRateLimitsHandler request received");
  return SetAll(*service_, *logger_, kUpload, params.RateLimitData, "failed to set upload rate limits");
}

ResponderPtr SwaggerHandlers::GetGlobalDownloadRateLimitHandler(operations::GetGlobalDownloadRateLimitParams,
                                                                PrincipalRef) {
  return GetOne(*service_, kDownload, "", "global rate limit not found");
}

ResponderPtr SwaggerHandlers::GetGlobalUploadRateLimitHandler(operations::GetGlobalUploadRateLimitParams,
                                                              PrincipalRef) {
  return GetOne(*service_, kUpload, "", "global rate limit not found");
}

ResponderPtr SwaggerHandlers::GetInterfaceDownloadRateLimitHandler(
    operations::GetInterfaceDownloadRateLimitParams params, PrincipalRef) {
  return GetOne(*service_, kDownload, params.IfaceID, "rate limit not found for provided iface ID");
}

ResponderPtr SwaggerHandlers::GetInterfaceUploadRateLimitHandler(
    operations::GetInterfaceUploadRateLimitParams params, PrincipalRef) {
  return GetOne(*service_, kUpload, params.IfaceID, "rate limit not found for provided iface ID");
}

ResponderPtr SwaggerHandlers::SetGlobalDownloadRateLimitHandler(
    operations::SetGlobalDownloadRateLimitParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetGlobalDownloadRateLimitHandler request received");
  return SetOne(*service_, *logger_, kDownload, "", *params.RateLimitData,
                "failed to set global download rate limit");
}

ResponderPtr SwaggerHandlers::SetGlobalUploadRateLimitHandler(
    operations::SetGlobalUploadRateLimitParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetGlobalUploadRateLimitHandler request received");
  return SetOne(*service_, *logger_, kUpload, "", *params.RateLimitData,
                "failed to set global upload rate limit");
}

ResponderPtr SwaggerHandlers::SetInterfaceDownloadRateLimitHandler(
    operations::SetInterfaceDownloadRateLimitParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetInterfaceDownloadRateLimitHandler request received");
  return SetOne(*service_, *logger_, kDownload, params.IfaceID, *params.RateLimitData,
                "failed to set interface download rate limit");
}

ResponderPtr SwaggerHandlers::SetInterfaceUploadRateLimitHandler(
    operations::SetInterfaceUploadRateLimitParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetInterfaceUploadRateLimitHandler request received");
  return SetOne(*service_, *logger_, kUpload, params.IfaceID, *params.RateLimitData,
                "failed to set interface upload rate limit");
}

}  // namespace vusk::restapi::handlers
