// The list of every automation, the import of an export string, and what the automation
// handlers of every kind share.

#include "restapi/handlers/automations.h"

#include "pkg/automations/all_portals_download.h"
#include "pkg/automations/portal_download.h"
#include "pkg/misc/misc.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using operations::Make;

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
    }
  }
  return out;
}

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
    if (auto pd = std::dynamic_pointer_cast<automations::PortalDownloadAutomation>(a)) {
      out.PortalDownloadAutomations->emplace_back(AutomationRespOf(*pd, poll));
    } else if (auto ap = std::dynamic_pointer_cast<automations::AllPortalsDownloadAutomation>(a)) {
      out.AllPortalsDownloadAutomations->emplace_back(AutomationRespOf(*ap, poll));
    }
  }
  auto r = Make<operations::GetAutomationsOK>();
  r->Payload = std::move(out);
  return r;
}

}  // namespace vusk::restapi::handlers
