// An existing upload: package finalisation, the item operations, a sent team package, priority,
// FIFO rank and a recorded error.

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "client/core/misc/auth.h"
#include "client/core/vusk/vusk_client.h"
#include "client/files/files/files.h"
#include "client/files/packages/packages.h"
#include "client/files/team_packages/team_packages.h"
#include "client/records/files/finalize_package.h"
#include "engine/automations/automation.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/state_change.h"
#include "engine/uploader/uploader.h"
#include "net/work/helpers.h"
#include "net/work/manager.h"
#include "pkg/errors/url_error.h"
#include "pkg/jwt/jwt.h"
#include "pkg/jwt/package_token.h"
#include "service/calls.h"
#include "service/errors.h"
#include "service/uploads.h"

namespace vusk::service {
namespace {

constexpr std::string_view kUploadingPrefix = "[Uploading] ";

bool isWatchFolderSource(const std::string& source) {
  return source == automations::kSourceTeamUpload || source == automations::kSourcePortalUpload;
}

// The finalize call's empty folders: the upload's records, paths with "/" and without a watch
// folder's "[Uploading] " name.
std::vector<client::records::PackageDirectory> packageDirectories(const transfer::Upload& upload) {
  std::vector<client::records::PackageDirectory> dirs;
  const bool watchFolder = isWatchFolderSource(upload.Source());
  for (const auto& d : upload.EmptyDirectories()) {
    std::string path = d.Path;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (watchFolder && path.starts_with(kUploadingPrefix)) path.erase(0, kUploadingPrefix.size());
    client::records::PackageDirectory dir;
    dir.Name = d.Name;
    dir.Path = path;
    dir.LastModified = d.ModTime;
    dirs.push_back(std::move(dir));
  }
  return dirs;
}

// The upload's turn among the finalisations: a second finalisation of the same upload waits
// for the first to end and then finds the upload as the first left it.
class FinalizationTurn {
 public:
  FinalizationTurn(FinalizingUploads& uploads, std::string id) : uploads_(uploads), id_(std::move(id)) {
    std::unique_lock lk(uploads_.lock);
    uploads_.ended.wait(lk, [&] { return !uploads_.ids.contains(id_); });
    uploads_.ids.insert(id_);
  }
  FinalizationTurn(const FinalizationTurn&) = delete;
  FinalizationTurn& operator=(const FinalizationTurn&) = delete;
  ~FinalizationTurn() {
    {
      std::lock_guard lk(uploads_.lock);
      uploads_.ids.erase(id_);
    }
    uploads_.ended.notify_all();
  }

 private:
  FinalizingUploads& uploads_;
  std::string id_;
};

// Why the upload cannot be finalised as it stands (a 400), none when it can; its state lock is
// held by the caller.
errors::ErrorPtr finalizeRefusalLocked(transfer::Upload& upload) {
  switch (upload.State()) {
    case transfer::State::kTransferring:
      return errors::ErrUploadInProgress;
    case transfer::State::kError:
      return errors::ErrFatalUploadError;
    case transfer::State::kComplete:
      return errors::ErrUploadComplete;
    default:
      break;
  }
  if (!upload.CheckItemStates({transfer::State::kComplete, transfer::State::kSkip})) {
    return errors::New("upload is not complete", errors::kCodeUploadNotComplete);
  }
  return nullptr;
}

}  // namespace

errors::Refusal UploadsFacade::FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload,
                                              Waiter waiter) {
  FinalizationTurn turn(finalizingUploads_, upload->ID());
  std::vector<client::records::PackageDirectory> dirs;
  {
    // Held only to read the state: the backend call below may retry for minutes, and every
    // status read of the upload takes this lock.
    transfer::StateGuard guard = upload->GuardState();
    if (auto refused = finalizeRefusalLocked(*upload)) return {400, refused};
    dirs = packageDirectories(*upload);
  }
  client::records::FinalizePackage body;
  body.EmptyDirectories.emplace();
  for (const auto& d : dirs) body.EmptyDirectories->push_back(d);
  auto params = BackendParams<client::packages::FinalizePackageParams>(ctx, clientFor(waiter));
  params.PackageID = upload->PackageID();
  params.Package = std::move(body);
  auto [done, err] =
      vuskClient_->Packages->FinalizePackage(&params, client::misc::PackageAuth(upload->PackageToken()));
  // The caller left (or the agent stops): the upload stays as it was, to be finalised again.
  if (err && ctx.Done()) return {503, errors::New(ctx.Err(), errors::kCodeCanceled)};
  if (err) {
    int status = 0;
    base::FailurePtr cause;
    int64_t code = 0;
    if (auto answer = DefaultAnswerOf(err)) {
      status = answer->Code();
      cause = base::NewFailure(DefaultAnswerMessage(*answer));
      code = errors::HTTPToBackendCode(status);
      if (status == 401) {
        if (auto tokenErr = jwt::ValidatePackageToken(upload->PackageToken(), clock_->WallNow())) {
          cause = tokenErr;
          code = tokenErr->Code();
        }
      }
    } else if (auto urlErr = base::As<errors::RequestFailure>(err)) {
      status = 500;
      cause = urlErr;
      code = errors::ParseURLError(urlErr, *logger_)->Code();
    } else {
      return {502, errors::New(err, errors::kCodeBackendCallFailed)};
    }
    auto failed = errors::New(base::WrapFailure("POST finalize package: " + cause->Message(), cause), code);
    recordFinalizationRefused(upload, failed);
    return {status, failed};
  }
  logger_->Infof("Finalizing upload {}", upload->ID());
  transfer::StateGuard guard = upload->GuardState();
  // Cancelled, resumed or changed during the call: what it is now stands, not the call's outcome.
  if (auto refused = finalizeRefusalLocked(*upload)) return {400, refused};
  return transferManager_->FinalizeUpload(upload, dirs);
}

void UploadsFacade::recordFinalizationRefused(const transfer::UploadPtr& upload,
                                              const errors::ErrorPtr& failed) {
  auto& store = transferManager_->Store();
  transfer::StateGuard guard = upload->GuardState();
  // A run resumed or a cancel made during the call keeps its own state.
  if (finalizeRefusalLocked(*upload)) return;
  if (auto f = transfer::FailItem(store, *upload, nullptr, failed)) {
    logger_->Warningf("{}{}", transfer::ChangeWhat(f.step, "upload"), f.err);
  }
  if (upl_) upl_->ClearResumeThrottle(upload->ID());
  transferManager_->AsyncRemoveUploadFIFORank(upload->ID());
}

errors::ErrorPtr UploadsFacade::CancelUploadItem(const base::Context& ctx, const std::string& uploadID,
                                                 const std::string& itemID) {
  auto [upload, err] = transferManager_->GetUpload(uploadID);
  if (err) return err;
  auto [item, itemErr] = upload->Item(itemID);
  if (itemErr) return itemErr;
  {
    transfer::StateGuard guard = upload->GuardState();
    if (upload->State() == transfer::State::kError) return errors::ErrFatalUploadError;
    if (upload->State() == transfer::State::kComplete) return errors::ErrUploadComplete;
  }
  errors::Ignore(transferManager_->DeleteTransferItem(uploadID, itemID), "not reported: the cancel goes on");
  if (auto e = transferManager_->Store().UpdateUploadSize(uploadID, upload->Size())) {
    logger_->Warningf("failed to update db upload size: {}", e);
  }
  upl_->ctxManager()->CancelTransferItemContext(uploadID, itemID);
  bool sent = false;
  {
    transfer::StateGuard uploadGuard = upload->GuardState();
    transfer::StateGuard itemGuard = item->GuardState();
    // A folder item made for an empty folder was never sent as a file: nothing to delete.
    sent = item->State() == transfer::State::kComplete && !item->FileID().empty();
  }
  if (sent) {
    // Off the state locks: readers of the upload do not wait on the backend.
    auto params = BackendParams<client::files::DeleteFileParams>(ctx, callerClient_);
    params.PackageID = upload->PackageID();
    params.FileID = item->FileID();
    auto [deleted, delErr] =
        vuskClient_->Files->DeleteFile(&params, client::misc::PackageAuth(upload->PackageToken()));
    if (delErr) return MapBackendFailure(delErr, {}, *logger_).err;
  }
  if (item->FileKind() == transfer::kFileKindDirectory) {
    transfer::StateGuard uploadGuard = upload->GuardState();
    transfer::StateGuard itemGuard = item->GuardState();
    upload->RemoveEmptyDirectory(*item);
  }
  return nullptr;
}

Answer<client::records::SentPackage> UploadsFacade::FetchTeamUpload(const base::Context& ctx,
                                                                    const std::string& teamID,
                                                                    const std::string& packageID) {
  auto session = account_.GetSession();
  if (!session) return Refusal{401, errors::ErrNilSession};
  auto params = BackendParams<client::team_packages::GetTeamPackageParams>(ctx, callerClient_);
  params.TeamID = teamID;
  params.PackageID = packageID;
  auto [ok, err] = vuskClient_->TeamPackages->GetTeamPackage(&params, session->UserAuth());
  if (err) {
    return MapBackendFailure(err, {.prefix = "Fetch team package: ", .mfa = MFATest::kNotEnabled}, *logger_);
  }
  return ok->Payload ? *ok->Payload : client::records::SentPackage{};
}

}  // namespace vusk::service

namespace vusk::service {

Answer<std::string> UploadsFacade::FreshUploadPackageToken(const base::Context& ctx,
                                                           const transfer::UploadPtr& upload) {
  std::string token = upload->PackageToken();
  if (!jwt::NeedsRenewal(token, clock_->WallNow(), kUploadLinkTokenMargin)) return token;
  // Renewed beside the upload's own backend requests, ahead of all of them: the token, or the
  // status of its refusal.
  struct renewal {
    std::string token;
    int status = 500;
  };
  work::ValueJob<renewal> job = [this, teamID = upload->OwnerID(), packageID = upload->PackageID()](
                                    const base::Context& jobCtx,
                                    const work::SetIfaceIDCallback&) -> errors::Result<renewal> {
    auto [pkg, refusal] = FetchTeamUpload(jobCtx, teamID, packageID);
    if (refusal) return {renewal{.token = {}, .status = refusal.status}, refusal.err};
    return renewal{.token = pkg.AccessToken, .status = 200};
  };
  auto [renewed, renewErr] = work::QueueAndWaitFor(ctx, *uploadAPIRequestManager_, std::move(job),
                                                   work::JobMetadata{.ID = {},
                                                                     .TransferID = {},
                                                                     .Priority = INT32_MAX,
                                                                     .FIFORank = -1,
                                                                     .IfaceID = {},
                                                                     .DiskID = {},
                                                                     .Chunk = std::nullopt});
  if (renewErr) return Refusal{renewed.status, renewErr};
  token = renewed.token;
  upload->SetPackageToken(token);
  if (auto err = transferManager_->Store().UpdateUploadPackageToken(upload->ID(), token)) {
    logger_->Warningf("failed to save updated upload package token: {}", err->Message());
  }
  return token;
}

}  // namespace vusk::service
