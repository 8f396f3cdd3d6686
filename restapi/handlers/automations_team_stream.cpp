// Create, read, change, delete and export of team stream automations, which send each new file
// of a folder from a team to a list of recipients, one package per file.

#include "engine/automations/kinds.h"
#include "engine/automations/stream.h"
#include "pkg/base/uuid.h"
#include "restapi/handlers/automations_watched.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using automations::TeamStreamAutomation;

// Differs from its siblings in the model type alone; the values are collected by the shared
// WatchedRespOf.
models::TeamStreamAutomationResp AutomationRespOf(TeamStreamAutomation& a, const std::string& pollInterval) {
  return WatchedRespOf<models::TeamStreamAutomationResp>(a, pollInterval);
}

namespace {

constexpr std::string_view kNotTeamStream = "automation is not of type TeamStreamAutomation: ";

}  // namespace

// Everything that depends on the body alone is checked first. The folder checks need the list of
// existing automations, so they run inside CreateChecked together with the creation.
ResponderPtr AutomationsHandlers::CreateTeamStreamAutomationHandler(
    operations::CreateTeamStreamAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("CreateTeamStreamAutomationHandler request received");
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  const std::string id = base::NewUUID();
  // Streams count their timeout in seconds where the upload kinds count minutes, and the smallest
  // value is 5: a 4 is refused with a 400 answer.
  auto [timeout, badTimeout] =
      TimeoutOf<std::chrono::seconds>(body.Timeout, kStreamTimeoutMin, kStreamTimeoutTooSmall);
  if (badTimeout) return std::move(badTimeout);
  // An absent delete_after means no expiration, while 0 is an expiration of no length and is kept
  // as such. A negative value is refused.
  auto [expiration, badExpiration] = ExpirationOf(body.DeleteAfter);
  if (badExpiration) return std::move(badExpiration);

  return CreateChecked<operations::CreateTeamStreamAutomationOK, TeamStreamAutomation>(
      *automations_, *logger_,
      [&](const std::vector<AutomationFolders>& all) {
        // Looks for a watched folder that overlaps this one; nullptr because the new automation is
        // not among the existing ones yet.
        if (auto conflict = checkWatchFolderUniqueness(nullptr, body.Path, all)) return conflict;
        // Gets no portal or team, only the folder, so a conflict does not depend on where the
        // files go.
        return checkStreamAutomationForLoops(nullptr, body.Path, all);
      },
      [&, timeout = timeout, expiration = expiration] {
        // Copies the plain fields of the body; the id and the converted durations are set
        // separately below.
        auto fields = WatchedRecordOf<automations::TeamStreamAutomationRecord>(body);
        fields.id = id;
        fields.timeout = timeout;
        fields.packageExpiration = expiration;
        return automations_->Create<automations::TeamStreamKind>(std::move(fields));
      },
      "failed to create team stream automation");
}

// Validates first and applies afterwards, so a refused request leaves the automation as it was. A
// body with timeout 4 and a new name changes neither.
ResponderPtr AutomationsHandlers::UpdateTeamStreamAutomationHandler(
    operations::UpdateTeamStreamAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("UpdateTeamStreamAutomationHandler ({}) request received", params.AutomationID);
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  // Held until the handler returns, so that the folder check in MoveFolder still holds when the
  // new values are stored.
  auto changes = automations_->LockAutomationChanges();
  auto [a, refusal] = AutomationOfKind<TeamStreamAutomation>(*automations_, params.AutomationID,
                                                             kCodeUpdateWrongKind, kNotTeamStream);
  if (refusal) return std::move(refusal);

  // Every check comes before the first change.
  std::optional<base::Duration> timeout;
  // The converted value is kept aside and set further down, after the checks that can still refuse
  // the request.
  if (body.Timeout) {
    auto [given, badTimeout] =
        TimeoutOf<std::chrono::seconds>(*body.Timeout, kStreamTimeoutMin, kStreamTimeoutTooSmall);
    if (badTimeout) return std::move(badTimeout);
    timeout = given;
  }
  // Refuses team values that do not fit together, such as an expiration for a team without custom
  // expiry, or a negative expiration.
  if (auto refused = TeamValuesRefusal(*uploads_, *a, body)) return refused;
  bool start = false;
  // The last step that can refuse before values are applied. It reports through start whether the
  // automation has to be started again. Streams pass true here, the upload kinds false.
  if (auto moved = MoveFolder(*automations_, *a, body.Path, true, &start)) return moved;
  ApplyTeamFields(*a, body);
  if (timeout) a->SetTimeout(*timeout);
  if (body.Whitelist) a->SetWhitelist(*body.Whitelist);
  // Sending the state it already has does nothing. Switching on asks for a start; switching off
  // leaves start as the folder move set it.
  if (body.Enabled && *body.Enabled != a->Enabled()) {
    a->SetEnabled(*body.Enabled);
    start = start || *body.Enabled;
  }
  if (body.UploadPriority) a->SetUploadPriority(*body.UploadPriority);
  // One start covers a moved folder and a switch to on. A failure to start does not fail the
  // update, which is still saved and answered.
  if (start) errors::Ignore(automations_->StartAutomation(a->ID()), kStartNotExamined);

  // Until here the new values are only set on the automation in memory; Save writes them to the
  // store.
  if (auto err = automations_->Save<automations::TeamStreamKind>(*a))
    return SaveRefusal(*logger_, err, "team stream");
  return AnswerOf<operations::UpdateTeamStreamAutomationOK>(*a, *automations_);
}

ResponderPtr AutomationsHandlers::DeleteTeamStreamAutomationHandler(
    operations::DeleteTeamStreamAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("DeleteTeamStreamAutomationHandler ({}) request received", params.AutomationID);
  return DeleteOfKind<TeamStreamAutomation>(*automations_, params.AutomationID, kNotTeamStream,
                                            &service::AutomationsFacade::Delete<automations::TeamStreamKind>);
}

// An id that belongs to another kind is answered with 400 and the name of the type found, as an
// unknown id is answered with 400 too.
ResponderPtr AutomationsHandlers::GetTeamStreamAutomationHandler(
    const operations::GetTeamStreamAutomationParams& params, PrincipalRef) {
  return GetOfKind<operations::GetTeamStreamAutomationOK, TeamStreamAutomation>(
      *automations_, params.AutomationID, kNotTeamStream);
}

ResponderPtr AutomationsHandlers::ExportTeamStreamAutomationHandler(
    const operations::ExportTeamStreamAutomationParams& params, PrincipalRef) {
  return ExportOfKind<operations::ExportTeamStreamAutomationOK, TeamStreamAutomation>(
      *automations_, params.AutomationID, kNotTeamStream);
}

}  // namespace vusk::restapi::handlers
