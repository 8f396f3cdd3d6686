/*
 * Turns entries of a watched folder into team packages. Poll hands out triggers for the entries
 * that have settled, and Run takes one trigger and works through membership check, validation,
 * package creation and sending. The middle of Run sits in one lambda, so that success and failure
 * alike end in finishEntry. A refusal by validation switches the automation off.
 */
#include "engine/automations/team_upload.h"

#include <fmt/format.h>

#include "engine/automations/service.h"
#include "engine/automations/watched_run.h"

namespace vusk::automations {

// The save comes last, after the flag and the stop. Its failure is only logged, so Run still
// returns the refusal that led here.
void TeamUploadAutomation::disable() {
  SetEnabled(false);
  Stop();
  if (auto err = deps_.service->SaveAutomation(*this)) {
    deps_.logger->Errorf("failed to save updated team upload automation: {}", err);
  }
}

errors::Result<std::vector<TriggerPtr>> TeamUploadAutomation::Poll(const base::Context&) {
  std::lock_guard lk(mu_);
  if (!backoff_.RequestEvent(kPollBackoffKey)) return ErrThrottle();
  // Without a session the poll ends before lastPoll_ moves, and the empty list is no error.
  if (!deps_.backend.teams->GetSession()) return std::vector<TriggerPtr>{};
  lastPoll_ = deps_.clock->WallNow();
  if (!watchingLocked()) return std::vector<TriggerPtr>{};
  auto triggers = settledLocked<TeamUploadTrigger>();
  // Only a poll that found nothing clears its event; one that returns triggers, or leaves early
  // above, keeps it.
  if (triggers.empty()) backoff_.ClearEvent(kPollBackoffKey);
  return triggers;
}

errors::Result<ResultPtr> TeamUploadAutomation::Run(const base::Context& ctx, const TriggerPtr& trigger,
                                                    Storage&) {
  TeamCalls& teams = *deps_.backend.teams;
  if (!teams.GetSession()) return errors::ErrNilSession;
  auto t = std::dynamic_pointer_cast<const TeamUploadTrigger>(trigger);
  // The cast gives null for a null trigger as well as for another kind.
  if (!t) return detail::NotTriggerOf(TeamUploadTrigger::kTypeName, trigger);
  // "/watch/a.txt" gives "a.txt". Without a slash rfind returns npos, and adding 1 wraps to 0,
  // which keeps the whole path.
  const std::string entryName = t->Path().substr(t->Path().rfind('/') + 1);
  const std::string suffix = PackageNameSuffix();
  const std::string packageName = suffix.empty() ? entryName : entryName + " - " + suffix;

  errors::ErrorPtr outcome = [&]() -> errors::ErrorPtr {
    const std::string teamID = TeamID();
    auto [membership, memberErr] = errors::WithoutStatus(teams.GetUserTeam(ctx, teamID));
    if (memberErr) {
      return errors::New(fmt::format("failed to fetch team {} membership info: {}", teamID, memberErr),
                         memberErr->Code());
    }
    // An unset flag counts as no custom expiry, and the configured expiration is then left out of
    // validation.
    const bool customExpiry = membership.CustomExpiryEnabled.value_or(false);
    if (auto vErr = errors::WithoutStatus(teams.ValidateTeamUploadParams(
            ctx, {.teamID = teamID,
                  .packageExpiration = customExpiry ? PackageExpiration() : std::nullopt,
                  .unlimitedStorage = UnlimitedStorage(),
                  .downloadPassword = LinkPassword(),
                  .tag = Tag(),
                  .membership = membership}))) {
      disable();
      return vErr;
    }
    auto [upload, createErr] =
        errors::WithoutStatus(createTeamPackage(ctx, packageName, kSourceTeamUpload, customExpiry));
    if (createErr) {
      return detail::CreateFailure(
          createErr, *deps_.logger, [&] { disable(); },
          "error creating automated team upload, disabling the automation");
    }
    return sendEntry(
        ctx, t->Path(), std::move(upload),
        {.makeParent = false,
         .renameFailed =
             [](const std::string&, const std::string& cause) {
               return fmt::format("failed to rename team automation directory: {}", cause);
             },
         .revertFailedPrefix = "failed to revert directory name change on create team upload package failure",
         .startFailed = "team upload automation failed to start upload"});
  }();
  finishEntry(entryName, outcome == nullptr);
  if (outcome) return outcome;
  return ResultPtr();
}

}  // namespace vusk::automations
