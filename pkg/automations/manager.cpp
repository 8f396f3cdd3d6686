/*
 * Holds the automations in a map by id, creates, loads and deletes them, and polls them in cycles.
 * A new automation is checked against the map and, for most kinds, the service, then saved, put in
 * the map and, if enabled, started on a thread of its own. A cycle polls each enabled automation
 * for triggers, asks shouldRun about each trigger, and runs those that pass. The map and the calls
 * to Poll and Run are guarded by mu_; the count of running start threads has a lock of its own,
 * which Stop waits on.
 */
#include "pkg/automations/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "pkg/automations/all_portals_download.h"
#include "pkg/automations/portal_download.h"
#include "pkg/automations/portal_upload.h"
#include "pkg/automations/stream.h"
#include "pkg/automations/team_upload.h"
#include "pkg/automations/service.h"
#include "pkg/automations/storage.h"
#include "pkg/base/text.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"

namespace vusk::automations {

namespace {

// Shares its code with the refusals for a portal or team that is already covered; only the message
// tells them apart.
const errors::ErrorPtr ErrDuplicateID = errors::New("duplicate automation id", kCodeDuplicateAutomation);

// Whether a download kind has handled the trigger's package already: its result is stored.
template <class TriggerT, class Load>
errors::Result<bool> NotYetRun(Automation& a, const TriggerPtr& trigger, Load load) {
  // A trigger of another type counts as not to be run, without an error.
  auto t = std::dynamic_pointer_cast<const TriggerT>(trigger);
  if (!t) return false;
  auto [result, err] = load(a.ID(), t->ID());
  // Only a missing result gives true. For automation "a1" and trigger "p1", a stored result gives
  // false, no entry gives true, and another storage failure goes back as an error, so the caller
  // skips the trigger rather than risk a repeat.
  if (err == errors::ErrDatabaseNotFound) return true;
  if (err) return {false, err};
  return false;
}

}  // namespace

Manager::Manager(ManagerParams p) : p_(std::move(p)) {
  std::tie(runCtx_, stop_) = base::WithCancel(p_.ctx);
}

Manager::~Manager() { Stop(); }

ManagerPtr NewManager(ManagerParams p) { return std::make_shared<Manager>(std::move(p)); }

errors::ErrorPtr Manager::Load() {
  // Storage is read before mu_ is taken; the rest of the load, portal look-ups included, runs
  // under it.
  auto [loaded, err] = p_.storage->LoadAllAutomations();
  if (err) return err;
  std::lock_guard lk(mu_);
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  for (const auto& a : loaded) {
    const std::string id = a->ID();
    if (automations_.count(id)) p_.logger->Warningf("duplicate automations with id {}", id);
    if (auto pd = std::dynamic_pointer_cast<PortalDownloadAutomation>(a); pd && pd->PortalID().empty()) {
      // A failed look-up changes nothing; the automation keeps asking at each poll.
      errors::ErrorPtr ignored = pd->SetPortalSubdomain(runCtx_, pd->PortalSubdomain());
      (void)ignored;
      // Asked again because the look-up may have failed. Only an id that was really found is
      // written back, and if that write fails the automation still uses the id held in memory.
      if (!pd->PortalID().empty()) {
        if (auto saveErr = p_.storage->SavePortalDownloadAutomation(*pd)) {
          p_.logger->Warningf("failed to update PortalID: {}", saveErr);
        }
      }
    }
    automations_[id] = a;
    // Disabled automations stay in the map, where they can be found and deleted, but get no start
    // thread.
    if (a->Enabled()) startLocked(a);
  }
  return nullptr;
}

// Runs the automation's Start on a detached thread; the caller holds mu_. The thread owns copies
// of the automation pointer, the context and the drain, so it never touches the manager itself.
void Manager::startLocked(const AutomationPtr& a) {
  if (!runningLocked()) return;
  {
    std::lock_guard lk(drain_->mu);
    // Counted before the thread exists; counting inside it would let Stop see zero while a start
    // is still on its way.
    ++drain_->running;
  }
  std::thread([a, ctx = runCtx_, drain = drain_] {
    a->Start(ctx);
    std::lock_guard lk(drain->mu);
    --drain->running;
    drain->cv.notify_all();
  }).detach();
}

errors::ErrorPtr Manager::StartAutomation(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = automations_.find(id);
  if (it == automations_.end()) return ErrAutomationNotFound;
  // Starts the automation whatever its Enabled flag says; the other callers of startLocked test
  // the flag first.
  startLocked(it->second);
  return nullptr;
}

// Ends the context shared by the start threads and waits for them to return. A later call, such as
// the destructor's after an explicit Stop, finds stop_ empty and returns at once.
void Manager::Stop() {
  {
    std::lock_guard lk(mu_);
    if (!stop_) return;
    stop_();
    stop_ = nullptr;
    runCtx_ = base::Context();
  }
  // The wait happens after mu_ is released, so other calls are not held up by it. It ends only
  // when every started Start has returned, so a Start must come back once its context ends.
  std::unique_lock lk(drain_->mu);
  drain_->cv.wait(lk, [&] { return drain_->running == 0; });
}

// Last step of every create method, with mu_ held by the caller. Saving comes first: if it fails,
// the map is unchanged and nothing is started, and the error keeps the storage's code under a
// message that names the automation.
errors::Result<AutomationPtr> Manager::addLocked(const AutomationPtr& a, const std::string& name,
                                                 const std::function<errors::ErrorPtr()>& save) {
  if (auto err = save()) {
    return errors::New(fmt::format("failed to save automation {}: {}", name, err), err->Code());
  }
  automations_[a->ID()] = a;
  if (a->Enabled()) startLocked(a);
  return a;
}

errors::Result<AutomationPtr> Manager::CreatePortalDownloadAutomation(
    const CreatePortalDownloadAutomationArgs& args) {
  // Held from the duplicate checks to the insert, service call included, so two calls for one
  // portal cannot both pass the check.
  std::lock_guard lk(mu_);
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  if (automations_.count(args.id)) return ErrDuplicateID;
  auto [portalID, status, err] = p_.service->GetPortalIDBySubdomain(runCtx_, args.subdomain);
  (void)status;
  if (err) return err;
  for (const auto& [id, other] : automations_) {
    auto pd = std::dynamic_pointer_cast<PortalDownloadAutomation>(other);
    // Compares the resolved id, not the subdomain, so two subdomains that lead to one portal count
    // as duplicates.
    if (pd && pd->PortalID() == portalID) {
      return errors::New(fmt::format("Duplicate portal download automation for portal {}", portalID),
                         kCodeDuplicateAutomation);
    }
  }
  const base::Time now = base::Time::Now();
  auto a = std::make_shared<PortalDownloadAutomation>(
      PortalDownloadAutomationRecord{.id = args.id,
                                     .name = args.name,
                                     .portalSubdomain = args.subdomain,
                                     .portalID = portalID,
                                     .destination = args.destination,
                                     .effectiveTime = args.effectiveTime,
                                     .createPackageFolder = args.createPackageFolder,
                                     .enabled = args.enabled,
                                     .priority = args.downloadPriority,
                                     .creationTime = now},
      DownloadAutomationDeps{.service = p_.service, .logger = p_.logger, .clock = p_.clock});
  return addLocked(a, args.name, [&] { return p_.storage->SavePortalDownloadAutomation(*a); });
}

errors::Result<AutomationPtr> Manager::CreateAllPortalsDownloadAutomation(
    const CreateAllPortalsDownloadAutomationArgs& args) {
  std::lock_guard lk(mu_);
  if (automations_.count(args.id)) return ErrDuplicateID;
  for (const auto& [id, other] : automations_) {
    auto ap = std::dynamic_pointer_cast<AllPortalsDownloadAutomation>(other);
    // One such automation per team: a second for the same teamID is refused even under a new id.
    if (ap && ap->TeamID() == args.teamID) {
      return errors::New(fmt::format("Duplicate all portals download automation for teamID {}", args.teamID),
                         kCodeDuplicateAutomation);
    }
  }
  const base::Time now = base::Time::Now();
  auto a = std::make_shared<AllPortalsDownloadAutomation>(
      AllPortalsDownloadAutomationRecord{.id = args.id,
                                         .name = args.name,
                                         .teamID = args.teamID,
                                         .destination = args.destination,
                                         .effectiveTime = args.effectiveTime,
                                         .createPackageFolder = args.createPackageFolder,
                                         .createPortalSubfolder = args.createPortalSubfolder,
                                         .enabled = args.enabled,
                                         .priority = args.downloadPriority,
                                         .creationTime = now},
      DownloadAutomationDeps{.service = p_.service, .logger = p_.logger, .clock = p_.clock});
  return addLocked(a, args.name, [&] { return p_.storage->SaveAllPortalsDownloadAutomation(*a); });
}

// Common path of all deletes. The kind is checked before storage is touched, so an id passed to
// the wrong delete method changes nothing. The stored record goes first: if that fails, the
// automation stays in the map and is not stopped, and the delete can be tried again.
errors::ErrorPtr Manager::deleteAutomation(const std::string& id, const std::function<bool(Automation&)>& isKind,
                                           const std::function<errors::ErrorPtr(const std::string&)>& storeDelete) {
  std::lock_guard lk(mu_);
  auto it = automations_.find(id);
  if (it == automations_.end()) return ErrAutomationNotFound;
  if (!isKind(*it->second)) return ErrIncorrectAutomationType(it->second->TypeName());
  if (auto err = storeDelete(id)) return err;
  it->second->Stop();
  automations_.erase(it);
  return nullptr;
}

template <class A>
errors::ErrorPtr Manager::deleteKind(const std::string& id,
                                     errors::ErrorPtr (Storage::*storeDelete)(const std::string&) const) {
  // Binds the two things that differ between kinds: the class the automation must have and the
  // Storage method that removes its record.
  return deleteAutomation(
      id, [](Automation& a) { return dynamic_cast<A*>(&a) != nullptr; },
      [&](const std::string& i) { return (p_.storage.get()->*storeDelete)(i); });
}

// This and the delete methods after it only pair a class with its Storage method. The Storage
// methods share one signature, so a mismatched pair would still compile.
errors::ErrorPtr Manager::DeletePortalDownloadAutomation(const std::string& id) {
  return deleteKind<PortalDownloadAutomation>(id, &Storage::DeletePortalDownloadAutomation);
}

errors::ErrorPtr Manager::DeleteAllPortalsDownloadAutomation(const std::string& id) {
  return deleteKind<AllPortalsDownloadAutomation>(id, &Storage::DeleteAllPortalsDownloadAutomation);
}

errors::ErrorPtr Manager::DeletePortalUploadAutomation(const std::string& id) {
  return deleteKind<PortalUploadAutomation>(id, &Storage::DeletePortalUploadAutomation);
}

errors::ErrorPtr Manager::DeleteTeamUploadAutomation(const std::string& id) {
  return deleteKind<TeamUploadAutomation>(id, &Storage::DeleteTeamUploadAutomation);
}

errors::ErrorPtr Manager::DeletePortalStreamAutomation(const std::string& id) {
  return deleteKind<PortalStreamAutomation>(id, &Storage::DeletePortalStreamAutomation);
}

errors::ErrorPtr Manager::DeleteTeamStreamAutomation(const std::string& id) {
  return deleteKind<TeamStreamAutomation>(id, &Storage::DeleteTeamStreamAutomation);
}

// Used by the upload and stream kinds. Unlike the download kinds, they are also given the stderr
// logger.
WatchedFolderDeps Manager::watchedDeps() const {
  return {.service = p_.service, .logger = p_.logger, .stderrLogger = p_.stderrLogger, .clock = p_.clock};
}

// Resolves a subdomain to the portal's id for the upload and stream kinds, refusing portals with
// required forms. kindText goes into the message: "upload" gives "not supported by upload
// automations."
errors::Result<std::string> Manager::checkPortalLocked(const std::string& subdomain, const std::string& password,
                                                       const char* kindText) {
  auto [portal, status, err] = p_.service->GetPortalInfoBySubdomain(runCtx_, subdomain, password);
  (void)status;
  if (err) return err;
  if (portal.FormDataRequired) {
    return errors::New(
        fmt::format("Specified portal has required metadata forms, which is not supported by {} automations.", kindText),
        kCodePortalFormRequired);
  }
  // Comes after the form check, so a portal with required forms is refused for that reason
  // whatever this password check would say.
  if (auto pwErr = p_.service->ValidatePortalPassword(runCtx_, portal.ID, password)) return pwErr;
  return portal.ID;
}

errors::Result<AutomationPtr> Manager::CreatePortalUploadAutomation(CreatePortalUploadAutomationArgs args) {
  std::lock_guard lk(mu_);
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  if (automations_.count(args.id)) return ErrDuplicateID;
  auto [portalID, err] = checkPortalLocked(args.portalSubdomain, args.portalPassword, "upload");
  if (err) return err;
  // args is this method's own copy. The id and creation time are filled in here and replace
  // whatever the caller had put there.
  args.portalID = portalID;
  args.creationTime = base::Time::Now();
  auto a = std::make_shared<PortalUploadAutomation>(args, watchedDeps());
  return addLocked(a, args.name, [&] { return p_.storage->SavePortalUploadAutomation(*a); });
}

errors::Result<AutomationPtr> Manager::CreatePortalStreamAutomation(CreatePortalStreamAutomationArgs args) {
  std::lock_guard lk(mu_);
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  if (automations_.count(args.id)) return ErrDuplicateID;
  // Same steps as for the upload kind. Neither looks for another automation on the same portal, so
  // several may share one, unlike portal downloads.
  auto [portalID, err] = checkPortalLocked(args.portalSubdomain, args.portalPassword, "stream");
  if (err) return err;
  args.portalID = portalID;
  args.creationTime = base::Time::Now();
  auto a = std::make_shared<PortalStreamAutomation>(args, watchedDeps());
  return addLocked(a, args.name, [&] { return p_.storage->SavePortalStreamAutomation(*a); });
}

namespace {

// Gathers the arguments of the team policy check, so that the upload and stream kinds are
// validated on the same set of fields.
ValidateTeamUploadParamsArgs PolicyArgs(const std::string& teamID, const std::optional<base::Duration>& expiration,
                                        bool unlimitedStorage, const std::string& linkPassword,
                                        const std::optional<models::TagPartial>& tag,
                                        const clientmodels::UserTeamMembership& membership) {
  return {.teamID = teamID,
          .packageExpiration = expiration,
          .unlimitedStorage = unlimitedStorage,
          .downloadPassword = linkPassword,
          .tag = tag,
          .membership = membership};
}

}  // namespace

errors::Result<AutomationPtr> Manager::CreateTeamUploadAutomation(CreateTeamUploadAutomationArgs args) {
  std::lock_guard lk(mu_);
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  if (automations_.count(args.id)) return ErrDuplicateID;
  auto [membership, status, err] = p_.service->GetUserTeam(runCtx_, args.teamID);
  // Tested before err, so that an unknown team gets its own code and message instead of the
  // service's raw error.
  if (status == 404) return errors::New("user's team not found", kCodeTeamNotFound);
  if (err) return err;
  auto [vStatus, vErr] = p_.service->ValidateTeamUploadParams(
      runCtx_, PolicyArgs(args.teamID, args.packageExpiration, args.unlimitedStorage, args.linkPassword, args.tag,
                          membership));
  (void)vStatus;
  if (vErr) return vErr;
  args.creationTime = base::Time::Now();
  auto a = std::make_shared<TeamUploadAutomation>(args, watchedDeps());
  return addLocked(a, args.name, [&] { return p_.storage->SaveTeamUploadAutomation(*a); });
}

errors::Result<AutomationPtr> Manager::CreateTeamStreamAutomation(CreateTeamStreamAutomationArgs args) {
  std::lock_guard lk(mu_);
  if (!runningLocked()) return errors::ErrAutomationManagerNotRunning;
  if (automations_.count(args.id)) return ErrDuplicateID;
  auto [memberships, status, err] = p_.service->GetUserTeams(runCtx_);
  (void)status;
  if (err) return err;
  // Searches the user's whole team list, where the upload kind asks for the one team. The iterator
  // points into memberships and is used again for the policy check below, so the list has to stay
  // alive until then.
  auto it = std::find_if(memberships.begin(), memberships.end(),
                         [&](const clientmodels::UserTeamMembership& m) { return m.ID == args.teamID; });
  if (it == memberships.end()) {
    return errors::New("teamID not found in any of the current user's teams", kCodeTeamNotFound);
  }
  auto [vStatus, vErr] = p_.service->ValidateTeamUploadParams(
      runCtx_,
      PolicyArgs(args.teamID, args.packageExpiration, args.unlimitedStorage, args.linkPassword, args.tag, *it));
  (void)vStatus;
  if (vErr) return vErr;
  args.creationTime = base::Time::Now();
  auto a = std::make_shared<TeamStreamAutomation>(args, watchedDeps());
  return addLocked(a, args.name, [&] { return p_.storage->SaveTeamStreamAutomation(*a); });
}

// The shared pointer keeps the automation alive for the caller even if it is deleted from the map
// afterwards; runCycle depends on this.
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

// This and the save methods after it write straight to storage. They take no manager lock and do
// not add to the map, so saving is not a way to register an automation.
errors::ErrorPtr Manager::SavePortalDownloadAutomation(PortalDownloadAutomation& a) {
  return p_.storage->SavePortalDownloadAutomation(a);
}

errors::ErrorPtr Manager::SaveAllPortalsDownloadAutomation(AllPortalsDownloadAutomation& a) {
  return p_.storage->SaveAllPortalsDownloadAutomation(a);
}

errors::ErrorPtr Manager::SavePortalUploadAutomation(PortalUploadAutomation& a) {
  return p_.storage->SavePortalUploadAutomation(a);
}

errors::ErrorPtr Manager::SaveTeamUploadAutomation(TeamUploadAutomation& a) {
  return p_.storage->SaveTeamUploadAutomation(a);
}

errors::ErrorPtr Manager::SavePortalStreamAutomation(PortalStreamAutomation& a) {
  return p_.storage->SavePortalStreamAutomation(a);
}

errors::ErrorPtr Manager::SaveTeamStreamAutomation(TeamStreamAutomation& a) {
  return p_.storage->SaveTeamStreamAutomation(a);
}

// Blocks the calling thread until ctx ends. The interval must be above zero: with zero, the loop
// that moves next past the present would never finish, hence the fallback to the default.
void Manager::PeriodicallyRunAutomations(const base::Context& ctx, base::Duration interval) {
  if (interval <= base::Duration::zero()) {
    p_.logger->Warningf("automation poll interval {} is not positive, polling every {}",
                        base::FormatDuration(interval), base::FormatDuration(kDefaultPollInterval));
    interval = kDefaultPollInterval;
  }
  // The first cycle comes one full interval after the call, not at once.
  auto next = p_.clock->Now() + interval;
  for (;;) {
    if (ctx.Done() || !p_.clock->SleepUntil(ctx, next) || ctx.Done()) return;
    // Ticks missed while the last cycle ran are dropped; the one just taken stands for them.
    const auto now = p_.clock->Now();
    while (next <= now) next += interval;
    // With a 10 s interval and a cycle that runs from 10 s to 35 s, the next wake-up sees next =
    // 20 and moves it to 40. One cycle then runs at 35 s, and later ones are back on the 10 s
    // grid.
    runCycle(ctx);
  }
}

// Sends a message to the stderr logger, if one is set, under the code of cause, which must not be
// null. A failure to log is ignored.
void Manager::report(const std::string& text, const errors::ErrorPtr& cause) {
  if (!p_.stderrLogger) return;
  base::FailurePtr ignored = p_.stderrLogger->LogError(errors::New(text, cause->Code()));
  (void)ignored;
}

// One pass over all automations. A failure ends the work on that automation or trigger only; the
// pass goes on with the next.
void Manager::runCycle(const base::Context& ctx) {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(mu_);
    // Only ids are noted, and each is looked up again at its turn. An automation deleted meanwhile
    // is logged and skipped, and one added meanwhile waits for the next cycle.
    for (const auto& [id, a] : automations_) ids.push_back(id);
  }
  for (const auto& id : ids) {
    auto [a, getErr] = GetAutomation(id);
    if (getErr) {
      p_.logger->Warningf("failed to load automation for polling {}: {}", id, getErr);
      continue;
    }
    if (!a->Enabled()) continue;
    errors::Result<std::vector<TriggerPtr>> polled;
    {
      std::lock_guard lk(mu_);
      // Poll and Run are called with mu_ held, so creating, deleting or looking up an automation
      // waits until they return. The lock is free between the two.
      polled = a->Poll(ctx);
    }
    // Throttling is an expected outcome and passes silently. The comparison is by identity, so an
    // error built anew with the same code would be logged as a failure.
    if (polled.err == ErrThrottle) continue;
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
        const std::string text = fmt::format("failed to query trigger history for automation {}: {}", name, checkErr);
        p_.logger->Warning(text);
        report(text, checkErr);
        // Gives up this trigger only. Nothing was run, so it is looked at again when a later poll
        // returns it.
        continue;
      }
      if (!run) continue;
      const std::string triggerID = trigger->ID();
      p_.logger->Infof("running automation {} for trigger {}", name, triggerID);
      errors::Result<ResultPtr> result;
      {
        std::lock_guard lk(mu_);
        // The outcome is not recorded here. Run is handed the storage, and for the download kinds
        // a later shouldRun looks there for a result; while none is stored, the trigger runs again
        // each time Poll returns it.
        result = a->Run(ctx, trigger, *p_.storage);
      }
      if (!result.err) {
        p_.logger->Infof("automation {} succeeded for trigger {}", name, triggerID);
      } else if (result.err != ErrThrottle) {
        p_.logger->Warningf("automation {} run err for trigger {}: {}", name, triggerID, result.err);
        report(fmt::format("failed to run automation {} for trigger {}: {}", name, triggerID, result.err), result.err);
      }
    }
  }
}

// Decides by the automation's class. Both download kinds look for a stored result under the
// automation's id and the trigger's id, each in its own kind of record.
errors::Result<bool> Manager::shouldRun(Automation& a, const TriggerPtr& trigger) {
  if (dynamic_cast<PortalDownloadAutomation*>(&a)) {
    return NotYetRun<PortalDownloadTrigger>(a, trigger, [&](const std::string& id, const std::string& key) {
      return p_.storage->LoadPortalDownloadAutomationResult(id, key);
    });
  }
  if (dynamic_cast<AllPortalsDownloadAutomation*>(&a)) {
    return NotYetRun<AllPortalsDownloadTrigger>(a, trigger, [&](const std::string& id, const std::string& key) {
      return p_.storage->LoadAllPortalsDownloadAutomationResult(id, key);
    });
  }
  // The upload and stream kinds keep their own record of what they have done.
  return true;
}

}  // namespace vusk::automations
