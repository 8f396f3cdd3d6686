#pragma once

// What the automation handlers share: the rules against conflicting folders, the look-up of an
// automation of one kind, and the values every answer carries.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/automations/automation.h"
#include "engine/automations/durations.h"
#include "engine/automations/encode.h"
#include "pkg/errors/error.h"
#include "pkg/models/automation_responses.h"
#include "restapi/handlers/helpers.h"
#include "service/automations.h"

namespace vusk::automations {
class PortalDownloadAutomation;
class AllPortalsDownloadAutomation;
class PortalUploadAutomation;
class TeamUploadAutomation;
class PortalStreamAutomation;
class TeamStreamAutomation;
}  // namespace vusk::automations

namespace vusk::restapi::handlers {

// A conflict between two automations' folders.
inline constexpr int64_t kCodeAutomationConflict = errors::kCodeDuplicateAutomation;
// An update of an automation of another kind.
inline constexpr int64_t kCodeUpdateWrongKind = errors::kCodeIncorrectAutomationType;
inline constexpr std::string_view kAutomationDataNil = "AutomationData is nil";
// Why an update's start of the automation it has just read is not examined.
inline constexpr std::string_view kStartNotExamined =
    "fails only for an id not held, and this one was just read";

// ---- Conflict rules (automations_conflicts.cpp) ----------------------------------------------
// Folder paths are compared as plain texts split at "/" (one leading and one trailing empty
// piece dropped), never cleaned or resolved; pieces compare byte for byte.

// One folder contains the other, or both are the same; a folder of no pieces overlaps every one.
bool directoriesOverlap(std::string_view dir1, std::string_view dir2);
// path is the directory or lies inside it.
bool pathNestedInDirectory(std::string_view path, std::string_view directory);

enum class AutomationKind {
  kPortalDownload,
  kAllPortalsDownload,
  kPortalUpload,
  kTeamUpload,
  kPortalStream,
  kTeamStream
};

// What the checks read of one automation, read once through its accessors.
struct AutomationFolders {
  const automations::Automation* self = nullptr;  // the live object: the one an update skips
  AutomationKind kind = AutomationKind::kPortalDownload;
  std::string name{};
  std::string directory{};        // the watched folder of the upload and stream kinds
  std::string destination{};      // the download kinds' folder
  std::string portalSubdomain{};  // the portal kinds'
};

// The list in its order (id ascending); a kind the checks do not know is left out.
std::vector<AutomationFolders> FoldersOf(const std::vector<automations::AutomationPtr>& all);

// Each answers the first conflict in the list's order (code kCodeAutomationConflict, naming the
// other automation), or none. oldAutomation: the automation being updated, skipped; null on create.
errors::ErrorPtr checkWatchFolderUniqueness(const automations::Automation* oldAutomation,
                                            std::string_view path,
                                            const std::vector<AutomationFolders>& automations);
errors::ErrorPtr checkStreamAutomationForLoops(const automations::Automation* oldAutomation,
                                               std::string_view path,
                                               const std::vector<AutomationFolders>& automations);
errors::ErrorPtr checkPortalUploadAutomationForLoops(std::string_view portalSubdomain,
                                                     std::string_view watchFolderPath,
                                                     const std::vector<AutomationFolders>& automations);
// portalSubdomain is empty for an all-portals download automation.
errors::ErrorPtr checkPortalDownloadAutomationForConflicts(std::string_view portalSubdomain,
                                                           std::string_view destination,
                                                           const std::vector<AutomationFolders>& automations);

// ---- Look-ups and answers (automations.cpp) ------------------------------------------------
// The type name of an automation as the kind checks print it: "*automations.PortalDownloadAutomation".
std::string AutomationTypeText(const automations::Automation& a);

// The service's poll interval as every answer writes it.
std::string PollIntervalText(const service::AutomationsFacade& svc);

// Each kind's answer, read field by field through the automation's accessors (automations_<kind>.cpp).
models::PortalDownloadAutomationResp AutomationRespOf(automations::PortalDownloadAutomation& a,
                                                      const std::string& pollInterval);
models::AllPortalsDownloadAutomationResp AutomationRespOf(automations::AllPortalsDownloadAutomation& a,
                                                          const std::string& pollInterval);
models::PortalUploadAutomationResp AutomationRespOf(automations::PortalUploadAutomation& a,
                                                    const std::string& pollInterval);
models::TeamUploadAutomationResp AutomationRespOf(automations::TeamUploadAutomation& a,
                                                  const std::string& pollInterval);
models::PortalStreamAutomationResp AutomationRespOf(automations::PortalStreamAutomation& a,
                                                    const std::string& pollInterval);
models::TeamStreamAutomationResp AutomationRespOf(automations::TeamStreamAutomation& a,
                                                  const std::string& pollInterval);

// Durations as the answers give them: whole minutes or seconds, and days of package expiration
// (none: null), each rounded half up.
int64_t WholeMinutes(base::Duration d);
int64_t WholeSeconds(base::Duration d);
std::optional<int64_t> WholeDays(const std::optional<base::Duration>& d);

using automations::DurationOf;

// The automation with the id, as kind K; else the answer: the look-up's failure, or
// wrongKindCode with wrongKindPrefix followed by the type name of what was found. Callers bind
// the pair's parts by name, and a structured binding is returned with std::move: clang moves
// from one only when told.
template <class K>
std::pair<std::shared_ptr<K>, operations::ResponderPtr> AutomationOfKind(service::AutomationsFacade& svc,
                                                                         const std::string& id,
                                                                         int64_t wrongKindCode,
                                                                         std::string_view wrongKindPrefix) {
  auto [found, err] = svc.GetAutomation(id);
  if (err) return {nullptr, Fail(400, err)};
  auto typed = std::dynamic_pointer_cast<K>(found);
  if (!typed)
    return {nullptr, Fail(400, wrongKindCode, std::string(wrongKindPrefix) + AutomationTypeText(*found))};
  return {typed, nullptr};
}

// The success answer OK with the kind's answer of the automation.
template <class OK, class K>
operations::ResponderPtr AnswerOf(K& a, const service::AutomationsFacade& svc) {
  auto r = operations::Make<OK>();
  r->Payload = AutomationRespOf(a, PollIntervalText(svc));
  return r;
}

// A get: the look-up and kind check, then the kind's answer.
template <class OK, class K>
operations::ResponderPtr GetOfKind(service::AutomationsFacade& svc, const std::string& id,
                                   std::string_view wrongKindPrefix) {
  auto [a, refusal] = AutomationOfKind<K>(svc, id, errors::kCodeWrongAutomationKind, wrongKindPrefix);
  if (refusal) return std::move(refusal);
  return AnswerOf<OK>(*a, svc);
}

// A delete after its guard and log line: the look-up and kind check, then the service's delete
// of that kind; a refusal is answered 400.
template <class K>
operations::ResponderPtr DeleteOfKind(
    service::AutomationsFacade& svc, const std::string& id, std::string_view wrongKindPrefix,
    errors::ErrorPtr (service::AutomationsFacade::*remove)(const std::string&)) {
  auto [a, refusal] = AutomationOfKind<K>(svc, id, errors::kCodeWrongAutomationKind, wrongKindPrefix);
  if (refusal) return std::move(refusal);
  if (auto err = (svc.*remove)(id)) return Fail(400, err);
  return Acknowledge();
}

// An export: the look-up and kind check, then the export string (a failure is answered 400).
template <class OK, class K>
operations::ResponderPtr ExportOfKind(service::AutomationsFacade& svc, const std::string& id,
                                      std::string_view wrongKindPrefix) {
  auto [a, refusal] = AutomationOfKind<K>(svc, id, errors::kCodeWrongAutomationKind, wrongKindPrefix);
  if (refusal) return std::move(refusal);
  auto [data, err] = automations::EncodeAutomation(*a);
  if (err) return Fail(400, err);
  auto r = operations::Make<OK>();
  r->Payload = models::ExportAutomationResponse{.Data = std::move(data)};
  return r;
}

// A create's conflict check and the creation, under the service's lock for automation changes
// so that no other change passes its check in between. A refused creation is logged as
// "<failure>: <text>" and answered 400.
template <class OK, class K>
operations::ResponderPtr CreateChecked(
    service::AutomationsFacade& svc, logging::Logger& logger,
    const std::function<errors::ErrorPtr(const std::vector<AutomationFolders>&)>& check,
    const std::function<errors::Result<automations::AutomationPtr>()>& create, std::string_view failure) {
  auto changes = svc.LockAutomationChanges();
  if (auto conflict = check(FoldersOf(svc.GetAutomations()))) return Fail(400, conflict);
  auto [created, err] = create();
  changes.unlock();
  if (err) {
    logger.Errorf("{}: {}", failure, err->Message());
    return Fail(400, err);
  }
  return AnswerOf<OK>(static_cast<K&>(*created), svc);
}

// The end that both download kinds' updates share: the package-folder flag, the enabled switch
// (turning on starts the automation; off needs nothing, the poll loop skips it), the priority and
// the save. Null when saved; else the answer, with the failure logged as saveFailure.
template <class K, class Body>
operations::ResponderPtr FinishDownloadUpdate(service::AutomationsFacade& svc, logging::Logger& logger, K& a,
                                              const Body& body,
                                              errors::ErrorPtr (service::AutomationsFacade::*save)(K&),
                                              std::string_view saveFailure) {
  if (body.CreatePackageFolder && *body.CreatePackageFolder != a.CreatePackageFolder()) {
    a.SetCreatePackageFolder(*body.CreatePackageFolder);
  }
  if (body.Enabled && *body.Enabled != a.Enabled()) {
    a.SetEnabled(*body.Enabled);
    if (*body.Enabled) errors::Ignore(svc.StartAutomation(a.ID()), kStartNotExamined);
  }
  if (body.DownloadPriority && *body.DownloadPriority != a.DownloadPriority()) {
    a.SetDownloadPriority(*body.DownloadPriority);
  }
  if (auto err = (svc.*save)(a)) {
    logger.Errorf("{}: {}", saveFailure, err->Message());
    return Fail(500, err->Code(), "failed to save updated automation: " + err->Message());
  }
  return nullptr;
}

}  // namespace vusk::restapi::handlers
