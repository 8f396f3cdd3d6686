// Share links of uploads: making one for a team upload (renewing its package token first when it
// is about to run out), and reading one by its id and secret.

#include <fmt/format.h>

#include "client/records/portals/package_link.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/shares.h"
#include "service/uploads.h"

namespace vusk::restapi::handlers {

using operations::Make;

// A refusal from the shares service is logged and answered with the status it carries. On success
// the link comes with a status of its own, which picks the responder.
ResponderPtr LinkHandlers::GetUploadLinkHandler(const operations::GetUploadLinkParams& params, PrincipalRef) {
  auto [answered, refusal] =
      shares_->GetLink(requestContext(params.HTTPRequest), params.ID, params.Secret, params.Password);
  if (refusal) {
    logger_->Errorf("failed to fetch upload link: {}", refusal.err->Message());
    return Fail(refusal);
  }
  const client::records::Link& link = answered.value;
  // The secret the caller gave is never echoed.
  models::LinkInfo info{.Email = link.RecipientEmail,
                        .Expiry = link.Expiry,
                        .ID = link.ID,
                        .Locked = link.Locked.value_or(false),
                        .Secret = {}};
  // 203 has a responder type of its own; other successes are answered as OK. The payload is the
  // same in both, and only one branch runs, so info is moved once.
  if (answered.status == 203) {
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

// The steps build on each other: the upload is looked up, its type is checked, a token is obtained
// for it, and the link is created with that token. Each failure returns at once, so no link is
// requested for an upload that is unknown or not a team upload.
ResponderPtr LinkHandlers::CreateUploadLinkHandler(operations::CreateUploadLinkParams params, PrincipalRef) {
  logger_->Debugf("CreateUploadLink ({}) request received", params.UploadID);
  const std::string& id = params.UploadID;
  const base::Context& ctx = requestContext(params.HTTPRequest);
  auto [upload, fetchErr] = uploads_->GetUpload(id);
  // Any lookup failure answers 400, a missing upload included; NotFoundAs changes the text, not
  // the status.
  if (fetchErr) return Fail(400, NotFoundAs(fetchErr, "upload", id));
  if (upload->UploadType() != transfer::UploadType::kTeamUpload) {
    return Fail(400, errors::kCodeNotTeamUpload, fmt::format("upload {} is not a team upload", id));
  }
  // A request without a body is handled like one with default fields.
  const models::CreateLinkRequest body = params.CreateLinkData.value_or(models::CreateLinkRequest{});

  auto [token, tokenRefusal] = uploads_->FreshUploadPackageToken(ctx, upload);
  if (tokenRefusal) {
    logger_->Errorf("failed to fetch upload {} access token: {}", id, tokenRefusal.err->Message());
    return Fail(tokenRefusal);
  }

  client::records::PackageLink link;
  // Absent optional fields become "", 0 or the zero time, so from here on a missing AccessLimit
  // and a given 0 look alike. AccessLimitEnabled is passed on beside it as its own field.
  link.Active = body.Active;
  link.Email = body.Email.value_or("");
  link.AccessLimit = body.AccessLimit.value_or(0);
  link.AccessLimitEnabled = body.AccessLimitEnabled;
  link.CcSender = body.CcSender;
  link.Expiry = body.Expiry.value_or(base::Time{});
  link.Password = body.Password.value_or("");
  link.UnlimitedStorage = body.UnlimitedStorage;
  link.UsePackagePassword = body.UsePackagePassword;
  auto [created, refusal] = shares_->CreatePackageLink(ctx, upload->PackageID(), token, &link);
  if (refusal) {
    logger_->Errorf("failed to create package link for upload {}: {}", id, refusal.err->Message());
    return Fail(refusal);
  }
  auto r = Make<operations::CreateUploadLinkOK>();
  // Unlike GetUploadLinkHandler, this answer includes the secret, because it comes from the
  // created link and not from the caller. Locked is set to false here, not read from the result.
  r->Payload = models::LinkInfo{.Email = created.Email,
                                .Expiry = created.Expiry,
                                .ID = created.ID,
                                .Locked = false,
                                .Secret = created.DownloadSecret};
  return r;
}

}  // namespace vusk::restapi::handlers
