// Rate limits of both directions: the whole table, the global limit and one interface's limit.
// Bits per second on both sides; the empty interface id is the global limit.

#include "pkg/settings/rate_limit.h"
#include "pkg/settings/storage.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/settings.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// The settings' operations of one direction.
struct Direction {
  // The shared functions below call through these member pointers, which lets one body of code
  // serve both directions.
  settings::RateLimitMap (service::SettingsFacade::*all)();
  // The flag tells whether the interface has a limit; GetOne also tests the pointer itself before
  // using it.
  std::pair<settings::RateLimitPtr, bool> (service::SettingsFacade::*one)(const std::string&);
  errors::ErrorPtr (service::SettingsFacade::*setAll)(const settings::RateLimitMap&);
  // SetOne passes the rate, then enabled, then schedule-enabled. The two flags are both bool, so
  // the compiler would not notice them swapped.
  errors::ErrorPtr (service::SettingsFacade::*setOne)(const std::string&, double, bool, bool,
                                                      const settings::RateLimitSchedule&);
};

// Filled by position in the order all, one, setAll, setOne. The upload operations have the same
// types, so one put here by mistake would still compile.
constexpr Direction kDownload{
    &service::SettingsFacade::DownloadRateLimits, &service::SettingsFacade::DownloadRateLimit,
    &service::SettingsFacade::SetDownloadRateLimits, &service::SettingsFacade::SetDownloadRateLimit};
constexpr Direction kUpload{
    &service::SettingsFacade::UploadRateLimits, &service::SettingsFacade::UploadRateLimit,
    &service::SettingsFacade::SetUploadRateLimits, &service::SettingsFacade::SetUploadRateLimit};

// An absent day stays absent and is not turned into a disabled one, so a client can tell "not set"
// from "switched off".
std::optional<models::RateLimitScheduleDay> DayFromSettings(
    const std::optional<settings::RateLimitScheduleDay>& d) {
  if (!d) return std::nullopt;
  // The two day types declare Start and End in a different order, and designated initializers must
  // follow the declaration. Naming the fields keeps the two times from being swapped.
  return models::RateLimitScheduleDay{.Enabled = d->Enabled, .End = d->End, .Start = d->Start};
}

// Copies the times as they are, without checking them. SetAll runs CheckGivenDays afterwards;
// SetOne relies on the error from the settings.
std::optional<settings::RateLimitScheduleDay> DayToSettings(
    const std::optional<models::RateLimitScheduleDay>& d) {
  if (!d) return std::nullopt;
  return settings::RateLimitScheduleDay{.Enabled = d->Enabled, .Start = d->Start, .End = d->End};
}

// The rate is narrowed to float for the answer. Whole numbers up to 16777216 stay exact, such as
// 5000000; larger ones may be rounded to the nearest float.
models::RateLimitResp RateLimitRespOf(const settings::RateLimit& limit) {
  models::RateLimitResp out{.Enabled = limit.Enabled(),
                            .RateLimitActive = limit.Active(),
                            .RateLimitBps = static_cast<float>(limit.BitsPerSec()),
                            .Schedule = std::nullopt,
                            .ScheduleEnabled = limit.ScheduleEnabled()};
  // A limit without a schedule leaves the field absent; one whose schedule has no days answers
  // with a schedule that is present but empty.
  if (limit.Schedule()) out.Schedule = convertScheduleFromSettingsToSwagger(*limit.Schedule());
  return out;
}

// Builds the answer from the map the settings return, keyed by interface ID, with the global limit
// under "". Both directions answer with the download operation's response type, as the payload has
// the same shape.
ResponderPtr GetAll(service::SettingsFacade& svc, const Direction& dir) {
  models::RateLimitsResp out;
  for (const auto& [id, limit] : (svc.*dir.all)()) {
    // An entry with a null pointer is left out of the answer.
    if (limit) out[id] = RateLimitRespOf(*limit);
  }
  auto r = Make<operations::GetDownloadRateLimitsOK>();
  r->Payload = std::move(out);
  return r;
}

// Serves the global limit and an interface's alike; the caller picks the entry by ID and supplies
// the text for a missing one. A limit that is not found is answered with 400, not 404.
ResponderPtr GetOne(service::SettingsFacade& svc, const Direction& dir, const std::string& ifaceID,
                    std::string_view notFound) {
  auto [limit, ok] = (svc.*dir.one)(ifaceID);
  if (!ok || !limit) return Fail(400, errors::kCodeRateLimitNotFound, std::string(notFound));
  auto r = Make<operations::GetGlobalDownloadRateLimitOK>();
  r->Payload = RateLimitRespOf(*limit);
  return r;
}

// The check of each day a schedule has, Monday first; absent days are left to the defaults.
errors::ErrorPtr CheckGivenDays(const settings::RateLimitSchedule& s) {
  // Walks over pointers to the seven optionals, so nothing is copied, and stops at the first day
  // that fails. With a good Monday and a Tuesday from 17:00 to 09:00, the error returned is
  // Tuesday's.
  for (const auto* day : {&s.Mon, &s.Tue, &s.Wed, &s.Thu, &s.Fri, &s.Sat, &s.Sun}) {
    if (*day) {
      if (auto err = (*day)->Validate()) return err;
    }
  }
  return nullptr;
}

// Converts and checks the whole body before the single call that stores it. If the body holds a
// good entry for "" and a bad one for en0, the answer is 500 and the good entry is not stored
// either. Unlike SetOne, which merges days, this replaces each given entry whole.
ResponderPtr SetAll(service::SettingsFacade& svc, logging::Logger& logger, const Direction& dir,
                    const models::RateLimitsRequest& body, std::string_view failure) {
  settings::RateLimitMap limits;
  for (const auto& [id, req] : body) {
    // Each entry gets its own schedule object. A request without a schedule still gets one, with
    // no days in it, so the pointer is not null and the check below may dereference it.
    auto schedule = std::make_shared<const settings::RateLimitSchedule>(
        convertScheduleFromSwaggerToSettings(req.Schedule ? &*req.Schedule : nullptr));
    // Every later change of the limit checks the days stored here: one that cannot pass would
    // refuse them all, so it is refused now, before anything is stored.
    if (auto err = CheckGivenDays(*schedule)) {
      logger.Errorf("{}: {}", failure, err->Message());
      return Fail(500, err);
    }
    // The schedule is moved here, so anything that reads it has to come before this line.
    limits[id] = settings::NewRateLimit(false, static_cast<double>(req.RateLimitBps), req.Enabled,
                                        req.ScheduleEnabled, std::move(schedule));
  }
  // The one place where this function changes the settings; the log and the answer carry the same
  // error.
  if (auto err = (svc.*dir.setAll)(limits)) {
    logger.Errorf("{}: {}", failure, err->Message());
    return Fail(500, err);
  }
  return Acknowledge();
}

// Has no day check of its own: a bad day comes back as an error from setOne, which is logged and
// answered with 500. Days that were not sent are passed on as absent, and the settings keep the
// stored ones for them.
ResponderPtr SetOne(service::SettingsFacade& svc, logging::Logger& logger, const Direction& dir,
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

// A null schedule and one without days give the same result, seven absent days. The setters read
// that as "no days given", not as a request to clear them.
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

// The fields run from Fri to Wed because designated initializers must follow the order in which
// the struct declares them. Each day is paired by name, so this order has no effect on the result.
models::RateLimitSchedule convertScheduleFromSettingsToSwagger(const settings::RateLimitSchedule& schedule) {
  return models::RateLimitSchedule{.Fri = DayFromSettings(schedule.Fri),
                                   .Mon = DayFromSettings(schedule.Mon),
                                   .Sat = DayFromSettings(schedule.Sat),
                                   .Sun = DayFromSettings(schedule.Sun),
                                   .Thu = DayFromSettings(schedule.Thu),
                                   .Tue = DayFromSettings(schedule.Tue),
                                   .Wed = DayFromSettings(schedule.Wed)};
}

// This and the getters below only choose the direction and the key; the reading is done in GetAll
// and GetOne.
ResponderPtr SettingsHandlers::GetDownloadRateLimitsHandler(operations::GetDownloadRateLimitsParams,
                                                            PrincipalRef) {
  return GetAll(*settings_, kDownload);
}

ResponderPtr SettingsHandlers::GetUploadRateLimitsHandler(operations::GetUploadRateLimitsParams,
                                                          PrincipalRef) {
  return GetAll(*settings_, kUpload);
}

// The map setters do not ask configModeRefusal, so they stay open in config mode, while the single
// setters further down are closed. An empty body map is accepted and changes nothing.
ResponderPtr SettingsHandlers::SetDownloadRateLimitsHandler(
    const operations::SetDownloadRateLimitsParams& params, PrincipalRef) {
  logger_->Debug("SetDownloadRateLimitsHandler request received");
  return SetAll(*settings_, *logger_, kDownload, params.RateLimitData, "failed to set download rate limits");
}

ResponderPtr SettingsHandlers::SetUploadRateLimitsHandler(const operations::SetUploadRateLimitsParams& params,
                                                          PrincipalRef) {
  logger_->Debug("SetUploadRateLimitsHandler request received");
  return SetAll(*settings_, *logger_, kUpload, params.RateLimitData, "failed to set upload rate limits");
}

// The global limit is the entry under "" in the same table as the interfaces, so GetOne needs no
// special case for it.
ResponderPtr SettingsHandlers::GetGlobalDownloadRateLimitHandler(operations::GetGlobalDownloadRateLimitParams,
                                                                 PrincipalRef) {
  return GetOne(*settings_, kDownload, "", "global rate limit not found");
}

ResponderPtr SettingsHandlers::GetGlobalUploadRateLimitHandler(operations::GetGlobalUploadRateLimitParams,
                                                               PrincipalRef) {
  return GetOne(*settings_, kUpload, "", "global rate limit not found");
}

// The ID is looked up as it was sent, and an unknown one is answered with 400 and this text.
ResponderPtr SettingsHandlers::GetInterfaceDownloadRateLimitHandler(
    const operations::GetInterfaceDownloadRateLimitParams& params, PrincipalRef) {
  return GetOne(*settings_, kDownload, params.IfaceID, "rate limit not found for provided iface ID");
}

ResponderPtr SettingsHandlers::GetInterfaceUploadRateLimitHandler(
    const operations::GetInterfaceUploadRateLimitParams& params, PrincipalRef) {
  return GetOne(*settings_, kUpload, params.IfaceID, "rate limit not found for provided iface ID");
}

// The order of the checks shows in the answers: in config mode a request without a body gets the
// config refusal, not the 400 for the missing body.
ResponderPtr SettingsHandlers::SetGlobalDownloadRateLimitHandler(
    operations::SetGlobalDownloadRateLimitParams params, PrincipalRef) {
  // A null result means the change is allowed; otherwise the refusal is itself the finished
  // answer.
  if (auto refusal = configModeRefusal()) return refusal;
  // Has to come before the call to SetOne, where the optional body is dereferenced.
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetGlobalDownloadRateLimitHandler request received");
  return SetOne(*settings_, *logger_, kDownload, "", *params.RateLimitData,
                "failed to set global download rate limit");
}

// Same steps as the download setter, with kUpload; a change to the checks belongs in all four
// single setters.
ResponderPtr SettingsHandlers::SetGlobalUploadRateLimitHandler(
    operations::SetGlobalUploadRateLimitParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetGlobalUploadRateLimitHandler request received");
  return SetOne(*settings_, *logger_, kUpload, "", *params.RateLimitData,
                "failed to set global upload rate limit");
}

// Here the interface's ID takes the place of the empty key, so only that entry is changed and the
// global limit stays as it is.
ResponderPtr SettingsHandlers::SetInterfaceDownloadRateLimitHandler(
    operations::SetInterfaceDownloadRateLimitParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetInterfaceDownloadRateLimitHandler request received");
  return SetOne(*settings_, *logger_, kDownload, params.IfaceID, *params.RateLimitData,
                "failed to set interface download rate limit");
}

// The failure text is this handler's own, so the log tells which of the four setters failed
// although they share SetOne.
ResponderPtr SettingsHandlers::SetInterfaceUploadRateLimitHandler(
    operations::SetInterfaceUploadRateLimitParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  if (!params.RateLimitData) return Fail(400, errors::kCodeMissingBody, "RateLimitData is nil");
  logger_->Debug("SetInterfaceUploadRateLimitHandler request received");
  return SetOne(*settings_, *logger_, kUpload, params.IfaceID, *params.RateLimitData,
                "failed to set interface upload rate limit");
}

}  // namespace vusk::restapi::handlers
