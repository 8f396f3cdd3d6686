#pragma once

// What the handlers of the upload and stream kinds share: the portal checks, the team values,
// the timeouts and the move of the watched folder.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "restapi/handlers/automations.h"
#include "service/shares.h"
#include "service/uploads.h"

namespace vusk::restapi::handlers {

// The answer of a watched-folder kind, read field by field through the automation's accessors.
// The upload kinds give their timeout in minutes, the stream kinds in seconds.
template <class Resp, class K>
Resp WatchedRespOf(K& a, const std::string& pollInterval) {
  Resp r;
  r.CreationTime = a.CreationTime();
  r.Enabled = a.Enabled();
  r.ID = a.ID();
  r.LastPoll = a.LastPoll();
  r.Message = a.Message();
  r.Name = a.Name();
  r.Path = a.Directory();
  r.PollInterval = pollInterval;
  r.UploadPriority = a.UploadPriority();
  if constexpr (requires { r.PortalSubdomain; }) {
    r.PortalID = a.PortalID();
    r.PortalPassword = a.PortalPassword();
    r.PortalSubdomain = a.PortalSubdomain();
    r.SenderEmail = a.SenderEmail();
  } else {
    r.DeleteAfter = WholeDays(a.PackageExpiration());
    r.DownloadLimit = a.LinkAccessLimit();
    r.DownloadPassword = a.LinkPassword();
    r.RecipientEmails = a.RecipientEmails();
    r.Tag = a.Tag();
    r.TeamID = a.TeamID();
    r.TeamspaceID = a.TeamspaceID();
    r.UnlimitedStorage = a.UnlimitedStorage();
  }
  if constexpr (requires { r.Whitelist; }) {
    r.Whitelist = a.Whitelist();
    r.Timeout = WholeSeconds(a.Timeout());
  } else {
    r.Blacklist = a.Blacklist();
    r.DeleteFilesAfterUpload = a.DeleteFilesAfterUpload();
    r.PackageNameSuffix = a.PackageNameSuffix();
    r.SendLooseFiles = a.SendLooseFiles();
    r.Timeout = WholeMinutes(a.Timeout());
  }
  return r;
}

// The record a create makes of its body; the id, timeout and expiration are the caller's.
template <class Rec, class Body>
Rec WatchedRecordOf(const Body& body) {
  Rec r;
  r.name = body.Name;
  r.message = body.Message;
  r.directory = body.Path;
  r.enabled = body.Enabled;
  r.priority = body.UploadPriority;
  if constexpr (requires { body.PortalSubdomain; }) {
    r.portalSubdomain = body.PortalSubdomain;
    r.portalPassword = body.PortalPassword;
    r.senderEmail = body.SenderEmail;
  } else {
    r.teamID = body.TeamID;
    r.teamspaceID = body.TeamspaceID;
    r.recipientEmails = body.RecipientEmails.value_or(std::vector<std::string>{});
    r.linkAccessLimit = body.DownloadLimit;
    r.linkPassword = body.DownloadPassword;
    r.unlimitedStorage = body.UnlimitedStorage.value_or(false);
    r.tag = body.Tag;
  }
  if constexpr (requires { body.Whitelist; }) {
    r.whitelist = body.Whitelist.value_or(std::vector<std::string>{});
  } else {
    r.packageNameSuffix = body.PackageNameSuffix;
    r.deleteFilesAfterUpload = body.DeleteFilesAfterUpload;
    r.sendLooseFiles = body.SendLooseFiles;
    r.blacklist = body.Blacklist.value_or(std::vector<std::string>{});
  }
  return r;
}

// A create's look-up of its portal: an unknown subdomain is refused before anything else. The id
// found is not kept; the manager resolves the portal again when it creates. The look-up ends
// with ctx, the request's.
operations::ResponderPtr PortalLookupRefusal(service::SharesFacade& svc, logging::Logger& logger,
                                             const base::Context& ctx, const std::string& subdomain);

// Enabling a portal kind: the portal it names at this moment, read with its password, must not
// want metadata forms; the look-up ends with ctx. kindWords: "upload" or "stream".
operations::ResponderPtr PortalEnableRefusal(service::SharesFacade& svc, logging::Logger& logger,
                                             const base::Context& ctx, const std::string& subdomain,
                                             const std::string& password, std::string_view kindWords);

// A failed save of an update, logged as "failed to save updated <kind> automation: <text>".
operations::ResponderPtr SaveRefusal(logging::Logger& logger, const errors::ErrorPtr& err,
                                     std::string_view kind);

// A request's timeout in Unit, refused below min (as tooSmall says) or beyond what a duration holds.
template <class Unit>
std::pair<base::Duration, operations::ResponderPtr> TimeoutOf(int64_t given, int64_t min,
                                                              std::string_view tooSmall) {
  if (given < min) return {base::Duration{}, Fail(400, errors::kCodeInvalidTimeout, std::string(tooSmall))};
  auto d = DurationOf<Unit>(given);
  if (!d) return {base::Duration{}, Fail(400, errors::kCodeInvalidTimeout, "Timeout is too large")};
  return {*d, nullptr};
}

inline constexpr std::string_view kUploadTimeoutTooSmall = "Timeout must be greater than 0";
inline constexpr std::string_view kStreamTimeoutTooSmall = "Timeout must be greater than or equal to 5";
inline constexpr int64_t kStreamTimeoutMin = 5;

// A request's delete_after (whole days) as a package expiration; none stays none.
std::pair<std::optional<base::Duration>, operations::ResponderPtr> ExpirationOf(
    const std::optional<int64_t>& days);

// A team kind's update: the team values that the update leaves in force (each given one, else
// the automation's own) must pass the team's policy. The answer of a refusal, or none.
template <class K, class Body>
operations::ResponderPtr TeamValuesRefusal(service::UploadsFacade& svc, K& a, const Body& body) {
  std::optional<base::Duration> expiration = a.PackageExpiration();
  if (body.DeleteAfter) {
    auto [given, refusal] = ExpirationOf(body.DeleteAfter);
    if (refusal) return std::move(refusal);
    expiration = given;
  }
  auto [status, err] = svc.ValidateTeamUploadParams(
      svc.Context(), body.TeamID.value_or(a.TeamID()), expiration,
      body.UnlimitedStorage.value_or(a.UnlimitedStorage()), body.DownloadPassword.value_or(a.LinkPassword()),
      body.Tag ? body.Tag : a.Tag(), std::nullopt);
  if (err) return Fail(status, err);
  return nullptr;
}

// The team values of an update that are given (checked before by TeamValuesRefusal).
template <class K, class Body>
void ApplyTeamFields(K& a, const Body& body) {
  if (body.Name) a.SetName(*body.Name);
  if (body.Message) a.SetMessage(*body.Message);
  if (body.TeamID) a.SetTeamID(*body.TeamID);
  if (body.TeamspaceID) a.SetTeamspaceID(*body.TeamspaceID);
  if (body.RecipientEmails) a.SetRecipientEmails(*body.RecipientEmails);
  if (body.DownloadLimit) a.SetLinkAccessLimit(*body.DownloadLimit);
  if (body.DownloadPassword) a.SetLinkPassword(*body.DownloadPassword);
  if (body.DeleteAfter) a.SetPackageExpiration(DurationOf<std::chrono::days>(*body.DeleteAfter));
  if (body.UnlimitedStorage) a.SetUnlimitedStorage(*body.UnlimitedStorage);
  if (body.Tag) a.SetTag(body.Tag);
}

// An update's move of the watched folder, when path is given and differs from it byte for byte:
// the folder of no other watched-folder automation may overlap the new one (nor, withLoopCheck,
// hold a download destination), then the folder is set. True in *restart when the automation is
// enabled and so has to start again on the new folder.
template <class K>
operations::ResponderPtr MoveFolder(service::AutomationsFacade& svc, K& a,
                                    const std::optional<std::string>& path, bool withLoopCheck,
                                    bool* restart) {
  if (!path || *path == a.Directory()) return nullptr;
  const auto all = FoldersOf(svc.GetAutomations());
  if (auto conflict = checkWatchFolderUniqueness(&a, *path, all)) return Fail(400, conflict);
  if (withLoopCheck) {
    if (auto conflict = checkStreamAutomationForLoops(&a, *path, all)) return Fail(400, conflict);
  }
  a.SetDirectory(*path);
  if (a.Enabled()) *restart = true;
  return nullptr;
}

// The end that both portal kinds' updates share: the new subdomain (its portal looked up, no
// forms or password checked), the password, the timeout and the save. Null when saved; else the
// answer. kind: "portal upload" or "portal stream".
template <class Unit, class K, class Body>
operations::ResponderPtr FinishPortalUpdate(service::AutomationsFacade& svc, logging::Logger& logger,
                                            const base::Context& ctx, K& a, const Body& body,
                                            int64_t minTimeout, std::string_view tooSmall,
                                            errors::ErrorPtr (service::AutomationsFacade::*save)(K&),
                                            std::string_view kind) {
  if (body.PortalSubdomain) {
    if (auto err = a.SetPortalSubdomain(ctx, *body.PortalSubdomain)) {
      logger.Errorf("failed to update {} automation portal_subdomain: {}", kind, err->Message());
      return Fail(500, err->Code(), fmt::format("failed to update portal subdomain: {}", err->Message()));
    }
  }
  if (body.PortalPassword) a.SetPortalPassword(*body.PortalPassword);
  if (body.Timeout) {
    auto [timeout, badTimeout] = TimeoutOf<Unit>(*body.Timeout, minTimeout, tooSmall);
    if (badTimeout) return std::move(badTimeout);
    a.SetTimeout(timeout);
  }
  if (auto err = (svc.*save)(a)) return SaveRefusal(logger, err, kind);
  return nullptr;
}

// The state change at the end of an upload kind's update: a start when it was turned on, a stop
// when off, and a stop and start when its folder moved while it stays on.
template <class K>
void RestartAsNeeded(service::AutomationsFacade& svc, K& a, std::optional<bool> turnedOn, bool folderMoved) {
  if (turnedOn == true) {
    errors::Ignore(svc.StartAutomation(a.ID()), kStartNotExamined);
  } else if (turnedOn == false) {
    a.Stop();
  } else if (folderMoved) {
    a.Stop();
    errors::Ignore(svc.StartAutomation(a.ID()), kStartNotExamined);
  }
}

}  // namespace vusk::restapi::handlers
