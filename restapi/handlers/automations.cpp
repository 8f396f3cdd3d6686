// The list of every automation, the import of an export string, and what the automation
// handlers of every kind share.

#include "restapi/handlers/automations.h"

#include <functional>

#include "engine/automations/kinds.h"
#include "pkg/base/text.h"
#include "pkg/base/uuid.h"
#include "restapi/handlers/handlers.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// A count of Unit in d, rounded half up by the same rule the automations' store uses.
template <class Unit>
int64_t Whole(base::Duration d, double scale = 1) {
  const double units = std::chrono::duration<double, typename Unit::period>(d).count() / scale;
  return static_cast<int64_t>(units + 0.5);  // NOLINT(bugprone-incorrect-roundings): the listed rule
}

// The local API's side of each kind: its list in the answer of every automation and its kind in
// the folder checks.
template <auto List, AutomationKind Folders>
struct ApiRow {
  static constexpr auto kList = List;
  static constexpr AutomationKind kFolders = Folders;
};

template <class Kind>
struct ApiKind;
template <>
struct ApiKind<automations::PortalDownloadKind>
    : ApiRow<&models::AutomationsResp::PortalDownloadAutomations, AutomationKind::kPortalDownload> {};
template <>
struct ApiKind<automations::AllPortalsDownloadKind>
    : ApiRow<&models::AutomationsResp::AllPortalsDownloadAutomations, AutomationKind::kAllPortalsDownload> {};
template <>
struct ApiKind<automations::PortalUploadKind>
    : ApiRow<&models::AutomationsResp::PortalUploadAutomations, AutomationKind::kPortalUpload> {};
template <>
struct ApiKind<automations::TeamUploadKind>
    : ApiRow<&models::AutomationsResp::TeamUploadAutomations, AutomationKind::kTeamUpload> {};
template <>
struct ApiKind<automations::PortalStreamKind>
    : ApiRow<&models::AutomationsResp::PortalStreamAutomations, AutomationKind::kPortalStream> {};
template <>
struct ApiKind<automations::TeamStreamKind>
    : ApiRow<&models::AutomationsResp::TeamStreamAutomations, AutomationKind::kTeamStream> {};

}  // namespace

int64_t WholeMinutes(base::Duration d) { return Whole<std::chrono::minutes>(d); }
int64_t WholeSeconds(base::Duration d) { return Whole<std::chrono::seconds>(d); }
std::optional<int64_t> WholeDays(const std::optional<base::Duration>& d) {
  if (!d) return std::nullopt;
  return Whole<std::chrono::hours>(*d, 24);
}

std::string AutomationTypeText(const automations::Automation& a) { return "*automations." + a.TypeName(); }

std::string PollIntervalText(const service::AutomationsFacade& svc) {
  return base::ToIso8601(svc.AutomationPollInterval());
}

std::vector<AutomationFolders> FoldersOf(const std::vector<automations::AutomationPtr>& all) {
  std::vector<AutomationFolders> out;
  out.reserve(all.size());
  for (const auto& a : all) {
    automations::VisitKind(*a, [&](auto kind, auto& typed) {
      AutomationFolders f{.self = &typed, .kind = ApiKind<decltype(kind)>::kFolders, .name = typed.Name()};
      if constexpr (requires { typed.Directory(); }) f.directory = typed.Directory();
      if constexpr (requires { typed.Destination(); }) f.destination = typed.Destination();
      if constexpr (requires { typed.PortalSubdomain(); }) f.portalSubdomain = typed.PortalSubdomain();
      out.push_back(std::move(f));
    });
  }
  return out;
}

ResponderPtr AutomationsHandlers::GetAutomationsHandler(operations::GetAutomationsParams, PrincipalRef) {
  models::AutomationsResp out;
  automations::AnyKind([&](auto kind) {
    (out.*ApiKind<decltype(kind)>::kList).emplace();
    return false;
  });
  const std::string poll = PollIntervalText(*automations_);
  for (const auto& a : automations_->GetAutomations()) {
    automations::VisitKind(*a, [&](auto kind, auto& typed) {
      (out.*ApiKind<decltype(kind)>::kList)->emplace_back(AutomationRespOf(typed, poll));
    });
  }
  auto r = Make<operations::GetAutomationsOK>();
  r->Payload = std::move(out);
  return r;
}

namespace {

// The creation of the kind that the envelope's source names, with a new id; none for a source
// outside the kinds (which the decoder refuses first).
std::optional<errors::Result<automations::AutomationPtr>> CreateImported(
    service::AutomationsFacade& svc, const automations::EncodedAutomation& e) {
  std::optional<errors::Result<automations::AutomationPtr>> created;
  automations::AnyKind([&](auto kind) {
    using Kind = decltype(kind);
    const auto& section = e.*Kind::kSection;
    if (e.Source != Kind::kSource || !section) return false;
    auto record = automations::RecordFrom(*section);
    record.id = base::NewUUID();
    created = svc.Create<Kind>(std::move(record));
    return true;
  });
  return created;
}

}  // namespace

ResponderPtr AutomationsHandlers::ImportAutomationHandler(operations::ImportAutomationParams params,
                                                          PrincipalRef) {
  logger_->Debugf("ImportAutomationHandler request received");
  if (!params.AutomationImportData) return Fail(400, errors::kCodeMissingBody, "AutomationImportData is nil");
  auto [decoded, decodeErr] = automations::DecodeAutomation(params.AutomationImportData->Data);
  if (decodeErr) return Fail(400, decodeErr);
  // No conflict check: an imported automation may share its folder with another one.
  auto created = CreateImported(*automations_, decoded);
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
