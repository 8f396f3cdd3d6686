/*
 * Uploads settled entries of a watch folder to a portal. Poll asks the backend whether the portal
 * requires forms, then returns the settled entries as triggers; Run creates a package for one
 * trigger, hands the entry to sendEntry and passes the outcome to finishEntry. Both disable and
 * save the automation when forms are required. The record and the watch state sit behind mu_,
 * which is not held during the backend calls or the saves.
 */
#include "engine/automations/portal_upload.h"

#include <fmt/format.h>

#include "engine/automations/service.h"
#include "engine/automations/watched_run.h"

namespace vusk::automations {

namespace {

constexpr const char* kFormsWarning =
    "The portal assigned to portal upload automation {} has required metadata forms. Disabling the "
    "automation.";

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string LastElement(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// Must be called without mu_ held: Name, SetEnabled and the save's reads take it.
void PortalUploadAutomation::disableForForms() {
  deps_.logger->Warningf(kFormsWarning, Name());
  SetEnabled(false);
  if (auto err = deps_.service->SaveAutomation(*this)) {
    deps_.logger->Warningf("failed to save disabled portal upload automation: {}", err);
  }
}

errors::Result<std::vector<TriggerPtr>> PortalUploadAutomation::Poll(const base::Context& ctx) {
  std::unique_lock lk(mu_);
  if (!backoff_.RequestEvent(kPollBackoffKey)) return ErrThrottle();
  lastPoll_ = deps_.clock->WallNow();
  if (!watchingLocked()) return std::vector<TriggerPtr>{};
  const PortalKey key = portalKeyLocked();
  lk.unlock();
  auto [formsRequired, err] = portalRequiresForms(ctx, key);
  // The poll event is left uncleared here, so repeated failures stay under the backoff.
  if (err) return err;
  lk.lock();
  // Stopped or pointed at another portal meanwhile: the answer is not this automation's now.
  if (!watchingLocked() || portalKeyLocked() != key) {
    backoff_.ClearEvent(kPollBackoffKey);
    return std::vector<TriggerPtr>{};
  }
  if (formsRequired) {
    // Reads f_ directly because mu_ is held and not re-entrant; Name() would lock it again.
    deps_.logger->Warningf(kFormsWarning, f_.name);
    f_.enabled = false;
    lk.unlock();  // the save reads the automation through its accessors
    if (auto saveErr = deps_.service->SaveAutomation(*this)) {
      deps_.logger->Warningf("failed to save disabled portal upload automation: {}", saveErr);
    }
    backoff_.ClearEvent(kPollBackoffKey);
    return std::vector<TriggerPtr>{};
  }
  auto triggers = settledLocked<PortalUploadTrigger>();
  // With nothing to send the event is cleared; with triggers it stays until sendEntry clears it.
  if (triggers.empty()) backoff_.ClearEvent(kPollBackoffKey);
  return triggers;
}

errors::Result<ResultPtr> PortalUploadAutomation::Run(const base::Context& ctx, const TriggerPtr& trigger,
                                                      Storage&) {
  auto t = std::dynamic_pointer_cast<const PortalUploadTrigger>(trigger);
  if (!t) return detail::NotTriggerOf(PortalUploadTrigger::kTypeName, trigger);
  AutomationService& svc = *deps_.service;
  auto [portal, err] =
      errors::WithoutStatus(deps_.backend.portals->GetPortalInfoByID(ctx, PortalID(), PortalPassword()));
  if (err) return err;
  // Asked again although Poll checked, since the portal may have changed in between.
  if (portal.FormDataRequired) {
    disableForForms();
    return ResultPtr();
  }
  const std::string entryName = LastElement(t->Path());
  const std::string suffix = PackageNameSuffix();
  // Entry "Reel" with suffix "v2" becomes "Reel - v2".
  const std::string packageName = suffix.empty() ? entryName : entryName + " - " + suffix;

  // Wrapped in a lambda so that each way out of it, failed creation included, reaches finishEntry.
  errors::ErrorPtr outcome = [&]() -> errors::ErrorPtr {
    auto [upload, createErr] =
        errors::WithoutStatus(createPortalPackage(ctx, packageName, kSourcePortalUpload));
    if (createErr) {
      return detail::CreateFailure(
          createErr, *deps_.logger,
          [&] {
            SetEnabled(false);
            Stop();
            if (auto saveErr = svc.SaveAutomation(*this)) {
              deps_.logger->Errorf("failed to save updated portal upload automation: {}", saveErr);
            }
          },
          "error creating automated portal upload, disabling the automation");
    }
    return sendEntry(ctx, t->Path(), std::move(upload),
                     {.makeParent = true,
                      .renameFailed =
                          [](const std::string& path, const std::string& cause) {
                            return fmt::format("failed to rename watch folder package {}: {}", path, cause);
                          },
                      .revertFailedPrefix = "",
                      .startFailed = "portal upload automation failed to start upload"});
  }();
  finishEntry(entryName, outcome == nullptr);
  if (outcome) return outcome;
  return ResultPtr();
}

}  // namespace vusk::automations
