#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/automations/automation.h"
#include "engine/automations/backend.h"
#include "engine/filewatcher/watcher.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/base/context.h"
#include "pkg/base/task_group.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"

namespace vusk::logging {
class Logger;
}
namespace vusk::errors {
class StderrLogger;
}

namespace vusk::automations {

class AutomationService;
class Storage;
struct DownloadAutomationDeps;
struct WatchedFolderDeps;

// The poll interval used when the one given cannot drive a ticker (zero or less).
inline constexpr base::Duration kDefaultPollInterval = std::chrono::seconds(10);

struct ManagerParams {
  base::Context ctx{};                   // the run context of every Start is a child of it
  AutomationService* service = nullptr;  // not owned; outlives the manager
  Backend backend{};
  filewatcher::WatcherPtr watcher{};  // handed to the watched-folder kinds
  std::shared_ptr<Storage> storage{};
  std::shared_ptr<logging::Logger> logger{};
  std::shared_ptr<const errors::StderrLogger> stderrLogger{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // the poll loop's ticks and the kinds' throttles
};

// Owns every automation of the agent: loads them at start, creates and deletes them, starts
// their background tasks and runs the poll loop. The poll loop polls and runs automations one at
// a time on its own task. The manager lock guards the map only: no backend call (a Poll, a Run,
// a create's checks, a portal-id look-up) is made under it, so look-ups answer while the backend
// is slow. Lock order: the manager lock, then an automation's own lock.
class Manager {
 public:
  explicit Manager(ManagerParams p);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Loads every stored automation and starts the enabled ones. A portal download automation
  // without a portal id has it looked up by the poll loop's first cycle that reaches it.
  errors::ErrorPtr Load();
  // Starts the automation's background task, enabled or not.
  errors::ErrorPtr StartAutomation(const std::string& id);
  // Cancels the run context of every background task and waits for them. The map stays.
  void Stop();

  // Creates an automation of the row Kind of the kinds table (kinds.h) from its record, less its
  // creation time. The row's create rules say what it checks: the running manager and the id,
  // then the backend checks off the lock, then under it the id again and the kind's unique field.
  // It is stored, added and, when enabled, started. A kind without backend checks is made at once
  // under the lock, without the running check, and so also after Stop (not started then).
  template <class Kind>
  errors::Result<AutomationPtr> Create(typename Kind::Record r);
  // Deletes an automation of the row Kind: another kind's id is refused.
  template <class Kind>
  errors::ErrorPtr Delete(const std::string& id);

  // The automation object itself, not a copy.
  errors::Result<AutomationPtr> GetAutomation(const std::string& id);
  // Every automation, by id in byte order.
  std::vector<AutomationPtr> GetAutomations();

  // The poll loop: one cycle per interval, the first one interval after the call; ticks that
  // fall due during a long cycle are dropped but one. Returns when ctx ends.
  void PeriodicallyRunAutomations(const base::Context& ctx, base::Duration interval);

 private:
  friend struct ManagerTestPeer;  // puts test kinds in the map

  // Whether the manager is still running; the caller holds mu_.
  bool runningLocked() const { return stop_ != nullptr; }
  // The checks every create makes first, and again after its backend checks; the caller holds mu_.
  errors::ErrorPtr admitCreateLocked(const std::string& id);
  // Runs a create's backend checks off the lock with the run context, then admits the create
  // again under the lock (the map may have changed meanwhile) and finishes it there.
  errors::Result<AutomationPtr> createAfterChecks(
      const std::string& id, const std::function<errors::ErrorPtr(const base::Context&)>& check,
      const std::function<errors::Result<AutomationPtr>()>& finishLocked);
  // The context of one automation's poll and runs in a cycle: a delete of it or Stop ends it.
  base::Context beginCalls(const base::Context& loopCtx, const std::string& id);
  void endCalls();
  // Looks the portal of a loaded portal download automation up, once, off every lock.
  void resolvePortalID(const base::Context& ctx, const AutomationPtr& a);
  void startLocked(const AutomationPtr& a);
  // Saves and registers a new automation (and starts it when enabled); the caller holds mu_.
  errors::Result<AutomationPtr> addLocked(const AutomationPtr& a, const std::string& name,
                                          const std::function<errors::ErrorPtr()>& save);
  // Builds, saves and registers a create's record unless another automation of the kind has
  // its unique field; the caller holds mu_.
  template <class Kind>
  errors::Result<AutomationPtr> addNewLocked(typename Kind::Record& r);
  DownloadAutomationDeps depsOf(std::type_identity<DownloadAutomationDeps>) const;
  WatchedFolderDeps depsOf(std::type_identity<WatchedFolderDeps>) const;
  errors::ErrorPtr deleteAutomation(const std::string& id, const std::function<bool(Automation&)>& isKind,
                                    const std::function<errors::ErrorPtr(const std::string&)>& storeDelete);
  void runCycle(const base::Context& ctx);
  errors::Result<bool> shouldRun(Automation& a, const TriggerPtr& trigger);
  void report(const std::string& text, const errors::ErrorPtr& cause);

  base::CheckedMutex mu_{"automation manager lock"};
  base::Context runCtx_;
  base::CancelFunc stop_;
  // The automation whose poll or run is under way and what ends its context.
  std::string callsID_;
  base::CancelFunc callsCancel_;
  // Loaded portal download automations whose portal id is still to be looked up.
  std::set<std::string> unresolvedPortalIDs_;
  std::map<std::string, AutomationPtr> automations_;
  ManagerParams p_;
  base::TaskGroup starts_;  // the automations' background tasks; Stop joins them
};

using ManagerPtr = std::shared_ptr<Manager>;

ManagerPtr NewManager(ManagerParams p);

}  // namespace vusk::automations
