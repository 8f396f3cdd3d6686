/*
 * Keeps the live automations in one map under mu_ and drives them from load to stop. Load and the
 * creates put automations in and start the enabled ones; a delete takes one out of the store and
 * the map, then stops it. PeriodicallyRunAutomations goes through the map at each tick, polls the
 * enabled automations and runs the triggers that shouldRun lets through. Polls, runs and backend
 * checks happen off the lock, so a delete or Stop can get in and cancel the calls under way. What
 * differs by kind is picked at compile time from the rows in kinds.h.
 */
#include "engine/automations/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <concepts>
#include <tuple>
#include <type_traits>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/kinds.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/portal_upload.h"
#include "engine/automations/service.h"
#include "engine/automations/storage.h"
#include "engine/automations/stream.h"
#include "engine/automations/team_upload.h"
#include "pkg/base/text.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/events/hub.h"
#include "pkg/logging/logger.h"

namespace vusk::automations {

namespace {

// A run's step on the event stream: the package found, the run started, its result.
void TellRun(Automation& a, const std::string& triggerID, std::string_view state,
             const errors::ErrorPtr& err = nullptr) {
  // Both forms carry id, kind, trigger and state; only a failure adds the error's code and
  // message.
  const std::string id = a.ID();
  const std::string kind = a.TypeName();
  if (!err) {
    events::Hub::Process().Publish("automation",
                                   {{"id", id}, {"kind", kind}, {"trigger", triggerID}, {"state", state}});
    return;
  }
  events::Hub::Process().Publish("automation", {{"id", id},
                                                {"kind", kind},
                                                {"trigger", triggerID},
                                                {"state", state},
                                                {"code", err->Code()},
                                                {"message", err->Message()}});
}

const errors::ErrorPtr& ErrDuplicateID() {
  static const errors::ErrorPtr kErr = errors::New("duplicate automation id", kCodeDuplicateAutomation);
  return kErr;
}

// Whether a download kind has handled the trigger's package already: its result is stored.
template <class A>
errors::Result<bool> NotYetRun(A& a, const TriggerPtr& trigger, const Storage& store) {
  // True means that no result is stored and the trigger should run. A trigger of another class
  // than the kind's own answers false and is passed over.
  auto t = std::dynamic_pointer_cast<const typename A::RunTrigger>(trigger);
  if (!t) return false;
  auto [result, err] = (store.*A::kLoadRun)(a.ID(), t->ID());
  // Not found is the expected answer for a new package; any other store error goes up, so that an
  // unreadable history does not lead to a second run.
  if (err == errors::ErrDatabaseNotFound) return true;
  if (err) return {false, err};
  return false;
}

// The kinds that look their portal id up by their subdomain, once, after a load.
template <class A>
concept FillsPortalID = requires(A& a, const std::string& s) {
  { a.FillPortalID(s, s) } -> std::same_as<bool>;
};

// A loaded automation of such a kind that has no portal id yet.
bool LacksPortalID(Automation& a) {
  // Stays false for a kind without FillPortalID, whose branch is not even compiled.
  bool lacks = false;
  VisitKind(a, [&](auto, auto& typed) {
    if constexpr (FillsPortalID<std::remove_reference_t<decltype(typed)>>) lacks = typed.PortalID().empty();
  });
  return lacks;
}

}  // namespace

// The run context is a child of the caller's, so automations are started under one that ends with
// either the caller's or Stop.
Manager::Manager(ManagerParams p) : p_(std::move(p)) { std::tie(runCtx_, stop_) = base::WithCancel(p_.ctx); }

Manager::~Manager() { Stop(); }

ManagerPtr NewManager(ManagerParams p) { return std::make_shared<Manager>(std::move(p)); }

errors::ErrorPtr Manager::Load() {
  // The store is read before the lock is taken; the running check after it covers a Stop that came
  // during the read.
  auto [loaded, err] = p_.storage->LoadAllAutomations();
  if (err) return err;
  std::lock_guard lk(mu_);
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  for (const auto& a : loaded) {
    const std::string id = a->ID();
    if (automations_.count(id)) p_.logger->Warningf("duplicate automations with id {}", id);
    // Looked up later by the poll loop: at start the backend may be slow or away, and neither
    // the start nor the map may wait for it.
    if (LacksPortalID(*a)) {
      unresolvedPortalIDs_.insert(id);
    } else {
      // A repeated id replaces the automation in the map, so the set has to follow the later
      // record as well.
      unresolvedPortalIDs_.erase(id);
    }
    automations_[id] = a;
    if (a->Enabled()) startLocked(a);
  }
  return nullptr;
}

// Called by the poll loop for each automation, but does work only for an id that Load put in the
// set. The subdomain is read before the look-up and handed back to FillPortalID with the answer,
// and the result is saved only if that call accepts it.
void Manager::resolvePortalID(const base::Context& ctx, const AutomationPtr& a) {
  const std::string id = a->ID();
  {
    std::lock_guard lk(mu_);
    // Taken out before the look-up, so there is one attempt per load even when it fails.
    if (!unresolvedPortalIDs_.erase(id)) return;
  }
  VisitKind(*a, [&](auto, auto& typed) {
    if constexpr (FillsPortalID<std::remove_reference_t<decltype(typed)>>) {
      const std::string subdomain = typed.PortalSubdomain();
      // A failed look-up changes nothing; a new subdomain given by the user sets the id.
      auto [portalID, err] =
          errors::WithoutStatus(p_.backend.portals->GetPortalIDBySubdomain(ctx, subdomain));
      errors::Ignore(err, "an empty answer leaves the id unset");
      if (!typed.FillPortalID(subdomain, portalID)) return;
      {
        std::lock_guard lk(mu_);
        auto it = automations_.find(id);
        // Compares the pointer as well as the id, since the same id may by now name another
        // object, which must not be overwritten with this one's record.
        if (it == automations_.end() || it->second != a) return;  // deleted or replaced meanwhile
      }
      // The service's save, which refuses an automation whose delete has begun.
      if (auto saveErr = p_.service->SaveAutomation(typed)) {
        p_.logger->Warningf("failed to update PortalID: {}", saveErr);
      }
    }
  });
}

// The caller holds mu_. The task gets its own copies of the pointer and the context, so a delete
// that erases the map entry or a Stop that resets runCtx_ does not take them away from it.
void Manager::startLocked(const AutomationPtr& a) {
  if (!runningLocked()) return;
  // Refused only once closed, which Stop does after it has marked the manager stopped.
  (void)starts_.Go([a, ctx = runCtx_] { a->Start(ctx); });
}

// Success means that the id is known, not that the start took place: on a stopped manager
// startLocked does nothing. Enabled is not looked at here.
errors::ErrorPtr Manager::StartAutomation(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = automations_.find(id);
  if (it == automations_.end()) return ErrAutomationNotFound;
  startLocked(it->second);
  return nullptr;
}

void Manager::Stop() {
  base::CancelFunc calls;
  {
    std::lock_guard lk(mu_);
    // An empty stop_ marks an earlier Stop, so the destructor may call it again without effect.
    if (!stop_) return;
    stop_();
    stop_ = nullptr;
    runCtx_ = base::Context();
    // Copied rather than moved, because endCalls still has to release the same context when the
    // poll loop gets there.
    calls = callsCancel_;
  }
  // The poll or run under way ends its backend calls now instead of after their retries.
  if (calls) calls();
  starts_.Stop();
}

errors::ErrorPtr Manager::admitCreateLocked(const std::string& id) {
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  if (automations_.count(id)) return ErrDuplicateID();
  return nullptr;
}

// Admits the create, runs the slow check without the lock, then admits it again: during the check
// the manager may have stopped or another create may have taken the id. Only finishLocked, under
// the second lock, changes the map.
errors::Result<AutomationPtr> Manager::createAfterChecks(
    const std::string& id, const std::function<errors::ErrorPtr(const base::Context&)>& check,
    const std::function<errors::Result<AutomationPtr>()>& finishLocked) {
  base::Context ctx;
  {
    std::lock_guard lk(mu_);
    if (auto err = admitCreateLocked(id)) return err;
    ctx = runCtx_;
  }
  if (auto err = check(ctx)) return err;
  std::lock_guard lk(mu_);
  if (auto err = admitCreateLocked(id)) return err;
  return finishLocked();
}

errors::Result<AutomationPtr> Manager::addLocked(const AutomationPtr& a, const std::string& name,
                                                 const std::function<errors::ErrorPtr()>& save) {
  // Saved before it enters the map, so a failed save leaves nothing behind that could be polled.
  // The new error keeps the cause's code, so callers can still tell failures apart by it.
  if (auto err = save()) {
    return errors::New(fmt::format("failed to save automation {}: {}", name, err), err->Code());
  }
  automations_[a->ID()] = a;
  if (a->Enabled()) startLocked(a);
  return a;
}

// Defined in this file only, so each kind needs its explicit instantiation below before other
// files can link to it.
template <class Kind>
errors::Result<AutomationPtr> Manager::Create(typename Kind::Record r) {
  using Rules = typename Kind::Create;
  if constexpr (requires { &Rules::Check; }) {
    // Holds r by reference: what the check writes into the record, such as a portal id, is what
    // addNewLocked then compares and saves.
    auto check = [&](const base::Context& ctx) { return Rules::Check(p_.backend, ctx, r); };
    return createAfterChecks(r.id, check, [&] { return addNewLocked<Kind>(r); });
  } else {
    // Without a check there is no unlocked gap, so one look at the id is enough.
    std::lock_guard lk(mu_);
    if (automations_.count(r.id)) return ErrDuplicateID();
    return addNewLocked<Kind>(r);
  }
}

// The caller holds mu_ from the duplicate scan through the insert, so two creates cannot both find
// the unique field free.
template <class Kind>
errors::Result<AutomationPtr> Manager::addNewLocked(typename Kind::Record& r) {
  using Rules = typename Kind::Create;
  // Only the kinds that declare kUnique are scanned. Two portal downloads with different ids but
  // the same portalID collide here, while a portal upload for that portal fails the cast and does
  // not count.
  if constexpr (requires { Rules::kUnique; }) {
    const auto& unique = r.*Rules::kUnique;
    for (const auto& [id, other] : automations_) {
      auto* same = dynamic_cast<typename Kind::Automation*>(other.get());
      if (same && same->Record().*Rules::kUnique == unique) {
        return errors::New(Rules::kDuplicate + unique, kCodeDuplicateAutomation);
      }
    }
  }
  // Set before the automation is built from the record, and replaces any time the caller passed
  // in.
  r.creationTime = p_.clock->WallNow();
  // The empty type_identity argument serves only to choose the depsOf overload for the kind's
  // Deps.
  auto a = std::make_shared<typename Kind::Automation>(r, depsOf(std::type_identity<typename Kind::Deps>{}));
  return addLocked(a, r.name, [&] { return (p_.storage.get()->*Kind::kSave)(a->Record()); });
}

// The creates that callers in other files name.
template errors::Result<AutomationPtr> Manager::Create<PortalDownloadKind>(PortalDownloadAutomationRecord);
template errors::Result<AutomationPtr> Manager::Create<AllPortalsDownloadKind>(
    AllPortalsDownloadAutomationRecord);
template errors::Result<AutomationPtr> Manager::Create<PortalUploadKind>(PortalUploadAutomationRecord);
template errors::Result<AutomationPtr> Manager::Create<TeamUploadKind>(TeamUploadAutomationRecord);
template errors::Result<AutomationPtr> Manager::Create<PortalStreamKind>(PortalStreamAutomationRecord);
template errors::Result<AutomationPtr> Manager::Create<TeamStreamKind>(TeamStreamAutomationRecord);

// Store first, then map, then Stop on the automation itself. An error from any check or from the
// store returns before the map is touched, so the automation stays in use as it was.
errors::ErrorPtr Manager::deleteAutomation(
    const std::string& id, const std::function<bool(Automation&)>& isKind,
    const std::function<errors::ErrorPtr(const std::string&)>& storeDelete) {
  AutomationPtr removed;
  base::CancelFunc calls;
  {
    std::lock_guard lk(mu_);
    auto it = automations_.find(id);
    if (it == automations_.end()) return ErrAutomationNotFound;
    // Checked before the store call, so an id of another kind does not reach this kind's delete.
    if (!isKind(*it->second)) return ErrIncorrectAutomationType(it->second->TypeName());
    if (auto err = storeDelete(id)) return err;
    // Keeps the automation alive past the erase for the Stop below.
    removed = it->second;
    automations_.erase(it);
    unresolvedPortalIDs_.erase(id);
    // The calls under way may belong to another automation, which this delete must leave running.
    if (callsID_ == id) calls = callsCancel_;
  }
  // Off the lock: its poll or run under way ends its backend calls now, and Stop may wait for
  // the automation's own lock, which that poll may hold.
  if (calls) calls();
  removed->Stop();
  return nullptr;
}

template <class Kind>
errors::ErrorPtr Manager::Delete(const std::string& id) {
  return deleteAutomation(
      id, [](Automation& a) { return dynamic_cast<typename Kind::Automation*>(&a) != nullptr; },
      [&](const std::string& i) { return (p_.storage.get()->*Kind::kStoreDelete)(i); });
}

// The deletes that callers in other files name.
template errors::ErrorPtr Manager::Delete<PortalDownloadKind>(const std::string&);
template errors::ErrorPtr Manager::Delete<AllPortalsDownloadKind>(const std::string&);
template errors::ErrorPtr Manager::Delete<PortalUploadKind>(const std::string&);
template errors::ErrorPtr Manager::Delete<TeamUploadKind>(const std::string&);
template errors::ErrorPtr Manager::Delete<PortalStreamKind>(const std::string&);
template errors::ErrorPtr Manager::Delete<TeamStreamKind>(const std::string&);

DownloadAutomationDeps Manager::depsOf(std::type_identity<DownloadAutomationDeps>) const {
  return {.service = p_.service, .backend = p_.backend, .logger = p_.logger, .clock = p_.clock};
}

WatchedFolderDeps Manager::depsOf(std::type_identity<WatchedFolderDeps>) const {
  return {.service = p_.service,
          .backend = p_.backend,
          .watcher = p_.watcher,
          .logger = p_.logger,
          .stderrLogger = p_.stderrLogger,
          .clock = p_.clock};
}

// The answer shares ownership, so it stays usable after a delete, but it may then no longer be in
// the map.
errors::Result<AutomationPtr> Manager::GetAutomation(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = automations_.find(id);
  if (it == automations_.end()) return ErrAutomationNotFound;
  return it->second;
}

std::vector<AutomationPtr> Manager::GetAutomations() {
  std::lock_guard lk(mu_);
  std::vector<AutomationPtr> out;
  out.reserve(automations_.size());
  // The map's keys are the ids, so it already runs in byte order.
  for (const auto& [id, a] : automations_) out.push_back(a);
  return out;
}

void Manager::PeriodicallyRunAutomations(const base::Context& ctx, base::Duration interval) {
  // A step of zero or less would never carry next past now, and the catch-up loop below would not
  // end.
  if (interval <= base::Duration::zero()) {
    p_.logger->Warningf("automation poll interval {} is not positive, polling every {}",
                        base::FormatDuration(interval), base::FormatDuration(kDefaultPollInterval));
    interval = kDefaultPollInterval;
  }
  // Ticks stay on a fixed grid from here. With 10 s, if the cycle begun at 10 ends at 37, the
  // sleep until 20 is already over, next moves on to 40, and one cycle stands for the ticks at 20
  // and 30.
  auto next = p_.clock->Now() + interval;
  for (;;) {
    // The context is tested again after the sleep, so a cancel that arrives with the tick does not
    // begin another cycle.
    if (ctx.Done() || !p_.clock->SleepUntil(ctx, next) || ctx.Done()) return;
    // Ticks missed while the last cycle ran are dropped; the one just taken stands for them.
    const auto now = p_.clock->Now();
    while (next <= now) next += interval;
    runCycle(ctx);
  }
}

// Notes whose calls are under way, so that deleteAutomation can cancel them by id and Stop
// whatever the id. There is one slot, so each call must be paired with endCalls before the next
// automation's turn.
base::Context Manager::beginCalls(const base::Context& loopCtx, const std::string& id) {
  auto [ctx, cancel] = base::WithCancel(loopCtx);
  std::lock_guard lk(mu_);
  callsID_ = id;
  callsCancel_ = std::move(cancel);
  return ctx;
}

void Manager::endCalls() {
  base::CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    // Id and cancel are cleared in one locked step, so a later delete cannot match a finished
    // turn.
    callsID_.clear();
    cancel = std::move(callsCancel_);
    callsCancel_ = nullptr;
  }
  if (cancel) cancel();  // lets the context go from its parent
}

// The new error carries the cause's code with the fuller text. Without a stderr logger the report
// is dropped.
void Manager::report(const std::string& text, const errors::ErrorPtr& cause) {
  if (!p_.stderrLogger) return;
  errors::Ignore(p_.stderrLogger->LogError(errors::New(text, cause->Code())), "the line is in the log too");
}

void Manager::runCycle(const base::Context& ctx) {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(mu_);
    // Only ids are copied, and each is looked up again at its turn: one deleted during the cycle
    // is skipped with a warning, and one created during it waits for the next cycle.
    for (const auto& [id, a] : automations_) ids.push_back(id);
  }
  for (const auto& id : ids) {
    auto [a, getErr] = GetAutomation(id);
    if (getErr) {
      p_.logger->Warningf("failed to load automation for polling {}: {}", id, getErr);
      continue;
    }
    // No lock is held across the poll and the runs: they call the backend.
    const base::Context callsCtx = beginCalls(ctx, id);
    // The destructor ends the calls on each way out of the loop body, the continues included.
    struct CallsScope {
      Manager& m;
      ~CallsScope() { m.endCalls(); }
    } scope{*this};
    resolvePortalID(callsCtx, a);
    // Comes after the portal id look-up, so a disabled automation gets its id filled in as well.
    if (!a->Enabled()) continue;
    errors::Result<std::vector<TriggerPtr>> polled = a->Poll(callsCtx);
    // A throttled poll is passed over quietly; the automation is asked again in the next cycle.
    if (polled.err == ErrThrottle()) continue;
    const std::string name = a->Name();
    if (polled.err) {
      const std::string text = fmt::format("failed to poll automation {}: {}", name, polled.err);
      p_.logger->Warning(text);
      report(text, polled.err);
      continue;
    }
    for (const auto& trigger : polled.value) {
      auto [run, checkErr] = shouldRun(*a, trigger);
      if (checkErr) {
        const std::string text =
            fmt::format("failed to query trigger history for automation {}: {}", name, checkErr);
        p_.logger->Warning(text);
        report(text, checkErr);
        // Gives up this trigger only; the others of the same poll are still tried.
        continue;
      }
      if (!run) continue;
      const std::string triggerID = trigger->ID();
      TellRun(*a, triggerID, "found");
      p_.logger->Infof("running automation {} for trigger {}", name, triggerID);
      TellRun(*a, triggerID, "started");
      errors::Result<ResultPtr> result = a->Run(callsCtx, trigger, *p_.storage);
      // A throttled run sends no result after its "started" and logs no failure.
      if (result.err != ErrThrottle())
        TellRun(*a, triggerID, result.err ? "failed" : "succeeded", result.err);
      if (!result.err) {
        p_.logger->Infof("automation {} succeeded for trigger {}", name, triggerID);
      } else if (result.err != ErrThrottle()) {
        p_.logger->Warningf("automation {} run err for trigger {}: {}", name, triggerID, result.err);
        report(fmt::format("failed to run automation {} for trigger {}: {}", name, triggerID, result.err),
               result.err);
      }
    }
  }
}

errors::Result<bool> Manager::shouldRun(Automation& a, const TriggerPtr& trigger) {
  // The upload and stream kinds keep their own record of what they have done.
  errors::Result<bool> run = true;
  // Only classes with a kLoadRun member ask the store; for the others the answer stays true and
  // each polled trigger is run.
  VisitKind(a, [&](auto, auto& typed) {
    using A = std::remove_reference_t<decltype(typed)>;
    if constexpr (requires { A::kLoadRun; }) run = NotYetRun(typed, trigger, *p_.storage);
  });
  return run;
}

}  // namespace vusk::automations
