#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "pkg/automations/automation.h"
#include "pkg/automations/download_run.h"
#include "pkg/base/time_source.h"
#include "pkg/logging/logger.h"

namespace vusk::automations {

class AutomationService;

// What a download automation is built with besides its stored fields.
struct DownloadAutomationDeps {
  AutomationService* service = nullptr;  // not owned; outlives the automation
  logging::LoggerPtr logger{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // listing throttle and back-offs
};

// The fields and accessors the two download kinds share. Rec is the kind's stored record. Every
// accessor takes the automation's lock for its own read or write; the lock is not re-entrant.
template <class Rec>
class DownloadAutomationBase : public Automation {
 public:
  bool Enabled() override { return Get(&Rec::enabled); }
  std::string ID() override { return Get(&Rec::id); }
  base::Time LastPoll() override {
    std::lock_guard lk(mu_);
    return lastPoll_;
  }
  std::string Name() override { return Get(&Rec::name); }
  // No background work.
  void Start(const base::Context&) override {}
  void Stop() override {}

  void SetName(std::string v) { Set(&Rec::name, std::move(v)); }
  bool CreatePackageFolder() { return Get(&Rec::createPackageFolder); }
  void SetCreatePackageFolder(bool v) { Set(&Rec::createPackageFolder, v); }
  void SetEnabled(bool v) { Set(&Rec::enabled, v); }
  base::Time CreationTime() { return Get(&Rec::creationTime); }
  std::string Destination() { return Get(&Rec::destination); }
  void SetDestination(std::string v) { Set(&Rec::destination, std::move(v)); }
  base::Time EffectiveTime() { return Get(&Rec::effectiveTime); }
  void SetEffectiveTime(base::Time v) { Set(&Rec::effectiveTime, v); }
  int32_t DownloadPriority() { return Get(&Rec::priority); }
  void SetDownloadPriority(int32_t v) { Set(&Rec::priority, v); }

  // The stored fields as one copy.
  Rec Record() {
    std::lock_guard lk(mu_);
    return f_;
  }

 protected:
  DownloadAutomationBase(const Rec& fields, DownloadAutomationDeps deps)
      : f_(fields), lastPoll_(base::Time::Now()), throttle_(deps.clock), deps_(std::move(deps)) {}

  template <class T>
  T Get(T Rec::*field) {
    std::lock_guard lk(mu_);
    return f_.*field;
  }
  template <class T, class V>
  void Set(T Rec::*field, V&& v) {
    std::lock_guard lk(mu_);
    f_.*field = std::forward<V>(v);
  }
  void MarkPoll() {
    std::lock_guard lk(mu_);
    lastPoll_ = base::Time::Now();
  }

  std::mutex mu_;  // guards f_ and lastPoll_
  Rec f_;
  base::Time lastPoll_;
  detail::DownloadThrottle throttle_;  // own lock; the back-off map is touched by Run only
  DownloadAutomationDeps deps_;
};

}  // namespace vusk::automations
