#pragma once

// The automations' operations: the stored automations of every kind and the manager that runs
// them, and the provisioning file that makes them (and the sign-in and settings) agree with it.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/checked_mutex.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "service/components.h"

namespace vusk::automations {
class Automation;
using AutomationPtr = std::shared_ptr<Automation>;
}  // namespace vusk::automations
namespace vusk::yml {
struct Config;
}

namespace vusk::service {

class AccountFacade;
class SettingsFacade;

class AutomationsFacade : private AutomationsComponents {
 public:
  // settings: what the provisioning file sets besides the automations.
  AutomationsFacade(const AutomationsComponents& components, AccountFacade& account,
                    SettingsFacade& settings);
  AutomationsFacade(const AutomationsFacade&) = delete;
  AutomationsFacade& operator=(const AutomationsFacade&) = delete;

  // The agent's context, in which calls made without a request run.
  const base::Context& Context() const { return ctx_; }
  const logging::LoggerPtr& Logger() const { return logger_; }
  base::Duration AutomationPollInterval() const { return automationPollInterval_; }

  // ---- Automations (automations.cpp) ---------------------------------------------------------
  // Reads every stored automation and starts the enabled ones; once, after the session is in place.
  errors::ErrorPtr LoadAutomations();
  // Runs the automation manager's poll loop until ctx ends.
  void PeriodicallyRunAutomations(const base::Context& ctx, base::Duration interval);
  errors::Result<automations::AutomationPtr> GetAutomation(const std::string& id);
  // Every automation, by id in byte order.
  std::vector<automations::AutomationPtr> GetAutomations();
  // Starts the automation's background task, enabled or not.
  errors::ErrorPtr StartAutomation(const std::string& id);
  // The create, the delete and the save of one kind, a row of automations::Kinds
  // (engine/automations/kinds.h, which the caller includes). The create and the delete are the
  // manager's: the record's id is the caller's, its creation time (and a portal kind's portal id)
  // the manager's. The save stores the automation's row unless a delete has begun for it: a save
  // that comes after the delete would bring the automation back ("automation not found").
  template <class Kind>
  errors::Result<automations::AutomationPtr> Create(typename Kind::Record r) {
    return (automationManager_.get()->*Kind::kCreate)(std::move(r));
  }
  template <class Kind>
  errors::ErrorPtr Delete(const std::string& id) {
    return deleteAutomation(id, [&] { return (automationManager_.get()->*Kind::kDelete)(id); });
  }
  template <class Kind>
  errors::ErrorPtr Save(typename Kind::Automation& a) {
    return saveUnlessDeleted(a.ID(), [&] { return (automationStorage_.get()->*Kind::kSave)(a.Record()); });
  }
  // Held by whoever checks the automations for a conflict and then creates or moves one, so
  // that two such changes cannot both pass the check. Never taken by the service itself, nor
  // while the manager's lock is held.
  std::unique_lock<std::mutex> LockAutomationChanges() { return std::unique_lock(automationChangesLock_); }

  // ---- Provisioning from the YAML file (provision.cpp) -------------------------------------------
  // Signs in, sets the limits and modes, and makes the automations agree with the file. A failure
  // first takes back what it changed that can be taken back: the sign-in (the session and the
  // stored row as they were), the rate limits, and the automations it created.
  errors::ErrorPtr Provision(const base::Context& ctx, const yml::Config& cfg);

 private:
  // The store write of one automation while no delete of it has begun (automations.cpp).
  errors::ErrorPtr saveUnlessDeleted(const std::string& id, const std::function<errors::ErrorPtr()>& save);
  // Marks the id deleted, then deletes; a refused delete takes the mark back.
  errors::ErrorPtr deleteAutomation(const std::string& id, const std::function<errors::ErrorPtr()>& remove);

  AccountFacade& account_;
  SettingsFacade& settings_;

  std::mutex automationChangesLock_;
  // The ids whose delete has begun; a leaf lock, taken under the manager's lock by the
  // automations' own saves.
  base::CheckedMutex deletedAutomationsLock_{"deleted automations lock"};
  std::set<std::string> deletedAutomations_;
};

}  // namespace vusk::service
