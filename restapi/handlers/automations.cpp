// The list of every automation, the import of an export string, and what the automation
// handlers of every kind share.

#include "restapi/handlers/automations.h"

#include "pkg/automations/all_portals_download.h"
#include "pkg/automations/portal_download.h"
#include "pkg/automations/portal_upload.h"
#include "pkg/automations/stream.h"
#include "pkg/automations/team_upload.h"
#include "pkg/base/uuid.h"
#include "pkg/misc/misc.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// A count of Unit in d, rounded half up.
template <class Unit>
int64_t Whole(base::Duration d, double scale = 1) {
  return static_cast<int64_t>(std::chrono::duration<double, typename Unit::period>(d).count() / scale + 0.5);
}

// What the checks read of a watched-folder kind.
template <class K>
AutomationFolders Watched(K& a, AutomationKind kind) {
  AutomationFolders f{.self = &a, .kind = kind, .name = a.Name(), .directory = a.Directory()};
  if constexpr (requires { a.PortalSubdomain(); }) f.portalSubdomain = a.PortalSubdomain();
  return f;
}

}  // namespace

int64_t WholeMinutes(base::Duration d) { return Whole<std::chrono::minutes>(d); }
int64_t WholeSeconds(base::Duration d) { return Whole<std::chrono::seconds>(d); }
std::optional<int64_t> WholeDays(const std::optional<base::Duration>& d) {
  if (!d) return std::nullopt;
  return Whole<std::chrono::hours>(*d, 24);
}

std::string AutomationTypeText(const automations::Automation& a) { return "*automations." + a.TypeName(); }

std::string PollIntervalText(const service::Service& svc) {
  return misc::ToIso8601(svc.AutomationPollInterval());
}

std::vector<AutomationFolders> FoldersOf(const std::vector<automations::AutomationPtr>& all) {
  std::vector<AutomationFolders> out;
  out.reserve(all.size());
  for (const auto& a : all) {
    if (auto pd = std::dynamic_pointer_cast<automations::PortalDownloadAutomation>(a)) {
      out.push_back({.self = pd.get(),
                     .kind = AutomationKind::kPortalDownload,
                     .name = pd->Name(),
                     .destination = pd->Destination(),
                     .portalSubdomain = pd->PortalSubdomain()});
    } else if (auto ap = std::dynamic_pointer_cast<automations::AllPortalsDownloadAutomation>(a)) {
      out.push_back({.self = ap.get(),
                     .kind = AutomationKind::kAllPortalsDownload,
                     .name = ap->Name(),
                     .destination = ap->Destination()});
    } else if (auto pu = std::dynamic_pointer_cast<automations::PortalUploadAutomation>(a)) {
      out.push_back(Watched(*pu, AutomationKind::kPortalUpload));
    } else if (auto tu = std::dynamic_pointer_cast<automations::TeamUploadAutomation>(a)) {
      out.push_back(Watched(*tu, AutomationKind::kTeamUpload));
    } else if (auto ps = std::dynamic_pointer_cast<automations::PortalStreamAutomation>(a)) {
      out.push_back(Watched(*ps, AutomationKind::kPortalStream));
    } else if (auto ts = std::dynamic_pointer_cast<automations::TeamStreamAutomation>(a)) {
      out.push_back(Watched(*ts, AutomationKind::kTeamStream));
    }
  }
  return out;
}

namespace {

// Appends the automation's answer to list when it is a K.
template <class K, class List>
bool AppendIf(const automations::AutomationPtr& a, List& list, const std::string& poll) {
  auto typed = std::dynamic_pointer_cast<K>(a);
  if (typed) list->emplace_back(AutomationRespOf(*typed, poll));
  return typed != nullptr;
}

}  // namespace

ResponderPtr SwaggerHandlers::GetAutomationsHandler(operations::GetAutomationsParams, PrincipalRef) {
  models::AutomationsResp out;
  out.AllPortalsDownloadAutomations.emplace();
  out.PortalDownloadAutomations.emplace();
  out.PortalStreamAutomations.emplace();
  out.PortalUploadAutomations.emplace();
  out.TeamStreamAutomations.emplace();
  out.TeamUploadAutomations.emplace();
  const std::string poll = PollIntervalText(*service_);
  for (const auto& a : service_->GetAutomations()) {
    (void)(AppendIf<automations::PortalDownloadAutomation>(a, out.PortalDownloadAutomations, poll) ||
           AppendIf<automations::AllPortalsDownloadAutomation>(a, out.AllPortalsDownloadAutomations, poll) ||
           AppendIf<automations::PortalUploadAutomation>(a, out.PortalUploadAutomations, poll) ||
           AppendIf<automations::TeamUploadAutomation>(a, out.TeamUploadAutomations, poll) ||
           AppendIf<automations::PortalStreamAutomation>(a, out.PortalStreamAutomations, poll) ||
           AppendIf<automations::TeamStreamAutomation>(a, out.TeamStreamAutomations, poll));
  }
  auto r = Make<operations::GetAutomationsOK>();
  r->Payload = std::move(out);
  return r;
}

namespace {

// The creation of the kind that the envelope's source names, with a new id; none for a source
// outside the six (which the decoder refuses first).
std::optional<errors::Result<automations::AutomationPtr>> CreateImported(
    service::Service& svc, const automations::EncodedAutomation& e) {
  const std::string id = base::NewUUID();
  auto withID = [&](auto record) {
    record.id = id;
    return record;
  };
  if (e.Source == automations::kSourcePortalDownload && e.PortalDownload) {
    const auto r = automations::RecordFrom(*e.PortalDownload);
    return svc.CreatePortalDownloadAutomation(id, r.name, r.portalSubdomain, r.destination, r.effectiveTime,
                                              r.createPackageFolder, r.enabled, r.priority);
  }
  if (e.Source == automations::kSourceAllPortalsDownload && e.AllPortalsDownload) {
    const auto r = automations::RecordFrom(*e.AllPortalsDownload);
    return svc.CreateAllPortalsDownloadAutomation(id, r.name, r.teamID, r.destination, r.effectiveTime,
                                                  r.createPackageFolder, r.createPortalSubfolder, r.enabled,
                                                  r.priority);
  }
  if (e.Source == automations::kSourcePortalUpload && e.PortalUpload) {
    return svc.CreatePortalUploadAutomation(withID(automations::RecordFrom(*e.PortalUpload)));
  }
  if (e.Source == automations::kSourceTeamUpload && e.TeamUpload) {
    return svc.CreateTeamUploadAutomation(withID(automations::RecordFrom(*e.TeamUpload)));
  }
  if (e.Source == automations::kSourcePortalStream && e.PortalStream) {
    return svc.CreatePortalStreamAutomation(withID(automations::RecordFrom(*e.PortalStream)));
  }
  if (e.Source == automations::kSourceTeamStream && e.TeamStream) {
    return svc.CreateTeamStreamAutomation(withID(automations::RecordFrom(*e.TeamStream)));
  }
  return std::nullopt;
}

}  // namespace

ResponderPtr SwaggerHandlers::ImportAutomationHandler(operations::ImportAutomationParams params,
                                                      PrincipalRef) {
  logger_->Debugf("ImportAutomationHandler request received");
  if (!params.AutomationImportData) return Fail(400, errors::kCodeMissingBody, "AutomationImportData is nil");
  auto [decoded, decodeErr] = automations::DecodeAutomation(params.AutomationImportData->Data);
  if (decodeErr) return Fail(400, decodeErr);
  // No conflict check: an imported automation may share its folder with another one.
  auto created = CreateImported(*service_, decoded);
  if (!created) {
    return Fail(400, errors::kCodeInvalidEncodedAutomation,
                "invalid encoded automation data: invalid automation source");
  }
  if (created->err) return Fail(500, created->err);
  auto r = Make<operations::ImportAutomationOK>();
  r->Payload = models::OK{.Code = 200};
  return r;
}

}  // namespace vusk::restapi::handlers
