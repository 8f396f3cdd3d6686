// Uploads: the team and portal packages on the backend with their registered uploads, the scan
// of local paths into items, start, pause, cancel and the getters.

#include "service/uploads.h"

#include <fmt/format.h>

#include "client/core/misc/auth.h"
#include "client/core/vusk/vusk_client.h"
#include "client/files/packages/packages.h"
#include "client/files/team_packages/team_packages.h"
#include "client/portals/portal_metadata/portal_metadata.h"
#include "client/portals/portal_packages/portal_packages.h"
#include "client/records/files/package.h"
#include "client/records/files/team_package.h"
#include "client/records/portals/portal_package.h"
#include "engine/automations/automation.h"
#include "engine/automations/manager.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/state_change.h"
#include "engine/uploader/uploader.h"
#include "net/progress/publisher.h"
#include "pkg/base/uuid.h"
#include "pkg/jsonmodel/formats.h"
#include "pkg/jwt/package_token.h"
#include "service/calls.h"
#include "service/errors.h"
#include "service/folder_walk.h"
#include "service/transfer_ops.h"

namespace vusk::service {
namespace {

// Streams the upload's one file with its stream automation's time-out.
void streamWithAutomationTimeout(automations::Manager& manager, uploader::VuskUploader& engine,
                                 logging::Logger& logger, const errors::StderrLogger& stderrLogger,
                                 const transfer::UploadPtr& upload, uint64_t ticket) {
  // The upload's source ID is the ID of the automation that made it. The time-out is read from the
  // automation at each start, not from the upload, so a changed setting applies to the next start.
  // This function returns nothing: an early return below leaves a log line and no stream started.
  auto [automation, err] = manager.GetAutomation(upload->SourceID());
  if (err) {
    logger.Warningf("failed to get automation source {} to fetch stream timeout: {}", upload->SourceID(),
                    err);
    return;
  }
  // Any source other than the team stream counts as a portal stream here. That holds because
  // runUpload calls this for those two sources only.
  const char* kind =
      upload->Source() == automations::kSourceTeamStream ? "TeamStreamAutomation" : "PortalStreamAutomation";
  // The cast gives access to Timeout(), but it cannot tell a team stream from a portal stream, so
  // the type name has to match the upload's source as well.
  auto* stream = dynamic_cast<automations::StreamFolderAutomation*>(automation.get());
  if (stream == nullptr || automation->TypeName() != kind) {
    logger.Warningf("failed to cast automation to {} to fetch stream timeout: {}", kind,
                    automation->TypeName());
    return;
  }
  // The ticket is handed on unchanged, as runUpload does for an ordinary upload.
  if (auto streamErr = engine.Stream(upload, stream->Timeout(), ticket)) {
    // The code is logged in upper-case hexadecimal: 255 appears as FF.
    logger.Errorf("starting stream upload {}: ({:X}) {}", upload->ID(), streamErr->Code(),
                  streamErr->Message());
    errors::Ignore(stderrLogger.LogError(errors::New(fmt::format("failed to start stream upload {}: {}",
                                                                 upload->ID(), streamErr->Message()),
                                                     streamErr->Code())),
                   "the line is in the log too");
  }
}

// Encoding and then parsing the text escapes what JSON needs escaped, so a name such as a"b stays
// one string value instead of breaking the document.
jsonmodel::Any textValue(const std::string& text) {
  auto [json, err] = jsonmodel::Encode(text);
  return jsonmodel::Any::Parse(json).value;
}

// JSON null, which a reader can tell from an empty string; a team without a name gets it as its
// team_name.
jsonmodel::Any nullValue() { return jsonmodel::Any::Parse("null").value; }

errors::ErrorPtr invalidRecipient(const std::string& recipient) {
  return errors::New(fmt::format("recipient {} is not a valid email address", recipient),
                     errors::kCodeInvalidRecipient);
}

// The first rule with the key decides, and later ones with the same key are not read. The value is
// text and must be exactly "true", so "True" or "1" denies. A missing policy, rule list or key
// denies too.
bool hasPermission(const std::string& permission, const client::records::UserTeamMembership& membership) {
  if (!membership.Policy || !membership.Policy->Rules) return false;
  for (const auto& rule : *membership.Policy->Rules) {
    if (rule && rule->Key == permission) return rule->Value == "true";
  }
  return false;
}

// The whole stored row of a new upload, as the upload holds it.
transfer::UploadInfo uploadInfoOf(const transfer::Upload& u) {
  // The caller holds the upload's state lock, so that state, error and times belong together. The
  // copy is made field by field: a field added to UploadInfo and not copied here is stored with
  // its default value.
  transfer::UploadInfo info;
  info.uploadID = u.ID();
  info.state = u.State();
  info.uploadErr = u.Error();
  info.start = u.GetStart();
  info.end = u.GetEnd();
  info.uploadType = u.UploadType();
  info.ownerID = u.OwnerID();
  info.teamspaceID = u.TeamspaceID();
  info.name = u.Name();
  info.description = u.Description();
  info.packageID = u.PackageID();
  info.packageName = u.PackageName();
  info.packageToken = u.PackageToken();
  info.progressPublishers = u.ProgressPublishers();
  info.emptyDirs = u.EmptyDirectories();
  info.source = u.Source();
  info.sourceID = u.SourceID();
  info.priority = u.Priority();
  info.fifoRank = u.FIFORank();
  info.chunkSize = u.ChunkSize();
  info.verified = u.Verified();
  info.properties = u.Properties();
  return info;
}

}  // namespace

// Turns the backend's channel list into publishers, leaving out entries that are null, from
// another provider, for another topic or short of a key. A skipped entry is not an error: of three
// channels with one incomplete, two publishers come back. No list gives an empty result.
std::vector<std::shared_ptr<progress::Publisher>> parseProgressPublishers(
    const std::optional<std::vector<std::optional<client::records::ProgressChannel>>>& progChans) {
  std::vector<std::shared_ptr<progress::Publisher>> out;
  if (!progChans) return out;
  // These are the keys read with at() below, which throws on a missing one. A key read there has
  // to be listed here too, so that the test comes first.
  static constexpr const char* kKeys[] = {"channel_name", "auth_key", "publish_key", "subscribe_key"};
  for (const auto& ch : *progChans) {
    if (!ch || ch->Provider != "pubnub" || ch->Topic != "upload") continue;
    bool complete = true;
    for (const char* key : kKeys) complete = complete && ch->Auth.contains(key);
    if (!complete) continue;
    out.push_back(progress::NewPubNubUploadProgressPublisher(
        base::NewUUID(), ch->Auth.at("channel_name"), ch->Auth.at("auth_key"), ch->Auth.at("publish_key"),
        ch->Auth.at("subscribe_key")));
  }
  return out;
}

UploadsFacade::UploadsFacade(const UploadsComponents& components, SignIn& account, PortalLookup& portals)
    : UploadsComponents(components), account_(account), portals_(portals) {}

// ---- The operations both directions share (transfer_ops.h) -------------------------------------

struct UploadsFacade::Side {
  using T = transfer::Upload;
  using Facade = UploadsFacade;
  // Side is the type argument that fits the shared templates in ops to uploads: they get the
  // facade as an argument and reach its registry, engine, tasks and store through these functions.
  // As a nested type it may use the facade's private members.
  static errors::Result<transfer::Held<T>> get(UploadsFacade& f, const std::string& id) {
    return f.transferManager_->GetUpload(id);
  }
  static const errors::ErrorPtr& fatal() { return errors::ErrFatalUploadError; }
  static const errors::ErrorPtr& complete() { return errors::ErrUploadComplete; }
  static uploader::VuskUploader& engine(UploadsFacade& f) { return *f.upl_; }
  static base::TaskGroup& tasks(UploadsFacade& f) { return f.taskGroup_; }
  // This is the engine's CancelUpload, not the facade's method of the same name, which also
  // deletes the stored upload and may delete its backend package.
  static void stop(UploadsFacade& f, const std::string& id) { f.upl_->CancelUpload(id); }
  static void recalculateWindow(UploadsFacade& f) {
    f.transferManager_->SendFIFORecalculateConcurrentUploadsEvent();
  }
  // Writes the stored priority only; the upload in memory is not changed by this call.
  static errors::ErrorPtr storePriority(UploadsFacade& f, const std::string& id, int32_t priority) {
    return f.transferManager_->Store().UpdateUploadPriority(id, priority);
  }
  // API requests and file chunks queue in separate managers, so an operation on an upload's queued
  // work has to cover both. The pointers are borrowed and must not be kept beyond the facade.
  static std::vector<work::Manager*> workManagers(UploadsFacade& f) {
    return {f.uploadAPIRequestManager_.get(), f.uploadChunkRequestManager_.get()};
  }
  // The way back from the templates into this file: runUpload chooses between streaming and an
  // ordinary upload.
  static void run(UploadsFacade& f, const transfer::Held<T>& t, const std::vector<std::string>& itemIDs,
                  uint64_t ticket) {
    f.runUpload(t, itemIDs, ticket);
  }
};

errors::ErrorPtr UploadsFacade::StartUpload(const std::string& uploadID) {
  return ops::Start<Side>(*this, uploadID);
}
errors::ErrorPtr UploadsFacade::PauseUpload(const std::string& uploadID, bool checkState) {
  return ops::Pause<Side>(*this, uploadID, checkState);
}
errors::ErrorPtr UploadsFacade::PauseUploadItem(const std::string& uploadID, const std::string& itemID) {
  return ops::PauseItem<Side>(*this, uploadID, itemID);
}
errors::ErrorPtr UploadsFacade::ResumeUploadItem(const std::string& uploadID, const std::string& itemID) {
  return ops::ResumeItem<Side>(*this, uploadID, itemID);
}
errors::ErrorPtr UploadsFacade::SetUploadPriority(const std::string& uploadID, int32_t priority) {
  return ops::SetPriority<Side>(*this, uploadID, priority);
}
// Goes straight to the registry and not through ops. Nothing is returned, so the caller does not
// learn whether the rank was taken.
void UploadsFacade::SetUploadFIFORank(const std::string& uploadID, int32_t fifoRank) {
  transferManager_->UpdateUploadFIFORank(uploadID, fifoRank);
}

// Start and Pause only forward, so a change to StartUpload or PauseUpload reaches their callers as
// well.
errors::ErrorPtr UploadsFacade::Start(const std::string& id) { return StartUpload(id); }
errors::ErrorPtr UploadsFacade::Pause(const std::string& id, bool checkState) {
  return PauseUpload(id, checkState);
}
// The ticket comes from the engine and goes back to it: RunPaused takes one beside the upload's
// ID, and runUpload passes its ticket to the engine's Upload or Stream.
uint64_t UploadsFacade::StartTicket(const std::string& id) { return upl_->StartTicket(id); }
void UploadsFacade::RunPaused(const std::string& id, uint64_t ticket) {
  ops::RunPaused<Side>(*this, id, ticket);
}

// Makes the package on the backend first, then registers a local upload with the ID and token from
// the answer, then stores its row. Session, team and recipients are checked before the create
// call, so a refusal there leaves no package behind. The upload comes back without files and not
// started; StartNewUpload does the rest.
Answer<transfer::Held<transfer::Upload>> UploadsFacade::CreateTeamUploadPackage(
    const base::Context& ctx, CreateTeamUploadPackageParams p, Waiter waiter) {
  auto session = account_.GetSession();
  if (!session) return Refusal{401, errors::ErrNilSession};
  auto [team, teamRefusal] = account_.GetTeamWithSubscription(ctx, p.teamID, waiter);
  if (teamRefusal) return teamRefusal;
  // The three team entries replace any that the caller passed under the same keys, so they
  // describe the team that was looked up.
  p.properties["team_id"] = textValue(team.ID);
  p.properties["team_name"] = team.Name ? textValue(*team.Name) : nullValue();
  p.properties["team_subdomain"] = textValue(team.Subdomain);
  // One bad address refuses the whole request, and the error names the first one found.
  for (const auto& r : p.recipients) {
    if (!jsonmodel::IsEmail(r)) return Refusal{400, invalidRecipient(r)};
  }

  client::records::TeamPackage body;
  body.TeamspaceID = p.teamspaceID;
  body.Name = p.name;
  body.Description = p.description;
  body.Recipients = p.recipients;
  body.AccessLimit = p.linkAccessLimit;
  // The backend gets a point in time, not a duration: 48 hours asked for on Monday at 10:00
  // becomes Wednesday at 10:00. Unlimited storage wins over an expiration, and a zero duration
  // counts as none; in both cases Expiry stays unset.
  if (!p.unlimitedStorage.value_or(false) && p.packageExpiration && p.packageExpiration->count() != 0) {
    body.Expiry = clock_->WallNow().Add(*p.packageExpiration);
  }
  body.UnlimitedStorage = p.unlimitedStorage;
  body.Password = p.linkPassword;
  // A tag goes by ID when it has one and by name otherwise, never by both.
  if (p.tag) {
    client::records::TagPartial tag;
    if (!p.tag->ID.empty()) {
      tag.ID = p.tag->ID;
    } else {
      tag.Name = p.tag->Name;
    }
    body.Tag = tag;
  }
  auto params = BackendParams<client::team_packages::CreateTeamPackageParams>(ctx, clientFor(waiter));
  params.TeamID = team.ID;
  params.Package = std::move(body);
  auto [created, err] = vuskClient_->TeamPackages->CreateTeamPackage(&params, session->UserAuth());
  if (err) {
    return MapBackendFailure(err, {.prefix = "POST create team package: ", .mfa = MFATest::kNotEnabled},
                             *logger_);
  }
  const client::records::TeamPackage answer =
      created->Payload ? *created->Payload : client::records::TeamPackage{};

  // The upload's own ID is made here and is not the package ID from the backend. Local calls use
  // the first, package requests the second.
  const std::string uploadID = base::NewUUID();
  auto [upload, regErr] = transferManager_->NewTeamUpload(transfer::NewTeamUploadParams{
      .uploadID = uploadID,
      .teamID = p.teamID,
      .teamspaceID = p.teamspaceID,
      .packageID = answer.ID,
      .packageName = answer.Name.value_or(p.name),
      .packageToken = answer.AccessToken,
      .description = p.description,
      .progressPublishers = parseProgressPublishers(answer.ProgressChannels),
      .source = p.source,
      .sourceID = p.sourceID,
      .priority = p.priority,
      .chunkSize = p.chunkSize,
      .properties = std::move(p.properties),
  });
  if (regErr) return Refusal{500, regErr};
  logger_->Infof("Team Upload {} created", uploadID);
  if (auto saveErr = saveNewUpload(upload)) return Refusal{500, saveErr};
  // A name from a structured binding is not moved implicitly on return, so std::move is needed to
  // hand the upload over instead of copying it.
  return std::move(upload);
}

// Checks a team upload's settings against the membership without creating anything. The first
// broken rule is returned, as 403 for a missing permission and 400 for a setting the team does not
// allow; an empty Refusal means that all of them passed. A caller that already has the membership
// passes it in and saves the lookup.
Refusal UploadsFacade::ValidateTeamUploadParams(
    const base::Context& ctx, const std::string& teamID,
    const std::optional<base::Duration>& packageExpiration, std::optional<bool> unlimitedStorage,
    const std::optional<std::string>& downloadPassword, const std::optional<models::TagPartial>& tagPartial,
    const std::optional<client::records::UserTeamMembership>& membership, Waiter waiter) {
  client::records::UserTeamMembership team;
  if (membership) {
    team = *membership;
  } else {
    auto [found, refusal] = account_.GetUserTeam(ctx, teamID, waiter);
    // The error is rebuilt from message and code alone, so whatever else the lookup's error
    // carried stops here; the status is kept.
    if (refusal) return {refusal.status, errors::New(refusal.err->Message(), refusal.err->Code())};
    team = std::move(found);
  }
  if (!hasPermission("create_uploads", team)) {
    return {403, errors::New("you do not have permission to create uploads", errors::kCodeForbidden)};
  }
  // Absent and empty differ: an absent password is not tested here, while an empty one is refused
  // if the team enforces passwords. An unset team flag counts as false.
  if (downloadPassword && downloadPassword->empty() && team.EnforceDownloadPassword.value_or(false)) {
    return {400, errors::New("a download password is required for packages sent from the specified team",
                             errors::kCodeDownloadPasswordRequired)};
  }
  // A tag with a name may be a new one and needs the tag permission; a tag given by ID alone does
  // not.
  if (tagPartial && !tagPartial->Name.empty() && !hasPermission("manage_tags", team)) {
    return {403, errors::New("you do not have permission to create new tags", errors::kCodeForbidden)};
  }
  // Unlimited storage is treated as a custom expiry, so either setting needs the team's feature.
  // An explicit false for unlimited storage asks for nothing.
  if ((packageExpiration || unlimitedStorage.value_or(false)) && !team.CustomExpiryEnabled.value_or(false)) {
    return {400, errors::New("custom Expiry is not enabled for the provided team",
                             errors::kCodeCustomExpiryNotEnabled)};
  }
  return {};
}

// The portal counterpart of CreateTeamUploadPackage. It needs no session: the portal's access code
// authorises both create calls. The form answers go first because the package refers to them by
// the ID the backend gives back.
Answer<transfer::Held<transfer::Upload>> UploadsFacade::CreatePortalUploadPackage(
    const base::Context& ctx, CreatePortalUploadPackageParams p, Waiter waiter) {
  // The sender is optional, so only a non-empty one has to be an email address.
  if (!p.sender.empty() && !jsonmodel::IsEmail(p.sender)) return Refusal{400, invalidRecipient(p.sender)};
  const auto accessCode = client::misc::AccessCodeAuth(p.accessCode);
  std::string formDataID;
  // Without metadata no form response is created, and formDataID goes into the package empty.
  if (p.metadata) {
    client::records::MetadataFormSubmission answers;
    // Only each field's value is copied into the submission; the field's key stays the same.
    for (const auto& [field, value] : *p.metadata) answers[field].Value = value.Value;
    auto params =
        BackendParams<client::portal_metadata::CreatePortalFormResponseParams>(ctx, clientFor(waiter));
    params.PortalID = p.portalID;
    params.FormResponse = std::move(answers);
    auto [created, err] = vuskClient_->PortalMetadata->CreatePortalFormResponse(&params, accessCode);
    if (err) {
      return MapBackendFailure(err, {.prefix = "POST create portal package metadata: "}, *logger_);
    }
    if (created->Payload) formDataID = created->Payload->ID;
  }
  client::records::PortalPackage body;
  body.Name = p.name;
  body.Description = p.description;
  body.Sender = p.sender;
  body.FormDataID = formDataID;
  auto params = BackendParams<client::portal_packages::CreatePortalPackageParams>(ctx, clientFor(waiter));
  params.PortalID = p.portalID;
  params.Package = std::move(body);
  auto [created, err] = vuskClient_->PortalPackages->CreatePortalPackage(&params, accessCode);
  if (err) {
    return MapBackendFailure(err, {.prefix = "POST create portal package: "}, *logger_);
  }
  const client::records::PortalPackage answer =
      created->Payload ? *created->Payload : client::records::PortalPackage{};
  // The portal's names only label the upload; an unreadable portal leaves them empty.
  auto [portal, portalRefusal] = portals_.GetPortalInfoByID(ctx, p.portalID, p.accessCode, waiter);
  // As with a team, these entries replace the caller's under the same keys. A name that could not
  // be read becomes an empty string here, not the JSON null used for a team without a name.
  p.properties["portal_id"] = textValue(p.portalID);
  p.properties["portal_name"] = textValue(portalRefusal.err ? std::string() : portal.Name);
  p.properties["portal_subdomain"] = textValue(portalRefusal.err ? std::string() : portal.Subdomain);

  const std::string uploadID = base::NewUUID();
  auto [upload, regErr] = transferManager_->NewPortalUpload(transfer::NewPortalUploadParams{
      .uploadID = uploadID,
      .portalID = p.portalID,
      .packageID = answer.ID,
      .packageName = answer.Name,
      .packageToken = answer.AccessToken,
      .description = p.description,
      .progressPublishers = parseProgressPublishers(answer.ProgressChannels),
      .source = p.source,
      .sourceID = p.sourceID,
      .priority = p.priority,
      .chunkSize = p.chunkSize,
      .properties = std::move(p.properties),
  });
  if (regErr) return Refusal{500, regErr};
  logger_->Infof("Portal Upload {} created", uploadID);
  if (auto saveErr = saveNewUpload(upload)) return Refusal{500, saveErr};
  return std::move(upload);
}

// The row is copied under the state lock and written after the lock is released, so a reader of
// the upload's state does not wait for the store.
errors::ErrorPtr UploadsFacade::saveNewUpload(const transfer::UploadPtr& upload) {
  transfer::UploadInfo info;
  {
    transfer::StateGuard guard = upload->GuardState();
    info = uploadInfoOf(*upload);
  }
  return transferManager_->Store().SaveUploadInfo(info);
}

// Scans the paths into the upload first and stores the outcome second; a failed scan returns
// before anything is written. StartNewUpload relies on the scanned items being in the upload
// afterwards, when it asks for the item count.
errors::ErrorPtr UploadsFacade::AddFilesToUpload(const transfer::UploadPtr& upload,
                                                 const std::vector<std::string>& paths,
                                                 const BlacklistFunc& isBlacklisted) {
  auto [items, err] = ScanUploadPaths(*upload, paths, isBlacklisted, *logger_);
  if (err) return err;
  // One job: a crash or a failure leaves the scan stored whole or not at all.
  return transferManager_->Store().SaveUploadScan(upload, items, upload->Size());
}

// Takes a freshly created upload to its start: the optional first step, the scan, the test for
// items, the optional last step, then the start. It stops at the first failure, and the result
// names that step with its error. After a failed scan or an empty one the upload is always
// cancelled; for the other steps cancelUnstarted decides, so a caller can keep the upload and
// start it later.
NewUpload UploadsFacade::StartNewUpload(transfer::Held<transfer::Upload> upload,
                                        const NewUploadSteps& steps) {
  using Step = NewUpload::Step;
  const std::string id = upload->ID();
  NewUpload out;
  // The cancel's own error is kept apart in cancelErr, so it does not hide the failure that led to
  // it.
  auto fail = [&](Step step, errors::ErrorPtr err, bool cancel) {
    out.failed = step;
    out.err = std::move(err);
    // The package just made goes also when the caller has left.
    if (cancel) out.cancelErr = CancelUpload(ctx_, id);
    return out;
  };
  if (steps.first) {
    if (auto err = steps.first()) return fail(Step::kFirst, err, steps.cancelUnstarted);
  }
  if (auto err = AddFilesToUpload(upload, steps.paths, steps.isBlacklisted)) {
    return fail(Step::kAddFiles, err, true);
  }
  // Paths can scan without an error and still give no items, for example when there are no paths
  // at all.
  if (upload->ItemCount() == 0) {
    // A refused creation leaves nothing behind: no stored upload in error, no empty package.
    return fail(Step::kNoItems, errors::ErrUploadContainsNoItems, true);
  }
  if (steps.beforeStart) {
    if (auto err = steps.beforeStart()) return fail(Step::kBeforeStart, err, steps.cancelUnstarted);
  }
  // Only an error from StartUpload itself arrives here. What goes wrong later in runUpload is
  // logged there and does not change this result.
  if (auto err = StartUpload(id)) return fail(Step::kStart, err, steps.cancelUnstarted);
  return out;
}

// Every start of an upload comes here, from the local API, an automation or the start-up resume,
// so a stream upload always streams.
void UploadsFacade::runUpload(const transfer::UploadPtr& upload, const std::vector<std::string>& itemIDs,
                              uint64_t ticket) {
  const std::string id = upload->ID();
  const std::string source = upload->Source();
  // An empty item list means the whole upload. With item IDs the call is a resume of those items
  // and goes to the engine's Upload, whatever the source.
  if (itemIDs.empty() &&
      (source == automations::kSourceTeamStream || source == automations::kSourcePortalStream)) {
    // The automation is looked up here, on the task: an automation's run that starts the upload
    // holds the manager's lock until it returns.
    streamWithAutomationTimeout(*automationManager_, *upl_, *logger_, stderrLogger_, upload, ticket);
  } else if (auto err = upl_->Upload(upload, itemIDs, ticket)) {
    // The list also picks the wording: a failed start of the whole upload names the upload, a
    // failed resume names the first item as well. With two IDs, only the first appears.
    if (itemIDs.empty()) {
      logger_->Errorf("starting upload {}: ({:X}) {}", id, err->Code(), err->Message());
      errors::Ignore(stderrLogger_.LogError(errors::New(
                         fmt::format("failed to start upload {}: {}", id, err->Message()), err->Code())),
                     "the line is in the log too");
    } else {
      logger_->Errorf("resume upload {} item {}: ({:X}) {}", id, itemIDs.front(), err->Code(),
                      err->Message());
      errors::Ignore(stderrLogger_.LogError(errors::New(fmt::format("failed to start upload {} item {}: {}",
                                                                    id, itemIDs.front(), err->Message()),
                                                        err->Code())),
                     "the line is in the log too");
    }
  }
}

// Cancels in three stages: the upload is failed in memory and its engine work stopped, then it is
// deleted locally, then its backend package is deleted if it is still new. The last stage is a
// follow-up: an expired token or a package that cannot be fetched still counts as a successful
// cancel. A completed upload is deleted locally but its package stays.
errors::ErrorPtr UploadsFacade::CancelUpload(const base::Context& ctx, const std::string& uploadID) {
  auto [upload, err] = transferManager_->GetUpload(uploadID);
  if (err) return err;
  errors::ErrorPtr cancelled;
  {
    transfer::StateGuard guard = upload->GuardState();
    // For a completed upload the state is left alone and cancelled stays null.
    if (upload->State() != transfer::State::kComplete) {
      // The engines stop on it; its rows go with the delete below.
      cancelled = errors::New("upload cancelled by user", errors::kCodeCanceled);
      // FailItem gets a store that keeps the change in memory, since the stored rows are about to
      // be deleted. The null item means that the upload itself is failed, not one of its items.
      transfer::MemoryOnly memory;
      transfer::FailItem(memory, *upload, nullptr, cancelled);
    }
  }
  // Comes after the state change, because the engine stops on that state, and after the guard's
  // block, so the state lock is not held during the call.
  upl_->CancelUpload(uploadID);
  upload->ZeroCurrentSpeed();
  upload->ClearTemporaryProgress();
  // If the local delete fails, the upload still exists, so the cancel error is handed on to be
  // kept with it. The return also skips the package calls: the backend package is not touched
  // while the upload remains.
  if (auto delErr = transferManager_->DeleteUpload(uploadID)) {
    ops::KeepCancelError(*transferManager_, *logger_, *upload, cancelled, "upload");
    return delErr;
  }

  {
    transfer::StateGuard guard = upload->GuardState();
    if (upload->State() == transfer::State::kComplete) return nullptr;
  }
  // The package calls run off the state lock: readers of the upload do not wait on the backend.
  const std::string packageID = upload->PackageID();
  // One copy of the token serves the check, the fetch and the delete, so all three judge the same
  // token even if the upload's is renewed meanwhile.
  const std::string token = upload->PackageToken();
  // Only an expired token ends the cancel here, as the backend would refuse the calls made with
  // it. Any other fault found in the token is left to the backend's answer.
  if (auto tokenErr = jwt::ValidatePackageToken(token, clock_->WallNow());
      tokenErr && tokenErr->Code() == errors::kCodePackageTokenExpired)
    return nullptr;

  auto getParams = BackendParams<client::packages::GetPackageParams>(ctx, callerClient_);
  getParams.PackageID = packageID;
  auto [pkg, getErr] = vuskClient_->Packages->GetPackage(&getParams, client::misc::PackageAuth(token));
  if (getErr) {
    logger_->Debugf("cancelUpload: package {} was not deleted because it could not be fetched: {}", packageID,
                    getErr);
    return nullptr;
  }
  // An answer without a body gives an empty state, which is not "new", so a package of unknown
  // state is kept. The delete is for packages that have not moved on from "new".
  const std::string state = pkg->Payload ? pkg->Payload->State : std::string();
  if (state != "new") {
    logger_->Debugf("cancelUpload: package {} was not deleted because its state is {}", packageID, state);
    return nullptr;
  }
  auto delParams = BackendParams<client::packages::DeletePackageParams>(ctx, callerClient_);
  delParams.PackageID = packageID;
  auto [deleted, delErr] = vuskClient_->Packages->DeletePackage(&delParams, client::misc::PackageAuth(token));
  if (!delErr) return nullptr;
  // The token can expire between the first check and this answer: with one second left at the
  // check and two spent on the fetch, the delete gets a 401. The clock is therefore read again,
  // and an expiry found now counts as success, as it did above. Another token fault is returned
  // with its own code, and a 401 with a valid token is mapped like other backend failures.
  if (auto answer = DefaultAnswerOf(delErr); answer && answer->Code() == 401) {
    if (auto tokenErr = jwt::ValidatePackageToken(token, clock_->WallNow())) {
      if (tokenErr->Code() == errors::kCodePackageTokenExpired) return nullptr;
      return errors::New("DELETE package: " + tokenErr->Message(), tokenErr->Code());
    }
  }
  return MapBackendFailure(delErr, {.prefix = "DELETE package: "}, *logger_).err;
}

// Works by state on the stored uploads alone. Unlike CancelUpload, it makes no call here to stop
// the engine or to delete a backend package.
errors::ErrorPtr UploadsFacade::CancelStorageUploads(const std::vector<transfer::State>& states) {
  return transferManager_->Store().DeleteUploads(states);
}

std::pair<std::vector<transfer::Held<transfer::Upload>>, std::vector<transfer::UploadPtr>>
UploadsFacade::GetUploads() {
  return transferManager_->GetUploads();
}

std::vector<transfer::Held<transfer::Upload>> UploadsFacade::GetInMemoryUploads() {
  return transferManager_->GetInMemoryUploads();
}

std::pair<std::vector<transfer::Held<transfer::Upload>>, std::vector<std::string>>
UploadsFacade::UploadsToResume() {
  return transferManager_->GetUploadsToResume();
}

errors::Result<transfer::Held<transfer::Upload>> UploadsFacade::GetUpload(const std::string& uploadID) {
  return transferManager_->GetUpload(uploadID);
}

}  // namespace vusk::service
