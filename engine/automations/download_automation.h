#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "engine/automations/automation.h"
#include "engine/automations/backend.h"
#include "engine/automations/download_run.h"
#include "engine/automations/record_automation.h"
#include "pkg/base/time_source.h"
#include "pkg/logging/logger.h"

namespace vusk::automations {

class AutomationService;

// What a download automation is built with besides its stored fields.
struct DownloadAutomationDeps {
  AutomationService* service = nullptr;  // not owned; outlives the automation
  Backend backend{};
  logging::LoggerPtr logger{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // listing throttle and back-offs
};

// The fields and accessors the two download kinds share. Rec is the kind's stored record. Every
// accessor takes the automation's lock for its own read or write; the lock is not re-entrant.
template <class Rec>
class DownloadAutomationBase : public RecordAutomation<Rec> {
 public:
  // No background work.
  void Start(const base::Context&) override {}
  void Stop() override {}

  bool CreatePackageFolder() { return Get(&Rec::createPackageFolder); }
  void SetCreatePackageFolder(bool v) { Set(&Rec::createPackageFolder, v); }
  std::string Destination() { return Get(&Rec::destination); }
  void SetDestination(std::string v) { Set(&Rec::destination, std::move(v)); }
  base::Time EffectiveTime() { return Get(&Rec::effectiveTime); }
  void SetEffectiveTime(base::Time v) { Set(&Rec::effectiveTime, v); }
  int32_t DownloadPriority() { return Get(&Rec::priority); }
  void SetDownloadPriority(int32_t v) { Set(&Rec::priority, v); }

 protected:
  DownloadAutomationBase(const Rec& fields, DownloadAutomationDeps deps)
      : RecordAutomation<Rec>(fields, deps.clock), throttle_(deps.clock), deps_(std::move(deps)) {}

  using RecordAutomation<Rec>::Get;
  using RecordAutomation<Rec>::Set;
  using RecordAutomation<Rec>::mu_;
  using RecordAutomation<Rec>::f_;
  using RecordAutomation<Rec>::lastPoll_;

  void MarkPoll() {
    std::lock_guard lk(mu_);
    lastPoll_ = deps_.clock->WallNow();
  }

  detail::DownloadThrottle throttle_;  // own lock; the back-off map is touched by Run only
  DownloadAutomationDeps deps_;
};

}  // namespace vusk::automations
