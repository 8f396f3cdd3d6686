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

namespace vusk::automations {
class PortalDownloadAutomation;
class AllPortalsDownloadAutomation;
class PortalUploadAutomation;
class TeamUploadAutomation;
class PortalStreamAutomation;
class TeamStreamAutomation;
}  // namespace vusk::automations

namespace vusk::service {

using errors::kCodeInvalidProvisioning;

// The days the file gives, copied; every other day absent. No schedule: all seven absent.
settings::RateLimitSchedule convertScheduleFromYamlToSettings(const yml::RateLimitSchedule* schedule);

// The file's effective time, when it can be read and names an instant in UTC with "Z": only
// such a time can match a stored automation.
bool effectiveTimeMatches(const std::string& text, const base::Time& stored);

// Whether an entry of the file describes the stored automation: every key that takes part in
// matching agrees (priorities, and the team kinds' teamspace, storage flag and tag, do not).
bool cfgMatchesPortalDownloadAutomation(const yml::PortalDownloadAutomation& cfg,
                                        automations::PortalDownloadAutomation& a);
bool cfgMatchesAllPortalsDownloadAutomation(const yml::AllPortalsDownloadAutomation& cfg,
                                            automations::AllPortalsDownloadAutomation& a);
bool cfgMatchesPortalUploadAutomation(const yml::PortalUploadAutomation& cfg,
                                      automations::PortalUploadAutomation& a);
bool cfgMatchesTeamUploadAutomation(const yml::TeamUploadAutomation& cfg,
                                    automations::TeamUploadAutomation& a);
bool cfgMatchesPortalStreamAutomation(const yml::PortalStreamAutomation& cfg,
                                      automations::PortalStreamAutomation& a);
bool cfgMatchesTeamStreamAutomation(const yml::TeamStreamAutomation& cfg,
                                    automations::TeamStreamAutomation& a);

// Some automation of the list is of the entry's kind and matches it.
bool portalDownloadAutomationExists(const yml::PortalDownloadAutomation& cfg,
                                    const std::vector<automations::AutomationPtr>& automations);
bool allPortalsDownloadAutomationExists(const yml::AllPortalsDownloadAutomation& cfg,
                                        const std::vector<automations::AutomationPtr>& automations);
bool portalUploadAutomationExists(const yml::PortalUploadAutomation& cfg,
                                  const std::vector<automations::AutomationPtr>& automations);
bool teamUploadAutomationExists(const yml::TeamUploadAutomation& cfg,
                                const std::vector<automations::AutomationPtr>& automations);
bool portalStreamAutomationExists(const yml::PortalStreamAutomation& cfg,
                                  const std::vector<automations::AutomationPtr>& automations);
bool teamStreamAutomationExists(const yml::TeamStreamAutomation& cfg,
                                const std::vector<automations::AutomationPtr>& automations);

// The file's tag: its id alone when it has one, else its name alone, else none.
std::optional<models::TagPartial> tagOf(const std::optional<yml::TagPartial>& tag);

// Some entry of the file's list of the automation's own kind matches it; false for none.
bool automationInConfig(const automations::AutomationPtr& a, const yml::Config& cfg);

}  // namespace vusk::service
