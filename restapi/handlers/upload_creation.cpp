// Upload creation: a new team upload from local paths, and more paths for an existing upload.

#include <chrono>

#include "engine/automations/durations.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/transfer_params.h"
#include "service/uploads.h"

namespace vusk::restapi::handlers {

using operations::Make;

// Goes from checks to package creation to start-up. The body, the expiry, the team parameters and
// the chunk size are all checked before CreateTeamUploadPackage, so a refusal from those checks
// leaves no package behind. Keep new checks above that call.
ResponderPtr UploadHandlers::CreateTeamUploadHandler(operations::CreateTeamUploadParams params,
                                                     PrincipalRef) {
  if (!params.CreateUploadData) return Fail(400, errors::kCodeMissingBody, "UploadData is nil");
  logger_->Debug("CreateTeamUploadHandler request received");
  const models::CreateTeamUploadRequest& body = *params.CreateUploadData;
  const base::Context& ctx = requestContext(params.HTTPRequest);

  std::optional<base::Duration> expiration;
  // An absent value and 0 both leave expiration unset. A value of 7 becomes a duration of 168
  // hours.
  if (body.DeleteAfter && *body.DeleteAfter != 0) {
    // Whole days as a duration; a count whose duration does not fit is refused, never wrapped.
    expiration = automations::DurationOf<std::chrono::days>(*body.DeleteAfter);
    if (!expiration) return Fail(400, errors::kCodeInvalidParameter, "delete_after is too large");
  }

  // The validator picks the HTTP status along with the error, so both are passed on as they are.
  auto [validStatus, validErr] = uploads_->ValidateTeamUploadParams(
      ctx, body.TeamID, expiration, body.UnlimitedStorage, body.Password, body.Tag, std::nullopt);
  if (validErr) return Fail(validStatus, validErr);
  auto [chunkSize, chunkErr] = uploadChunkSize(body.ChunkSize);
  if (chunkErr) return Fail(400, chunkErr);

  // Absent names, descriptions, recipients, limits and passwords become empty or 0, so from here
  // on "not sent" and "sent empty" look alike for them. Unlimited storage, priority and tag are
  // handed over as they came in the body.
  auto [upload, refusal] = uploads_->CreateTeamUploadPackage(
      ctx, service::CreateTeamUploadPackageParams{
               .teamID = body.TeamID,
               .teamspaceID = body.TeamspaceID.value_or(""),
               .name = body.PackageName.value_or(""),
               .description = body.PackageDescription.value_or(""),
               .recipients = body.Recipients.value_or(std::vector<std::string>{}),
               .packageExpiration = expiration,
               .unlimitedStorage = body.UnlimitedStorage,
               .linkAccessLimit = body.DownloadLimit.value_or(0),
               .linkPassword = body.Password.value_or(""),
               .source = {},
               .sourceID = {},
               .priority = body.Priority,
               .tag = body.Tag,
               .chunkSize = chunkSize,
               .properties = {}});
  if (refusal) {
    logger_->Errorf("failed to create team upload: {}", refusal.err->Message());
    return Fail(refusal);
  }
  // Ownership of the held upload moves on here, so it must not be used afterwards. Absent paths
  // become an empty list, and startNewUpload reports what comes of that.
  return startNewUpload(std::move(upload), body.Paths.value_or(std::vector<std::string>{}), "team");
}

// Takes over a freshly created upload, adds its paths and starts it, then turns the outcome into
// an answer. The kind is used for the log texts and for one choice of status.
ResponderPtr UploadHandlers::startNewUpload(transfer::Held<transfer::Upload> upload,
                                            const std::vector<std::string>& paths, std::string_view kind) {
  using Step = service::NewUpload::Step;
  // Both ids are copied now because the upload is moved away two lines below, while the logs and
  // the payload still need them.
  const std::string id = upload->ID();
  const std::string packageID = upload->PackageID();
  service::NewUpload started = uploads_->StartNewUpload(std::move(upload), {.paths = paths});
  // The failed step selects the log text and the status; kNone is the only way to the success
  // answer. In the first two cases cancelErr tells that cancelling the half-made upload failed as
  // well. That is only logged, and the caller gets the original error.
  switch (started.failed) {
    case Step::kAddFiles:
      if (started.cancelErr)
        logger_->Warningf("failed to cancel upload {}: {}", id, started.cancelErr->Message());
      logger_->Errorf("failed to add files to new {} upload: {}", kind, started.err->Message());
      // A portal upload whose files cannot be added is answered with 400, a team upload with 500.
      // The later steps give 500 for either kind.
      return Fail(kind == "portal" ? 400 : 500, started.err);
    case Step::kNoItems:
      if (started.cancelErr)
        logger_->Warningf("failed to cancel upload {}: {}", id, started.cancelErr->Message());
      logger_->Errorf("failed to create {} upload {}: {}", kind, id, started.err->Message());
      return Fail(500, started.err);
    case Step::kNone:
      break;
    // Any other step counts as a failure to start. A step added to NewUpload lands here and must
    // come with err set, since its message is read without a check.
    default:
      logger_->Errorf("failed to start upload {}: {}", id, started.err->Message());
      return Fail(500, started.err);
  }
  auto r = Make<operations::CreateTeamUploadOK>();
  r->Payload = models::CreateUploadResp{.PackageID = packageID, .UploadID = id};
  return r;
}

// Adds paths to an upload that already exists and then starts it if its state allows.
ResponderPtr UploadHandlers::AddFilesToUploadHandler(operations::AddFilesToUploadParams params,
                                                     PrincipalRef) {
  if (!params.AddUploadData) return Fail(400, errors::kCodeMissingBody, "AddUploadData is nil");
  const std::vector<std::string> paths = params.AddUploadData->Paths.value_or(std::vector<std::string>{});
  // Nothing to add is a success, and it returns before the look-up, so an empty list is
  // acknowledged even for an unknown upload id.
  if (paths.empty()) return Acknowledge();
  logger_->Debugf("AddFilesToUploadHandler ({}) request received", params.UploadID);
  const std::string& id = params.UploadID;

  auto [upload, fetchErr] = uploads_->GetUpload(id);
  if (fetchErr) return Fail(400, NotFoundAs(fetchErr, "upload", id));
  if (auto err = uploads_->AddFilesToUpload(upload, paths, nullptr)) {
    logger_->Errorf("failed to add files to existing upload {}: {}", id, err->Message());
    return Fail(500, err);
  }
  // The state is read after the files were added, so it reflects the upload as it stands at that
  // point. Error and complete are answered with 500, each with its own fixed error, and the states
  // not named here go on to StartUpload.
  switch (transfer::LockedState(*upload)) {
    case transfer::State::kError:
      logger_->Errorf("failed to add files to existing upload {}: {}", id,
                      errors::ErrFatalUploadError->Message());
      return Fail(500, errors::ErrFatalUploadError);
    case transfer::State::kComplete:
      logger_->Errorf("failed to add files to existing upload {}: upload in complete stat", id);
      return Fail(500, errors::ErrUploadComplete);
    // A paused upload stays paused: adding files does not resume it, and the success answer does
    // not mean that a transfer has begun.
    case transfer::State::kPaused:
      return Acknowledge();
    default:
      break;
  }
  if (auto err = uploads_->StartUpload(id)) {
    logger_->Errorf("failed to start upload {}: {}", id, err->Message());
    return Fail(500, err);
  }
  return Acknowledge();
}

}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {

// Without a value the service's configured size applies, and it is not compared with the minimum
// here. A given size equal to the minimum passes, anything below it is refused, zero and negative
// numbers included, and no upper bound is checked.
errors::Result<int64_t> UploadHandlers::uploadChunkSize(const std::optional<int64_t>& given) const {
  if (!given) return uploads_->ChunkSize();
  if (*given < kMinUploadChunkSize) {
    return errors::New("Provided chunksize is less that the minimum 5MB", errors::kCodeChunkSizeTooSmall);
  }
  return *given;
}

}  // namespace vusk::restapi::handlers
