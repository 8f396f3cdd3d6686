// Create, read, change, delete and export of all-portals download automations, which download every new
// package of one team's inbox into a folder.

#include <fmt/format.h>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/kinds.h"
#include "pkg/base/uuid.h"
#include "restapi/handlers/automations.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using automations::AllPortalsDownloadAutomation;

// Turns requests about one kind of automation into calls on the automations service and builds
// their answers. Create and update first pass the config-mode check and the missing-body check,
// then take the service's change lock before the folder conflict check and keep it until the
// change is stored. Delete, get and export hand over to the shared templates, which look the id up
// and refuse an automation of another kind. The successful answers of create, update and get are
// filled by the field-by-field reader here, which the shared AnswerOf calls.
models::AllPortalsDownloadAutomationResp AutomationRespOf(AllPortalsDownloadAutomation& a,
                                                          const std::string& pollInterval) {
  // The poll interval belongs to the service, not the automation, so it comes in as an argument.
  // Designated initializers must keep the declaration order of the model's fields.
  return {.CreatePackageFolder = a.CreatePackageFolder(),
          .CreatePortalSubfolder = a.CreatePortalSubfolder(),
          .CreationTime = a.CreationTime(),
          .DownloadPriority = a.DownloadPriority(),
          .DstFolder = a.Destination(),
          .EffectiveTime = a.EffectiveTime(),
          .Enabled = a.Enabled(),
          .ID = a.ID(),
          .LastPoll = a.LastPoll(),
          .Name = a.Name(),
          .PollInterval = pollInterval,
          .TeamID = a.TeamID()};
}

namespace {

// The type name of what was found is appended, so an id of a team upload gives a text ending in
// "*automations.TeamUploadAutomation". Update passes its own wording and error code instead.
constexpr std::string_view kNotAllPortalsDownload =
    "automation is not of type AllPortalsDownloadAutomation: ";

}  // namespace

ResponderPtr AutomationsHandlers::CreateAllPortalsDownloadAutomationHandler(
    operations::CreateAllPortalsDownloadAutomationParams params, PrincipalRef) {
  // A non-null refusal ends the request before its body is looked at.
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("CreateAllPortalsDownloadAutomationHandler request received");
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  auto changes = automations_->LockAutomationChanges();
  if (auto conflict = checkPortalDownloadAutomationForConflicts("", body.DstFolder,
                                                                FoldersOf(automations_->GetAutomations()))) {
    return Fail(400, conflict);
  }
  // A folder flag missing from the body becomes true, while a sent false stays false.
  auto [created, err] = automations_->Create<automations::AllPortalsDownloadKind>(
      {.id = base::NewUUID(),
       .name = body.Name,
       .teamID = body.TeamID,
       .destination = body.DstFolder,
       .effectiveTime = body.EffectiveTime,
       .createPackageFolder = body.CreatePackageFolder.value_or(true),
       .createPortalSubfolder = body.CreatePortalSubfolder.value_or(true),
       .enabled = body.Enabled,
       .priority = body.DownloadPriority});
  // The new automation is stored or refused by now, so logging and building the answer need not
  // hold up other changes.
  changes.unlock();
  if (err) {
    logger_->Errorf("failed to create all portals download automation: {}", err->Message());
    return Fail(400, err);
  }
  // The cast holds because Create was called for this kind, and created may be dereferenced only
  // once err is ruled out.
  return AnswerOf<operations::CreateAllPortalsDownloadAutomationOK>(
      static_cast<AllPortalsDownloadAutomation&>(*created), *automations_);
}

ResponderPtr AutomationsHandlers::UpdateAllPortalsDownloadAutomationHandler(
    operations::UpdateAllPortalsDownloadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("UpdateAllPortalsDownloadAutomationHandler ({}) request received", params.AutomationID);
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  // Taken before the look-up and not unlocked by hand, so it covers the check, the setters, the
  // save and the answer, and is released on whichever return is reached.
  auto changes = automations_->LockAutomationChanges();
  auto [a, refusal] =
      AutomationOfKind<AllPortalsDownloadAutomation>(*automations_, params.AutomationID, kCodeUpdateWrongKind,
                                                     "automation is not of all portals download type: ");
  if (refusal) return std::move(refusal);

  // Checked before the first setter, so a conflict leaves the automation as it was. Without a new
  // folder there is nothing to check.
  if (body.DstFolder) {
    if (auto conflict = checkPortalDownloadAutomationForConflicts(
            "", *body.DstFolder, FoldersOf(automations_->GetAutomations()))) {
      return Fail(400, conflict);
    }
    a->SetDestination(*body.DstFolder);
  }
  // An absent field keeps its current value: a body with only Name renames the automation and
  // leaves team and effective time alone.
  if (body.Name) a->SetName(*body.Name);
  if (body.TeamID) a->SetTeamID(*body.TeamID);
  if (body.EffectiveTime) a->SetEffectiveTime(*body.EffectiveTime);
  // The first test asks whether the flag was sent, the second whether it differs: false sent
  // against true is set, true against true is skipped.
  if (body.CreatePortalSubfolder && *body.CreatePortalSubfolder != a->CreatePortalSubfolder()) {
    a->SetCreatePortalSubfolder(*body.CreatePortalSubfolder);
  }
  // This call also saves, so it has to follow the setters above; a value set after it would miss
  // that save. Null means saved.
  if (auto failed =
          FinishDownloadUpdate(*automations_, *logger_, *a, body,
                               &service::AutomationsFacade::Save<automations::AllPortalsDownloadKind>,
                               "failed to save updated all portals download automation")) {
    return failed;
  }
  return AnswerOf<operations::UpdateAllPortalsDownloadAutomationOK>(*a, *automations_);
}

ResponderPtr AutomationsHandlers::DeleteAllPortalsDownloadAutomationHandler(
    operations::DeleteAllPortalsDownloadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("DeleteAllPortalsDownloadAutomationHandler ({}) request received", params.AutomationID);
  // The kind check runs before the member function passed here, so an id of another kind is
  // answered 400 and nothing is deleted.
  return DeleteOfKind<AllPortalsDownloadAutomation>(
      *automations_, params.AutomationID, kNotAllPortalsDownload,
      &service::AutomationsFacade::Delete<automations::AllPortalsDownloadKind>);
}

ResponderPtr AutomationsHandlers::GetAllPortalsDownloadAutomationHandler(
    const operations::GetAllPortalsDownloadAutomationParams& params, PrincipalRef) {
  // Reading changes nothing, so there is no config-mode check here or in the export.
  return GetOfKind<operations::GetAllPortalsDownloadAutomationOK, AllPortalsDownloadAutomation>(
      *automations_, params.AutomationID, kNotAllPortalsDownload);
}

ResponderPtr AutomationsHandlers::ExportAllPortalsDownloadAutomationHandler(
    const operations::ExportAllPortalsDownloadAutomationParams& params, PrincipalRef) {
  // The resulting string is what ImportAutomationHandler decodes; the import gives its automation
  // a new id.
  return ExportOfKind<operations::ExportAllPortalsDownloadAutomationOK, AllPortalsDownloadAutomation>(
      *automations_, params.AutomationID, kNotAllPortalsDownload);
}

}  // namespace vusk::restapi::handlers
