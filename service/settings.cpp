// The persisted settings and every component each one reaches: rate limits and their schedule
// loops, worker count, interface use, FIFO mode and disk write modes.

#include "pkg/models/settings.h"

#include <chrono>

#include "engine/downloader/errors.h"
#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/registry.h"
#include "net/httpfactory/factory.h"
#include "net/multiconnect/manager.h"
#include "net/work/manager.h"
#include "pkg/disk/manager.h"
#include "pkg/settings/settings.h"
#include "service/rate_limit_loop.h"
#include "service/settings.h"

namespace vusk::service {
namespace {

// The stored schedule of the current entry, each given day in place of its own; with no entry
// yet, seven default days stand in.
settings::RateLimitSchedulePtr mergedSchedule(const settings::RateLimitPtr& current,
                                              const settings::RateLimitSchedule& given) {
  // Merging into the defaults gives the first change of an interface a full week. Given only
  // Tuesday, the result is that Tuesday and six default days.
  if (!current) return settings::DefaultRateLimitSchedule()->Merge(given);
  // A stored limit may carry no schedule, and the last line would then go through a null pointer.
  // Merging into an empty schedule avoids that; the days it lacks come out as default days.
  if (!current->Schedule()) return settings::RateLimitSchedule{}.Merge(given);
  return current->Schedule()->Merge(given);
}

}  // namespace

// The components become the private base, so the methods use its members directly. The download
// runs are kept by reference and must outlive this object.
SettingsFacade::SettingsFacade(const SettingsComponents& components, TransferRuns& downloads)
    : SettingsComponents(components), downloads_(downloads) {}

settings::RateLimitMap SettingsFacade::DownloadRateLimits() { return settingsManager_->DownloadRateLimits(); }
settings::RateLimitMap SettingsFacade::UploadRateLimits() { return settingsManager_->UploadRateLimits(); }

// The flag is false exactly when the pointer is null, so callers check it before they use the
// limit.
std::pair<settings::RateLimitPtr, bool> SettingsFacade::DownloadRateLimit(const std::string& ifaceID) {
  auto limit = settingsManager_->DownloadRateLimit(ifaceID);
  return {limit, limit != nullptr};
}

std::pair<settings::RateLimitPtr, bool> SettingsFacade::UploadRateLimit(const std::string& ifaceID) {
  auto limit = settingsManager_->UploadRateLimit(ifaceID);
  return {limit, limit != nullptr};
}

// Neither merges nor wakes the loop, unlike the single-limit setter. An entry whose schedule has
// only a Monday can therefore get in this way, and mergedSchedule fills its other days at the next
// single change.
errors::ErrorPtr SettingsFacade::SetDownloadRateLimits(const settings::RateLimitMap& limits) {
  return settingsManager_->SetDownloadRateLimits(limits);
}

errors::ErrorPtr SettingsFacade::SetUploadRateLimits(const settings::RateLimitMap& limits) {
  return settingsManager_->SetUploadRateLimits(limits);
}

errors::ErrorPtr SettingsFacade::SetDownloadRateLimit(const std::string& ifaceID, double bitsPerSec,
                                                      bool enabled, bool scheduleEnabled,
                                                      const settings::RateLimitSchedule& schedule) {
  // The days are merged before the check because the caller may give just the ones that change.
  // Validate then sees the whole week as it would be stored, and a refusal returns before anything
  // is written.
  auto merged = mergedSchedule(settingsManager_->DownloadRateLimit(ifaceID), schedule);
  if (auto err = merged->Validate()) return err;
  if (auto err =
          settingsManager_->SetDownloadRateLimit(ifaceID, bitsPerSec, enabled, scheduleEnabled, merged)) {
    return err;
  }
  // Sent only after the store succeeded: the woken loop fetches the limits from the settings
  // manager, so an earlier signal could have it apply the old ones.
  settingsManager_->SendDownloadRateLimitChange();
  return nullptr;
}

errors::ErrorPtr SettingsFacade::SetUploadRateLimit(const std::string& ifaceID, double bitsPerSec,
                                                    bool enabled, bool scheduleEnabled,
                                                    const settings::RateLimitSchedule& schedule) {
  // Same order as for downloads: merge, check, store, then signal, each step reached only if the
  // one before it succeeded.
  auto merged = mergedSchedule(settingsManager_->UploadRateLimit(ifaceID), schedule);
  if (auto err = merged->Validate()) return err;
  if (auto err =
          settingsManager_->SetUploadRateLimit(ifaceID, bitsPerSec, enabled, scheduleEnabled, merged)) {
    return err;
  }
  settingsManager_->SendUploadRateLimitChange();
  return nullptr;
}

void SettingsFacade::UpdateDownloadFactoryRateLimit(const std::string& ifaceID,
                                                    const settings::RateLimitPtr& limit) {
  // A rate of 0 lifts the limit in the factory. With 6000 set for Monday 09:00 to 17:00, the
  // factory gets 6000 while the limit is active and 0 once a pass finds it over. The limit must
  // not be null.
  factories_.download->SetMaxDownloadRate(ifaceID, limit->Active() ? limit->BitsPerSec() : 0);
}

void SettingsFacade::UpdateUploadFactoryRateLimit(const std::string& ifaceID,
                                                  const settings::RateLimitPtr& limit) {
  factories_.upload->SetMaxUploadRate(ifaceID, limit->Active() ? limit->BitsPerSec() : 0);
}

RateLimitLoopParams SettingsFacade::downloadRateLimitParams() {
  // The copied shared pointer goes into the lambdas, so the settings manager lives as long as they
  // do, and with it the raw pointer taken for changes. The update lambda holds only this, so the
  // facade itself must outlive a loop that runs on these parameters.
  auto settings = settingsManager_;
  return {
      .limits = [settings] { return settings->DownloadRateLimits(); },
      .multiconnectEnabled = [settings] { return settings->MulticonnectEnabled(); },
      .changes = &settings->DownloadRateLimitChange(),
      .update = [this](const std::string& id,
                       const settings::RateLimitPtr& l) { UpdateDownloadFactoryRateLimit(id, l); },
      .clock = clock_,
  };
}

RateLimitLoopParams SettingsFacade::uploadRateLimitParams() {
  auto settings = settingsManager_;
  return {
      .limits = [settings] { return settings->UploadRateLimits(); },
      .multiconnectEnabled = [settings] { return settings->MulticonnectEnabled(); },
      .changes = &settings->UploadRateLimitChange(),
      .update = [this](const std::string& id,
                       const settings::RateLimitPtr& l) { UpdateUploadFactoryRateLimit(id, l); },
      .clock = clock_,
  };
}

// Runs on the caller's thread and blocks it, so the two directions need a thread each.
void SettingsFacade::DownloadRateLimitLoop(const base::Context& ctx) {
  RunRateLimitLoop(ctx, downloadRateLimitParams());
}

void SettingsFacade::UploadRateLimitLoop(const base::Context& ctx) {
  RunRateLimitLoop(ctx, uploadRateLimitParams());
}

void SettingsFacade::ApplyRateLimits() {
  // Uses the same parameters as the loops, so a limit is applied here by the same rules. The pass
  // gets wall time because schedules are written in weekdays and times of day.
  for (const RateLimitLoopParams& p : {downloadRateLimitParams(), uploadRateLimitParams()}) {
    (void)applyRateLimits(p, clock_->WallNow());
  }
}

uint32_t SettingsFacade::GetWorkerCount() { return settingsManager_->WorkerCount(); }

errors::ErrorPtr SettingsFacade::SetWorkerCount(uint32_t x) {
  // Stored first, so a count that could not be stored never reaches the pools and they go on with
  // the one they had.
  if (auto err = settingsManager_->SetWorkerCount(x)) return err;
  workerPools_.SetWorkerCount(x);
  return nullptr;
}

bool SettingsFacade::MulticonnectEnabled() { return settingsManager_->MulticonnectEnabled(); }

errors::ErrorPtr SettingsFacade::SetMulticonnectEnabled(bool enabled) {
  // The manager is switched only after the store succeeded, which keeps the running state in line
  // with the stored one.
  if (auto err = settingsManager_->SetMulticonnectEnabled(enabled)) return err;
  multiconnectManager_->SetMulticonnectEnabled(enabled);
  return nullptr;
}

errors::ErrorPtr SettingsFacade::SetMulticonnectEnabledIfaces(
    const std::map<std::string, bool>& enabledIfaces) {
  if (auto err = settingsManager_->SetMulticonnectEnabledIfaces(enabledIfaces)) return err;
  // The dialers get the map as read back from the settings, not the argument. The result lists
  // interfaces with their new switch, and the loop below acts on those now off.
  const auto changed =
      multiconnectManager_->SetEnabledDialers(*settingsManager_->MulticonnectEnabledIfaces());
  for (const auto& [id, on] : changed) {
    if (on) continue;
    // Comes after the dialers were switched; the other way round, a job started in between could
    // still take the interface.
    workerPools_.CancelInterfaceJobs(id);
  }
  return nullptr;
}

std::map<std::string, models::InterfaceStatus> SettingsFacade::MulticonnectStatus() {
  std::map<std::string, models::InterfaceStatus> out;
  // Finds or creates the status of an interface, so the sources below may name different sets of
  // them. The ID is written once, at creation. The returned reference stays valid while others are
  // added, as std::map does not move its elements.
  auto entry = [&](const std::string& id) -> models::InterfaceStatus& {
    auto [it, made] = out.try_emplace(id);
    if (made) it->second.ID = id;
    return it->second;
  };
  // Only this source sets Available. An interface known just from its stored switch, such as one
  // since unplugged, still gets an entry but stays unavailable, without IP or name.
  for (const auto& [id, iface] : multiconnectManager_->Interfaces()) {
    auto& s = entry(id);
    s.IP = iface.IP;
    s.Name = iface.Iface.name;
    s.Available = true;
  }
  // Each of the loops from here on writes a field of its own, so their order does not matter.
  for (const auto& [id, on] : multiconnectManager_->EnabledDialers()) entry(id).Enabled = on;
  for (const auto& [id, w] : multiconnectManager_->GetIncomingRatios()) entry(id).DownloadWeight = w;
  for (const auto& [id, w] : multiconnectManager_->GetOutgoingRatios()) entry(id).UploadWeight = w;
  for (const auto& [id, n] : factories_.download->NetworkInterfaceFlowCount())
    entry(id).ActiveDownloadingChunks = n;
  for (const auto& [id, n] : factories_.upload->NetworkInterfaceFlowCount())
    entry(id).ActiveUploadingChunks = n;
  for (const auto& [id, r] : factories_.download->Rates()) entry(id).DownloadRate = static_cast<float>(r);
  for (const auto& [id, r] : factories_.upload->Rates()) entry(id).UploadRate = static_cast<float>(r);
  return out;
}

settings::FIFOStatus SettingsFacade::FIFOModeStatus() {
  return {.Enabled = settingsManager_->FIFOModeEnabled(),
          .ActiveDownloadCount = settingsManager_->FIFOModeActiveDownloadCount(),
          .ActiveUploadCount = settingsManager_->FIFOModeActiveUploadCount()};
}

errors::ErrorPtr SettingsFacade::SetFIFOModeStatus(bool enabled, uint64_t activeDownloadCount,
                                                   uint64_t activeUploadCount) {
  // Read before the store below overwrites it; the last step needs the old value to tell a
  // switch-on from a mere change of counts.
  const bool wasEnabled = settingsManager_->FIFOModeEnabled();
  if (auto err = settingsManager_->SetFIFOModeEnabled(enabled)) return err;
  if (auto err = settingsManager_->SetFIFOModeActiveDownloadCount(activeDownloadCount)) return err;
  if (auto err = settingsManager_->SetFIFOModeActiveUploadCount(activeUploadCount)) return err;
  // The running components are told only once all three values are stored.
  workerPools_.SetFIFOModeEnabled(enabled);
  // The new count is set before its event, so the recalculation finds it. Both events are sent on
  // every successful call, even if only one count changed.
  transferManager_->SetFIFOModeConcurrentUploadRanks(activeUploadCount);
  transferManager_->SendFIFORecalculateConcurrentUploadsEvent();
  transferManager_->SetFIFOModeConcurrentDownloadRanks(activeDownloadCount);
  transferManager_->SendFIFORecalculateConcurrentDownloadsEvent();
  // Runs only when the mode goes from off to on. Raising the count from 2 to 3 with the mode
  // already on leaves the rankings alone.
  if (!wasEnabled && enabled) transferManager_->CleanupFIFORankings();
  return nullptr;
}

std::map<std::string, disk::DiskStatus> SettingsFacade::DiskStatuses() {
  return diskManager_->DiskStatuses();
}

void SettingsFacade::FlagDisksForAutomaticRecalibration(const std::vector<std::string>& diskIDs) {
  diskManager_->FlagDisksForRecalibration(diskIDs);
}

std::map<std::string, int64_t> SettingsFacade::DiskJobCounts() { return workerPools_.DiskJobCounts(); }

settings::DiskWriteCalibrationMode SettingsFacade::DiskWriteCalibrationMode() {
  return settingsManager_->DiskWriteCalibrationMode();
}

void SettingsFacade::SetDiskWriteCalibrationMode(settings::DiskWriteCalibrationMode mode) {
  // A failed store keeps the mode as it was; the caller gets no answer, so the log says it.
  if (auto err = settingsManager_->SetDiskWriteCalibrationMode(mode)) {
    logger_->Warningf("failed to set disk write calibration mode: {}", err);
  }
}

std::map<std::string, settings::DiskWriteMode> SettingsFacade::ManualDiskWriteModes() {
  return settingsManager_->DiskWriteModes();
}

std::pair<settings::DiskWriteMode, bool> SettingsFacade::ManualDiskWriteMode(const std::string& diskID) {
  auto mode = settingsManager_->DiskWriteMode(diskID);
  // The flag tells a chosen parallel mode from the fallback: a disk without a stored mode gives
  // parallel and false.
  return {mode.value_or(settings::kDiskWriteModeParallel), mode.has_value()};
}

errors::ErrorPtr SettingsFacade::SetManualDiskWriteMode(const std::string& diskID,
                                                        settings::DiskWriteMode writeMode) {
  // Setting the same mode again interrupts no download. A disk without a stored mode equals no
  // mode here, so choosing parallel for it is still stored.
  if (settingsManager_->DiskWriteMode(diskID) == writeMode) return nullptr;
  if (auto err = settingsManager_->SaveDiskWriteMode(diskID, writeMode)) return err;

  const auto held = transferManager_->GetInMemoryDownloads();

  std::vector<transfer::DownloadPtr> paused;
  for (const auto& d : held) {
    // Only running downloads with items are touched. One that was already paused is not listed, so
    // the restart below cannot start it against the user's wish.
    if (transfer::LockedState(*d) != transfer::State::kTransferring || d->ItemCount() == 0) continue;
    auto [id, idErr] = d->DiskID();
    // A download whose disk cannot be determined is passed over and does not fail the call.
    if (idErr || id != diskID) continue;
    errors::Ignore(downloads_.Pause(d->ID(), false),
                   "one that does not pause ends the wait below in its time-out");
    paused.push_back(d);
  }
  const auto start = clock_->Now();
  for (;;) {
    // The sleep comes before the first check, so even with nothing to pause the call takes one
    // step of 100 ms. False means the agent's context ended.
    if (!clock_->SleepFor(ctx_, std::chrono::milliseconds(100))) return errors::ErrContextCancelled;
    // Tested before the states, and strictly: at exactly ten seconds they are still looked at, one
    // step later the call gives up.
    if (clock_->Now() - start > std::chrono::seconds(10)) {
      return errors::New("timeout exceeded waiting for transfers to pause", errors::kCodePauseTimeout);
    }
    bool settled = true;
    for (const auto& d : paused) {
      const auto s = transfer::LockedState(*d);
      // An error counts as stopped too, since waiting for paused alone would run such a download
      // into the time-out. With one download paused and another still transferring, settled is
      // false and the loop sleeps again.
      settled = settled && (s == transfer::State::kPaused || s == transfer::State::kError);
    }
    if (!settled) continue;
    // Reached only when all have stopped in the same check, so none is started while another still
    // runs in the old mode.
    for (const auto& d : paused) errors::Ignore(downloads_.Start(d->ID()), "the restarts are not examined");
    return nullptr;
  }
}

}  // namespace vusk::service
