// Create, read, change, delete and export of portal stream automations, which send each new file
// of a folder to an upload portal as a package of its own.

#include "engine/automations/kinds.h"
#include "engine/automations/stream.h"
#include "pkg/base/uuid.h"
#include "restapi/handlers/automations_watched.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using automations::PortalStreamAutomation;

// The fields are filled by the template shared between watched-folder automations; this overload
// only picks the response type for portal streams.
models::PortalStreamAutomationResp AutomationRespOf(PortalStreamAutomation& a,
                                                    const std::string& pollInterval) {
  return WatchedRespOf<models::PortalStreamAutomationResp>(a, pollInterval);
}

namespace {

constexpr std::string_view kNotPortalStream = "automation is not of type PortalStreamAutomation: ";

}  // namespace

// The portal and the timeout are settled before CreateChecked is called, so a bad request is
// answered without any folder being compared.
ResponderPtr AutomationsHandlers::CreatePortalStreamAutomationHandler(
    operations::CreatePortalStreamAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("CreatePortalStreamAutomationHandler request received");
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  if (auto refusal =
          PortalLookupRefusal(*shares_, *logger_, requestContext(params.HTTPRequest), body.PortalSubdomain))
    return refusal;
  const std::string id = base::NewUUID();
  // A timeout is returned together with a possible refusal, and it counts only if the refusal is
  // null. The limit and its message are those for streams, the same pair update uses.
  auto [timeout, badTimeout] =
      TimeoutOf<std::chrono::seconds>(body.Timeout, kStreamTimeoutMin, kStreamTimeoutTooSmall);
  if (badTimeout) return std::move(badTimeout);

  // The first callback judges the folders, the second does the creation, and the text at the end
  // is for a creation that fails.
  return CreateChecked<operations::CreatePortalStreamAutomationOK, PortalStreamAutomation>(
      *automations_, *logger_,
      [&](const std::vector<AutomationFolders>& all) {
        // Null is passed because a new automation has no entry of its own to skip. Uniqueness is
        // asked first, so its message is the one returned when a folder breaks both rules.
        if (auto conflict = checkWatchFolderUniqueness(nullptr, body.Path, all)) return conflict;
        return checkStreamAutomationForLoops(nullptr, body.Path, all);
      },
      [&, timeout = timeout] {
        // The timeout is copied into the capture by name, as lambdas could not capture a
        // structured binding before C++20. The id and timeout are set after the shared conversion,
        // which would otherwise replace the whole record.
        auto fields = WatchedRecordOf<automations::PortalStreamAutomationRecord>(body);
        fields.id = id;
        fields.timeout = timeout;
        return automations_->Create<automations::PortalStreamKind>(std::move(fields));
      },
      "failed to create portal stream automation");
}

// The folder move comes first because it can refuse, then the plain fields, then enabling,
// starting and saving. Fields missing from the body are left alone.
ResponderPtr AutomationsHandlers::UpdatePortalStreamAutomationHandler(
    operations::UpdatePortalStreamAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("UpdatePortalStreamAutomationHandler ({}) request received", params.AutomationID);
  if (!params.AutomationData) return Fail(400, errors::kCodeMissingBody, std::string(kAutomationDataNil));
  const auto& body = *params.AutomationData;

  // Held until the function returns, so no other change under this lock can come between the
  // folder check and the save.
  auto changes = automations_->LockAutomationChanges();
  auto [a, refusal] =
      AutomationOfKind<PortalStreamAutomation>(*automations_, params.AutomationID, kCodeUpdateWrongKind,
                                               "automation is not of type PortalStreamAutomationype: ");
  if (refusal) return std::move(refusal);

  // Set by a folder move or by enabling, and acted on once below, so a request that does both
  // starts the automation a single time.
  bool start = false;
  if (auto moved = MoveFolder(*automations_, *a, body.Path, true, &start)) return moved;
  if (body.Name) a->SetName(*body.Name);
  if (body.Message) a->SetMessage(*body.Message);
  if (body.SenderEmail) a->SetSenderEmail(*body.SenderEmail);
  if (body.Whitelist) a->SetWhitelist(*body.Whitelist);
  // Only a real change counts. Sending true for an automation that is already enabled neither asks
  // the portal again nor sets start.
  if (body.Enabled && *body.Enabled != a->Enabled()) {
    if (*body.Enabled) {
      // Only enabling needs the portal, and it is asked with the subdomain and password the
      // automation holds at this point. A refusal returns before SetEnabled, so the automation
      // stays disabled.
      if (auto refused = PortalEnableRefusal(*shares_, *logger_, requestContext(params.HTTPRequest),
                                             a->PortalSubdomain(), a->PortalPassword(), "stream"))
        return refused;
      start = true;
    }
    a->SetEnabled(*body.Enabled);
  }
  if (body.UploadPriority) a->SetUploadPriority(*body.UploadPriority);
  // Starting waits until the new folder, the enabled flag and the priority are in place. A failed
  // start does not fail the update, which goes on to be saved.
  if (start) errors::Ignore(automations_->StartAutomation(a->ID()), kStartNotExamined);

  // The unit, seconds, must match the one create uses for the timeout. As with the other helpers,
  // null means success and anything else is returned as the answer.
  if (auto failed = FinishPortalUpdate<std::chrono::seconds>(
          *automations_, *logger_, requestContext(params.HTTPRequest), *a, body, kStreamTimeoutMin,
          kStreamTimeoutTooSmall, &service::AutomationsFacade::Save<automations::PortalStreamKind>,
          "portal stream")) {
    return failed;
  }
  // Built from the automation after saving, so the caller sees the values now in force.
  return AnswerOf<operations::UpdatePortalStreamAutomationOK>(*a, *automations_);
}

ResponderPtr AutomationsHandlers::DeletePortalStreamAutomationHandler(
    operations::DeletePortalStreamAutomationParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debugf("DeletePortalStreamAutomationHandler ({}) request received", params.AutomationID);
  // The kind given to Delete has to match the class looked up here, as it does for Save in the
  // update.
  return DeleteOfKind<PortalStreamAutomation>(
      *automations_, params.AutomationID, kNotPortalStream,
      &service::AutomationsFacade::Delete<automations::PortalStreamKind>);
}

ResponderPtr AutomationsHandlers::GetPortalStreamAutomationHandler(
    const operations::GetPortalStreamAutomationParams& params, PrincipalRef) {
  // Reads take no change lock here and are not refused in config mode.
  return GetOfKind<operations::GetPortalStreamAutomationOK, PortalStreamAutomation>(
      *automations_, params.AutomationID, kNotPortalStream);
}

ResponderPtr AutomationsHandlers::ExportPortalStreamAutomationHandler(
    const operations::ExportPortalStreamAutomationParams& params, PrincipalRef) {
  // Differs from get in the answer type and the helper; the lookup by id and the wrong-kind text
  // are the same.
  return ExportOfKind<operations::ExportPortalStreamAutomationOK, PortalStreamAutomation>(
      *automations_, params.AutomationID, kNotPortalStream);
}

}  // namespace vusk::restapi::handlers
