// Create, read, change, delete and export of portal upload automations, which send every settled
// entry of a watched folder to an upload portal.

#include "engine/automations/kinds.h"
#include "engine/automations/portal_upload.h"
#include "pkg/base/uuid.h"
#include "restapi/handlers/automations_watched.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using automations::PortalUploadAutomation;

// Only the answer's model type is fixed here; WatchedRespOf fills it the same way for the other
// watched-folder kinds. The poll interval comes in as ready text, which the tests see as
// "T10.000000S".
models::PortalUploadAutomationResp AutomationRespOf(PortalUploadAutomation& a,
                                                    const std::string& pollInterval) {
  return WatchedRespOf<models::PortalUploadAutomationResp>(a, pollInterval);
}

namespace {

// Ends in a colon and a space because the type that was found follows it, as in
// "...TeamUploadAutomation: *automations.TeamStreamAutomation".
constexpr std::string_view kNotPortalUpload = "automation is not of type PortalUploadAutomation: ";

}  // namespace

// The portal is looked up before CreateChecked, so a slow answer from the portal service does not
// hold up the step that checks and creates. Two requests can therefore both pass the look-up, and
// the conflict check inside that step decides between them.
ResponderPtr AutomationsHandlers::CreatePortalUploadAutomationHandler(
    operations::CreatePortalUploadAutomationParams params, PrincipalRef) {
  // Comes before the body is looked at: in config mode a change is refused whatever it contains. A
  // null result means go on.
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("CreatePortalUploadAutomationHandler request received");
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  if (auto refusal =
          PortalLookupRefusal(*shares_, *logger_, requestContext(params.HTTPRequest), body.PortalSubdomain))
    return refusal;
  const std::string id = base::NewUUID();
  // The timeout counts minutes and must be at least 1: 15 becomes 15 minutes, -5 gives a 400
  // answer.
  auto [timeout, badTimeout] = TimeoutOf<std::chrono::minutes>(body.Timeout, 1, kUploadTimeoutTooSmall);
  // A structured binding is not moved implicitly on return, hence the std::move.
  if (badTimeout) return std::move(badTimeout);

  // Check and creation run as one step, so of two conflicting requests one is refused. The first
  // callable returns a conflict or an empty result, and the second builds the record. The id and
  // the timeout are settled beforehand.
  return CreateChecked<operations::CreatePortalUploadAutomationOK, PortalUploadAutomation>(
      *automations_, *logger_,
      [&](const std::vector<AutomationFolders>& all) {
        // nullptr because the automation does not exist yet. Overlap counts as conflict too: with
        // /w/pu watched, /w/pu/sub is refused.
        if (auto conflict = checkWatchFolderUniqueness(nullptr, body.Path, all)) return conflict;
        // Stops a circle: if a download automation writes from portal acme into /w/dl/x, an upload
        // of /w/dl to acme would send the same files back.
        return checkPortalUploadAutomationForLoops(body.PortalSubdomain, body.Path, all);
      },
      [&, timeout = timeout] {
        auto fields = WatchedRecordOf<automations::PortalUploadAutomationRecord>(body);
        fields.id = id;
        fields.timeout = timeout;
        return automations_->Create<automations::PortalUploadKind>(std::move(fields));
      },
      "failed to create portal upload automation");
}

// A partial update: a field missing from the body keeps its value. The fields not set here, such
// as the portal's subdomain, are left to FinishPortalUpdate, which gets the whole body.
ResponderPtr AutomationsHandlers::UpdatePortalUploadAutomationHandler(
    operations::UpdatePortalUploadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("UpdatePortalUploadAutomationHandler ({}) request received", params.AutomationID);
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  // Held to the end: the checks and the move they allow are one step for every other change.
  auto changes = automations_->LockAutomationChanges();
  auto [a, refusal] =
      AutomationOfKind<PortalUploadAutomation>(*automations_, params.AutomationID, kCodeUpdateWrongKind,
                                               "automation is not of type PortalUploadAutomationype: ");
  if (refusal) return std::move(refusal);

  bool restart = false;
  if (auto moved = MoveFolder(*automations_, *a, body.Path, false, &restart)) return moved;
  // Checks the pair that will be in force afterwards: a body with only a new subdomain is checked
  // against the current folder.
  if (auto conflict = checkPortalUploadAutomationForLoops(body.PortalSubdomain.value_or(a->PortalSubdomain()),
                                                          body.Path.value_or(a->Directory()),
                                                          FoldersOf(automations_->GetAutomations()))) {
    return Fail(400, conflict);
  }
  // The conditions test presence, not value, so a false flag or an empty blacklist that was sent
  // still takes effect.
  if (body.Name) a->SetName(*body.Name);
  if (body.Message) a->SetMessage(*body.Message);
  if (body.SenderEmail) a->SetSenderEmail(*body.SenderEmail);
  if (body.DeleteFilesAfterUpload) a->SetDeleteFilesAfterUpload(*body.DeleteFilesAfterUpload);
  if (body.SendLooseFiles) a->SetSendLooseFiles(*body.SendLooseFiles);
  if (body.Blacklist) a->SetBlacklist(*body.Blacklist);

  // Empty means the switch did not change; otherwise it holds the new state for RestartAsNeeded.
  std::optional<bool> turnedOn;
  if (body.Enabled && *body.Enabled != a->Enabled()) {
    if (*body.Enabled) {
      // Asked only when switching on. A portal with required metadata forms is refused here,
      // before SetEnabled, so the automation stays off.
      if (auto refused = PortalEnableRefusal(*shares_, *logger_, requestContext(params.HTTPRequest),
                                             a->PortalSubdomain(), a->PortalPassword(), "upload"))
        return refused;
    }
    a->SetEnabled(*body.Enabled);
    turnedOn = *body.Enabled;
  }
  if (body.UploadPriority) a->SetUploadPriority(*body.UploadPriority);
  RestartAsNeeded(*automations_, *a, turnedOn, restart);

  if (body.PackageNameSuffix) a->SetPackageNameSuffix(*body.PackageNameSuffix);
  // Applies the rest of the body, with the same one-minute minimum as on creation, and stores the
  // automation through the given Save. A look-up of a new subdomain can take time, and Save fails
  // if the automation was deleted meanwhile.
  if (auto failed = FinishPortalUpdate<std::chrono::minutes>(
          *automations_, *logger_, requestContext(params.HTTPRequest), *a, body, 1, kUploadTimeoutTooSmall,
          &service::AutomationsFacade::Save<automations::PortalUploadKind>, "portal upload")) {
    return failed;
  }
  return AnswerOf<operations::UpdatePortalUploadAutomationOK>(*a, *automations_);
}

ResponderPtr AutomationsHandlers::DeletePortalUploadAutomationHandler(
    operations::DeletePortalUploadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("DeletePortalUploadAutomationHandler ({}) request received", params.AutomationID);
  return DeleteOfKind<PortalUploadAutomation>(
      *automations_, params.AutomationID, kNotPortalUpload,
      &service::AutomationsFacade::Delete<automations::PortalUploadKind>);
}

// Reading has no config mode check, so it works while changes are closed.
ResponderPtr AutomationsHandlers::GetPortalUploadAutomationHandler(
    const operations::GetPortalUploadAutomationParams& params, PrincipalRef) {
  return GetOfKind<operations::GetPortalUploadAutomationOK, PortalUploadAutomation>(
      *automations_, params.AutomationID, kNotPortalUpload);
}

// The answer's data string is what the import operation takes to make a further automation with
// the same settings.
ResponderPtr AutomationsHandlers::ExportPortalUploadAutomationHandler(
    const operations::ExportPortalUploadAutomationParams& params, PrincipalRef) {
  return ExportOfKind<operations::ExportPortalUploadAutomationOK, PortalUploadAutomation>(
      *automations_, params.AutomationID, kNotPortalUpload);
}

}  // namespace vusk::restapi::handlers
