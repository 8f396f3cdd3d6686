/*
 * Sorts the failures of automated uploads into those that switch the automation off, those to try
 * again later and those passed on unchanged, and builds the upload properties and the trigger
 * error that the runs share. The functions keep no state; disabling is left to the caller's
 * callback.
 */
#include "engine/automations/watched_run.h"

#include <fmt/format.h>

#include "engine/automations/download_run.h"

namespace vusk::automations::detail {

errors::ErrorPtr CreateFailure(const errors::ErrorPtr& err, logging::Logger& logger,
                               const std::function<void()>& disable, std::string_view refusedText) {
  // The error carries a backend code, not the bare HTTP status, so each status is converted before
  // comparing.
  const int64_t code = err->Code();
  if (code == errors::HTTPToBackendCode(400) || code == errors::HTTPToBackendCode(401) ||
      code == errors::HTTPToBackendCode(403)) {
    disable();
    return errors::New(fmt::format("{}: {}", refusedText, err), kCodeCreateRefused);
  }
  if (code == errors::HTTPToBackendCode(429)) {
    logger.Warning(err->Message());
    return ErrThrottle();
  }
  return err;
}

bool CustomExpiryRefused(const errors::ErrorPtr& err) {
  constexpr std::string_view kEnd = "custom expiry is disabled for this team";
  if (!err || err->Code() != errors::HTTPToBackendCode(403)) return false;
  const std::string& m = err->Message();
  // Only the end of the message must match, so text in front of it does no harm. The size check
  // keeps the subtraction from wrapping on shorter messages.
  return m.size() >= kEnd.size() && m.compare(m.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

transfer::PropertyMap AutomationProperties(const std::string& id, const std::string& name) {
  return {{"automation_id", TextValue(id)}, {"automation_name", TextValue(name)}};
}

errors::ErrorPtr NotTriggerOf(std::string_view want, const TriggerPtr& trigger) {
  return errors::New(fmt::format("trigger is not of type {}: {}", want,
                                 trigger ? trigger->TypeName() : std::string("<nil>")),
                     kCodeIncorrectTrigger);
}

}  // namespace vusk::automations::detail
