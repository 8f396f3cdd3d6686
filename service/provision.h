#pragma once

// The pieces of provisioning from the YAML file that are decided without the service: the
// schedule conversion and the matching of the file's automations with stored ones.

#include <optional>
#include <vector>

#include "engine/automations/automation.h"
#include "pkg/errors/codes.h"
#include "pkg/models/uploads.h"
#include "pkg/settings/rate_limit.h"
#include "pkg/yml/config.h"

namespace vusk::service {

using errors::kCodeInvalidProvisioning;

// The days the file gives, copied; every other day absent. No schedule: all seven absent.
settings::RateLimitSchedule convertScheduleFromYamlToSettings(const yml::RateLimitSchedule* schedule);

// The file's effective time, when it can be read and names an instant in UTC with "Z": only
// such a time can match a stored automation.
bool effectiveTimeMatches(const std::string& text, const base::Time& stored);

// The file's tag: its id alone when it has one, else its name alone, else none.
std::optional<models::TagPartial> tagOf(const std::optional<yml::TagPartial>& tag);

// Some entry of the file's list of the automation's own kind matches it; false for none.
bool automationInConfig(const automations::AutomationPtr& a, const yml::Config& cfg);

}  // namespace vusk::service
