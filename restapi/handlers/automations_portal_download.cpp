// Create, read, change, delete and export of portal download automations, which download every new
// package of one portal into a folder.

#include <fmt/format.h>

#include "engine/automations/kinds.h"
#include "engine/automations/portal_download.h"
#include "pkg/base/uuid.h"
#include "restapi/handlers/automations.h"
#include "restapi/handlers/handlers.h"
#include "service/shares.h"

namespace vusk::restapi::handlers {

using automations::PortalDownloadAutomation;

// The poll interval is passed in by the caller, while everything else is read from the automation
// at the time of the call, so an answer built after an update shows the new values.
models::PortalDownloadAutomationResp AutomationRespOf(PortalDownloadAutomation& a,
                                                      const std::string& pollInterval) {
  return {.CreatePackageFolder = a.CreatePackageFolder(),
          .CreationTime = a.CreationTime(),
          .DownloadPriority = a.DownloadPriority(),
          .DstFolder = a.Destination(),
          .EffectiveTime = a.EffectiveTime(),
          .Enabled = a.Enabled(),
          .ID = a.ID(),
          .LastPoll = a.LastPoll(),
          .Name = a.Name(),
          .PollInterval = pollInterval,
          .PortalID = a.PortalID(),
          .PortalSubdomain = a.PortalSubdomain()};
}

namespace {

// Shared by delete, get and export. Update passes its own wording and error code instead.
constexpr std::string_view kNotPortalDownload = "automation is not of type PortalDownloadAutomation: ";

}  // namespace

// Refusals come in a fixed order: config mode, missing body, unknown portal, folder conflict,
// failed creation. Nothing is created until the first four have passed.
ResponderPtr AutomationsHandlers::CreatePortalDownloadAutomationHandler(
    operations::CreatePortalDownloadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("CreatePortalDownloadAutomationHandler request received");
  // The body is dereferenced right below, so a request without one has to be answered here.
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  // The id found is not kept: the manager resolves the portal again when it creates.
  if (auto [status, err] =
          shares_->GetPortalIDBySubdomain(requestContext(params.HTTPRequest), body.PortalSubdomain).err;
      err) {
    logger_->Errorf("failed to validate portal subdomain ({}): {}", body.PortalSubdomain, err->Message());
    return Fail(status, err->Code(), fmt::format("failed to validate portal subdomain: {}", err->Message()));
  }

  // The lock spans the check and the creation. Without it, two requests could both pass the check
  // against the same list and then create automations that conflict with each other.
  auto changes = automations_->LockAutomationChanges();
  if (auto conflict = checkPortalDownloadAutomationForConflicts(body.PortalSubdomain, body.DstFolder,
                                                                FoldersOf(automations_->GetAutomations()))) {
    return Fail(400, conflict);
  }
  // A request that does not say whether to create package folders gets them, through
  // value_or(true). The id is made here and not taken from the request.
  auto [created, err] = automations_->Create<automations::PortalDownloadKind>(
      {.id = base::NewUUID(),
       .name = body.Name,
       .portalSubdomain = body.PortalSubdomain,
       .destination = body.DstFolder,
       .effectiveTime = body.EffectiveTime,
       .createPackageFolder = body.CreatePackageFolder.value_or(true),
       .enabled = body.Enabled,
       .priority = body.DownloadPriority});
  // The list has its new entry or the creation has failed, so other changes need not wait for the
  // logging and the answer.
  changes.unlock();
  if (err) {
    logger_->Errorf("failed to create portal download automation: {}", err->Message());
    return Fail(400, err);
  }
  // The cast is unchecked and relies on the kind given to Create above; the two must be changed
  // together.
  return AnswerOf<operations::CreatePortalDownloadAutomationOK>(
      static_cast<PortalDownloadAutomation&>(*created), *automations_);
}

// Fields missing from the body keep their present values. The conflict check runs before the first
// setter, so a refused move leaves the automation as it was.
ResponderPtr AutomationsHandlers::UpdatePortalDownloadAutomationHandler(
    operations::UpdatePortalDownloadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("UpdatePortalDownloadAutomationHandler ({}) request received", params.AutomationID);
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  // Held to the end: the check and the move it allows are one step for every other change.
  auto changes = automations_->LockAutomationChanges();
  // Either a refusal or the automation comes back, so a may be used only after the refusal has
  // been tested.
  auto [a, refusal] =
      AutomationOfKind<PortalDownloadAutomation>(*automations_, params.AutomationID, kCodeUpdateWrongKind,
                                                 "automation is not of portal download type: ");
  // A structured binding is not moved by a plain return, hence the explicit move.
  if (refusal) return std::move(refusal);

  // The check sees the values as they would be after the update. If only DstFolder is sent, the
  // new folder is checked with the present subdomain; if only the subdomain is sent, the present
  // folder is checked, since it may be one that the new portal is uploaded from.
  if (auto conflict = checkPortalDownloadAutomationForConflicts(
          body.PortalSubdomain.value_or(a->PortalSubdomain()), body.DstFolder.value_or(a->Destination()),
          FoldersOf(automations_->GetAutomations()))) {
    return Fail(400, conflict);
  }
  if (body.Name) a->SetName(*body.Name);
  if (body.PortalSubdomain) {
    // Unlike the other setters here, this one takes the request's context and can fail. The answer
    // is then a 500 that keeps the error's own code.
    if (auto err = a->SetPortalSubdomain(requestContext(params.HTTPRequest), *body.PortalSubdomain)) {
      logger_->Errorf("failed to update portal download automation portal_subdomain: {}", err->Message());
      return Fail(500, err->Code(), fmt::format("failed to update portal subdomain: {}", err->Message()));
    }
  }
  // No check is needed here: this folder was part of the conflict check above, and the lock is
  // still held.
  if (body.DstFolder) a->SetDestination(*body.DstFolder);
  if (body.EffectiveTime) a->SetEffectiveTime(*body.EffectiveTime);
  // Null means the update was finished and saved; anything else is the answer to send. The Save
  // given must be the one for this automation's kind.
  if (auto failed = FinishDownloadUpdate(*automations_, *logger_, *a, body,
                                         &service::AutomationsFacade::Save<automations::PortalDownloadKind>,
                                         "failed to save updated portal download automation")) {
    return failed;
  }
  return AnswerOf<operations::UpdatePortalDownloadAutomationOK>(*a, *automations_);
}

// Config mode refuses a delete as it does a create or an update, while get and export do not ask
// about it.
ResponderPtr AutomationsHandlers::DeletePortalDownloadAutomationHandler(
    operations::DeletePortalDownloadAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("DeletePortalDownloadAutomationHandler ({}) request received", params.AutomationID);
  // The class and the kind given to Delete must name the same sort of automation: the class is for
  // finding it, the kind for removing it.
  return DeleteOfKind<PortalDownloadAutomation>(
      *automations_, params.AutomationID, kNotPortalDownload,
      &service::AutomationsFacade::Delete<automations::PortalDownloadKind>);
}

ResponderPtr AutomationsHandlers::GetPortalDownloadAutomationHandler(
    const operations::GetPortalDownloadAutomationParams& params, PrincipalRef) {
  // The first type is the answer sent, the second the class the id must belong to; an id of
  // another kind is refused with the shared text.
  return GetOfKind<operations::GetPortalDownloadAutomationOK, PortalDownloadAutomation>(
      *automations_, params.AutomationID, kNotPortalDownload);
}

ResponderPtr AutomationsHandlers::ExportPortalDownloadAutomationHandler(
    const operations::ExportPortalDownloadAutomationParams& params, PrincipalRef) {
  return ExportOfKind<operations::ExportPortalDownloadAutomationOK, PortalDownloadAutomation>(
      *automations_, params.AutomationID, kNotPortalDownload);
}

}  // namespace vusk::restapi::handlers
