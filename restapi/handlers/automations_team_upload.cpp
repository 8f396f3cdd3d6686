// Create, read, change, delete and export of team upload automations, which send every settled
// entry of a watched folder from a team to a list of recipients.

#include "engine/automations/kinds.h"
#include "engine/automations/team_upload.h"
#include "pkg/base/uuid.h"
#include "restapi/handlers/automations_watched.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using automations::TeamUploadAutomation;

// Binds the shared conversion to the answer model of this kind; a field common to the
// watched-folder kinds is handled there, not here.
models::TeamUploadAutomationResp AutomationRespOf(TeamUploadAutomation& a, const std::string& pollInterval) {
  return WatchedRespOf<models::TeamUploadAutomationResp>(a, pollInterval);
}

namespace {

constexpr std::string_view kNotTeamUpload = "automation is not of type TeamUploadAutomation: ";

}  // namespace

// Validates the durations first, then leaves the folder check and the creation to CreateChecked,
// which runs them as one step. The automation's id is fixed before that step and copied into the
// record.
ResponderPtr AutomationsHandlers::CreateTeamUploadAutomationHandler(
    operations::CreateTeamUploadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("CreateTeamUploadAutomationHandler request received");
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  const std::string id = base::NewUUID();
  // Minutes, with 1 as the smallest value. A number too large for a duration is refused as well:
  // 2^60 minutes gives "Timeout is too large".
  auto [timeout, badTimeout] = TimeoutOf<std::chrono::minutes>(body.Timeout, 1, kUploadTimeoutTooSmall);
  if (badTimeout) return std::move(badTimeout);
  // Yields an optional length in days: absent stays empty and is answered as null, 2 means two
  // days, and -1 is refused.
  auto [expiration, badExpiration] = ExpirationOf(body.DeleteAfter);
  if (badExpiration) return std::move(badExpiration);

  // Unlike the stream and portal upload kinds, only the overlap of watched folders is checked
  // here.
  return CreateChecked<operations::CreateTeamUploadAutomationOK, TeamUploadAutomation>(
      *automations_, *logger_,
      [&](const std::vector<AutomationFolders>& all) {
        // A folder inside or above one that is already watched is a conflict, not just the
        // identical path.
        return checkWatchFolderUniqueness(nullptr, body.Path, all);
      },
      [&, timeout = timeout, expiration = expiration] {
        // The record starts from the body's plain fields. The timeout and the expiration must be
        // set by hand because they are durations here and plain numbers in the body.
        auto fields = WatchedRecordOf<automations::TeamUploadAutomationRecord>(body);
        fields.id = id;
        fields.timeout = timeout;
        fields.packageExpiration = expiration;
        return automations_->Create<automations::TeamUploadKind>(std::move(fields));
      },
      "failed to create team upload automation");
}

// Missing fields keep their values. The settings shared with team streams go through
// ApplyTeamFields; those that only uploads have are set one by one.
ResponderPtr AutomationsHandlers::UpdateTeamUploadAutomationHandler(
    operations::UpdateTeamUploadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("UpdateTeamUploadAutomationHandler ({}) request received", params.AutomationID);
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  // Keeps other changes out until the handler returns, so the folder found free by MoveFolder is
  // not taken before this update is stored.
  auto changes = automations_->LockAutomationChanges();
  // Gives either the automation or a refusal. An update has its own code for a wrong kind,
  // 0x4003C, where get, export and delete answer 0x40044.
  auto [a, refusal] = AutomationOfKind<TeamUploadAutomation>(*automations_, params.AutomationID,
                                                             kCodeUpdateWrongKind, kNotTeamUpload);
  if (refusal) return std::move(refusal);

  // Runs before the first change. Moving to team T2, which has no custom expiry, together with
  // delete_after 1 is refused and leaves team and folder untouched.
  if (auto refused = TeamValuesRefusal(*uploads_, *a, body)) return refused;
  bool restart = false;
  // Sets restart when the automation has to be restarted for its new folder; RestartAsNeeded acts
  // on it further down.
  if (auto moved = MoveFolder(*automations_, *a, body.Path, false, &restart)) return moved;
  ApplyTeamFields(*a, body);
  // Presence decides, not content: an empty suffix or a false flag that was sent replaces the old
  // value.
  if (body.PackageNameSuffix) a->SetPackageNameSuffix(*body.PackageNameSuffix);
  if (body.DeleteFilesAfterUpload) a->SetDeleteFilesAfterUpload(*body.DeleteFilesAfterUpload);
  if (body.SendLooseFiles) a->SetSendLooseFiles(*body.SendLooseFiles);
  if (body.Blacklist) a->SetBlacklist(*body.Blacklist);

  // Three states: empty for no change, true for switched on, false for switched off.
  // RestartAsNeeded weighs it together with the folder move.
  std::optional<bool> turnedOn;
  if (body.Enabled && *body.Enabled != a->Enabled()) {
    a->SetEnabled(*body.Enabled);
    turnedOn = *body.Enabled;
  }
  if (body.UploadPriority) a->SetUploadPriority(*body.UploadPriority);
  // Comes after the folder, the switch and the priority are set, so a restarted automation finds
  // those new values.
  RestartAsNeeded(*automations_, *a, turnedOn, restart);

  if (body.Timeout) {
    auto [timeout, badTimeout] = TimeoutOf<std::chrono::minutes>(*body.Timeout, 1, kUploadTimeoutTooSmall);
    if (badTimeout) return std::move(badTimeout);
    a->SetTimeout(timeout);
  }
  // Fails when the automation is no longer there, so a late update does not bring a deleted one
  // back.
  if (auto err = automations_->Save<automations::TeamUploadKind>(*a))
    return SaveRefusal(*logger_, err, "team upload");
  return AnswerOf<operations::UpdateTeamUploadAutomationOK>(*a, *automations_);
}

// Checks the kind before deleting: the id of a team stream sent here is refused and that
// automation stays.
ResponderPtr AutomationsHandlers::DeleteTeamUploadAutomationHandler(
    operations::DeleteTeamUploadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("DeleteTeamUploadAutomationHandler ({}) request received", params.AutomationID);
  return DeleteOfKind<TeamUploadAutomation>(*automations_, params.AutomationID, kNotTeamUpload,
                                            &service::AutomationsFacade::Delete<automations::TeamUploadKind>);
}

ResponderPtr AutomationsHandlers::GetTeamUploadAutomationHandler(
    const operations::GetTeamUploadAutomationParams& params, PrincipalRef) {
  return GetOfKind<operations::GetTeamUploadAutomationOK, TeamUploadAutomation>(
      *automations_, params.AutomationID, kNotTeamUpload);
}

// Needs no config mode check, since an export changes nothing.
ResponderPtr AutomationsHandlers::ExportTeamUploadAutomationHandler(
    const operations::ExportTeamUploadAutomationParams& params, PrincipalRef) {
  return ExportOfKind<operations::ExportTeamUploadAutomationOK, TeamUploadAutomation>(
      *automations_, params.AutomationID, kNotTeamUpload);
}

}  // namespace vusk::restapi::handlers
