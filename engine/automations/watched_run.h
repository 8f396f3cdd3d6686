#pragma once

// What the runs of the upload and stream kinds share: the answer to a refused package, the
// properties of the uploads they create and the refusal of a trigger of another kind.

#include <functional>
#include <string>
#include <string_view>

#include "engine/automations/automation.h"
#include "engine/transfer/transfer.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::automations::detail {

using errors::kCodeCreateRefused;

// A failed package creation: refused with 400, 401 or 403, the automation disables itself
// (disable() also stops and saves it) and the run fails with "<refusedText>: <cause>" and
// 0x40041; 429 is logged and tried again later (ErrThrottle); anything else is returned as it is.
errors::ErrorPtr CreateFailure(const errors::ErrorPtr& err, logging::Logger& logger,
                               const std::function<void()>& disable, std::string_view refusedText);

// The backend refused the package's expiry because the team allows no custom expiry.
bool CustomExpiryRefused(const errors::ErrorPtr& err);

// "automation_id" and "automation_name" of every upload an automation creates.
transfer::PropertyMap AutomationProperties(const std::string& id, const std::string& name);

// "trigger is not of type <want>: <type of the trigger>" (0x4003D).
errors::ErrorPtr NotTriggerOf(std::string_view want, const TriggerPtr& trigger);

}  // namespace vusk::automations::detail
