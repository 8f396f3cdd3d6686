// Share links of uploads: making one for a team upload (renewing its package token first when it
// is about to run out), and reading one by its id and secret.

#include <fmt/format.h>

#include <any>
#include <chrono>
#include <climits>

#include "clientmodels/package_link.h"
#include "pkg/jwt/jwt.h"
#include "pkg/transfer/registry.h"
#include "pkg/transfer/upload.h"
#include "pkg/work/helpers.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/service.h"

namespace vusk::restapi::handlers {

using operations::Make;

ResponderPtr SwaggerHandlers::GetUploadLinkHandler(operations::GetUploadLinkParams params, PrincipalRef) {
  auto [link, status, err] =
      service_->GetLink(requestContext(params.HTTPRequest), params.ID, params.Secret, params.Password);
  if (err) {
    logger_->Errorf("failed to fetch upload link: {}", err->Message());
    return Fail(status, err);
  }
  // The secret the caller gave is never echoed.
  models::LinkInfo info{.Email = link.RecipientEmail,
                        .Expiry = link.Expiry,
                        .ID = link.ID,
                        .Locked = link.Locked.value_or(false),
                        .Secret = {}};
  if (status == 203) {
    auto r = Make<operations::GetUploadLinkRequestProcessed>();
    r->Payload = std::move(info);
    return r;
  }
  auto r = Make<operations::GetUploadLinkOK>();
  r->Payload = std::move(info);
  return r;
}

}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {

ResponderPtr SwaggerHandlers::CreateUploadLinkHandler(operations::CreateUploadLinkParams params,
                                                      PrincipalRef) {
  logger_->Debugf("CreateUploadLink ({}) request received", params.UploadID);
  const std::string& id = params.UploadID;
  const base::Context& ctx = service_->Context();
  auto [upload, fetchErr] = service_->GetUpload(ctx, id);
  if (fetchErr) return Fail(400, fetchErr);
  HeldTransfer held(*service_, id);
  if (upload->UploadType() != transfer::UploadType::kTeamUpload) {
    return Fail(400, errors::kCodeNotTeamUpload, fmt::format("upload {} is not a team upload", id));
  }
  const models::CreateLinkRequest body = params.CreateLinkData.value_or(models::CreateLinkRequest{});

  std::string token = upload->PackageToken();
  auto [claims, claimsErr] = jwt::Parse(token);
  if (claimsErr || claims.Exp.Before(service_->Clock()->WallNow().Add(std::chrono::hours(1)))) {
    // Renewed beside the upload's own backend requests, ahead of all of them.
    work::Job job = [svc = service_, teamID = upload->OwnerID(), packageID = upload->PackageID()](
                        const base::Context& jobCtx,
                        const work::SetIfaceIDCallback&) -> errors::Result<std::any> {
      auto [pkg, status, err] = svc->FetchTeamUpload(jobCtx, teamID, packageID);
      if (err) return {std::any(status), err};
      return std::any(pkg.AccessToken);
    };
    auto [result, waitErr] =
        work::QueueAndWaitForJob(ctx, *service_->UploadAPIRequestManager(), std::move(job),
                                 work::JobMetadata{.ID = {},
                                                   .TransferID = {},
                                                   .Priority = INT32_MAX,
                                                   .FIFORank = -1,
                                                   .IfaceID = {},
                                                   .DiskID = {},
                                                   .Chunk = std::nullopt});
    if (waitErr) {
      logger_->Errorf("failed to fetch upload {} access token: {}", id, waitErr->Message());
      return Fail(500, waitErr);
    }
    if (result->Error) {
      logger_->Errorf("failed to fetch upload {} access token: {}", id, result->Error->Message());
      const int* status = std::any_cast<int>(&result->Data);
      return Fail(status ? *status : 500, result->Error);
    }
    token = std::any_cast<std::string>(result->Data);
    upload->SetPackageToken(token);
    if (auto err = service_->TransferManager()->Store().UpdateUploadPackageToken(id, token)) {
      logger_->Warningf("failed to save updated upload package token: {}", err->Message());
    }
  }

  clientmodels::PackageLink link;
  link.Active = body.Active;
  link.Email = body.Email.value_or("");
  link.AccessLimit = body.AccessLimit.value_or(0);
  link.AccessLimitEnabled = body.AccessLimitEnabled;
  link.CcSender = body.CcSender;
  link.Expiry = body.Expiry.value_or(base::Time{});
  link.Password = body.Password.value_or("");
  link.UnlimitedStorage = body.UnlimitedStorage;
  link.UsePackagePassword = body.UsePackagePassword;
  auto [created, status, err] = service_->CreatePackageLink(ctx, upload->PackageID(), token, &link);
  if (err) {
    logger_->Errorf("failed to create package link for upload {}: {}", id, err->Message());
    return Fail(status, err);
  }
  auto r = Make<operations::CreateUploadLinkOK>();
  r->Payload = models::LinkInfo{.Email = created.Email,
                                .Expiry = created.Expiry,
                                .ID = created.ID,
                                .Locked = false,
                                .Secret = created.DownloadSecret};
  return r;
}

}  // namespace vusk::restapi::handlers
