// Portals: one portal by subdomain or by id, and a team's portals.

#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/shares.h"
#include "service/transfer_params.h"
#include "service/uploads.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// An access code given as the empty text counts as not given.
std::optional<std::string> AccessCodeOf(const std::optional<std::string>& code) {
  // A request with "?access_code=" carries a present but empty value. Turning it into no value
  // makes it equal to leaving the parameter out.
  if (code && code->empty()) return std::nullopt;
  return code;
}

}  // namespace

// The subdomain is checked before the service is asked, and the code goes through AccessCodeOf. A
// refusal by the service is logged and then passed to Fail whole, so that it decides the answer.
ResponderPtr PortalHandlers::GetPortalInfoHandler(operations::GetPortalInfoParams params, PrincipalRef) {
  if (params.Subdomain.empty())
    return Fail(400, errors::kCodePortalSubdomainRequired, "Subdomain is not specified");
  auto [portal, refusal] = shares_->GetPortalInfoBySubdomain(
      requestContext(params.HTTPRequest), params.Subdomain, AccessCodeOf(params.AccessCode));
  if (refusal) {
    // The log line names the subdomain but leaves out the access code; keep it so when adding
    // detail.
    logger_->Errorf("failed to retrieve portal ({}) info: {}", params.Subdomain, refusal.err->Message());
    return Fail(refusal);
  }
  auto r = Make<operations::GetPortalInfoOK>();
  r->Payload = std::move(portal);
  return r;
}

// Differs from the look-up by subdomain in the key and the service call. Success is answered with
// the same GetPortalInfoOK, so a client reads one shape for both.
ResponderPtr PortalHandlers::GetPortalInfoByIDHandler(operations::GetPortalInfoByIDParams params,
                                                      PrincipalRef) {
  if (params.PortalID.empty())
    return Fail(400, errors::kCodePortalSubdomainRequired, "Subdomain is not specified");
  auto [portal, refusal] = shares_->GetPortalInfoByID(requestContext(params.HTTPRequest), params.PortalID,
                                                      AccessCodeOf(params.AccessCode));
  if (refusal) {
    logger_->Errorf("failed to retrieve portal ({}) info: {}", params.PortalID, refusal.err->Message());
    return Fail(refusal);
  }
  auto r = Make<operations::GetPortalInfoOK>();
  r->Payload = std::move(portal);
  return r;
}

// Takes no access code: the request carries only the team's ID. A team without portals is answered
// with an empty list, not with a refusal.
ResponderPtr PortalHandlers::GetTeamPortalsHandler(operations::GetTeamPortalsParams params, PrincipalRef) {
  if (params.TeamID.empty()) return Fail(400, errors::kCodeTeamIDRequired, "TeamID is not specified");
  auto [portals, refusal] = shares_->GetPortalsByTeamID(requestContext(params.HTTPRequest), params.TeamID);
  if (refusal) {
    logger_->Errorf("failed to retrieve portals by teamID {}: {}", params.TeamID, refusal.err->Message());
    return Fail(refusal);
  }
  models::PortalInfos list;
  // The portals are moved out one by one, which is fine because the result belongs to this call
  // and is not read again.
  for (auto& p : portals) list.emplace_back(std::move(p));
  auto r = Make<operations::GetTeamPortalsOK>();
  r->Payload = std::move(list);
  return r;
}

}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {

// Runs from the cheapest check to the costliest step: body, paths and chunk size, then the
// portal's look-up, then the portal's own demands, then the package, and last the start of the
// transfer. Each failure returns at once, so no package is created for a request that an earlier
// step refuses.
ResponderPtr UploadHandlers::CreatePortalUploadHandler(operations::CreatePortalUploadParams params,
                                                       PrincipalRef) {
  logger_->Debug("CreatePortalUploadHandler request received");
  if (!params.CreatePortalUploadData) return Fail(400, errors::kCodeMissingBody, "UploadData is nil");
  // A reference into params, which is taken by value and so lives until the handler returns.
  const models::CreatePortalUploadRequest& body = *params.CreatePortalUploadData;
  // A missing list and an empty one are refused alike; after this line body.Paths can be
  // dereferenced.
  if (!body.Paths || body.Paths->empty()) return Fail(400, errors::kCodePathNotSet, "no file paths provided");
  auto [chunkSize, chunkErr] = uploadChunkSize(body.ChunkSize);
  if (chunkErr) return Fail(400, chunkErr);

  // The look-up and the package end with the request: when its caller leaves or the agent stops.
  const base::Context& ctx = requestContext(params.HTTPRequest);
  auto [portal, portalRefusal] =
      shares_->GetPortalInfoBySubdomain(ctx, body.Subdomain, std::optional<std::string>(body.AccessCode));
  if (portalRefusal) {
    logger_->Errorf("failed to retrieve portal info from subdomain {}: {}", body.Subdomain,
                    portalRefusal.err->Message());
    return Fail(portalRefusal);
  }
  // The portal decides what identifies the sender. With a required form the metadata must be there
  // and a missing sender_email is accepted; without one the sender_email must be there and
  // metadata is optional. This can only be checked after the look-up, since the flag comes from
  // the portal's record.
  if (portal.FormDataRequired) {
    if (body.Metadata.empty())
      return Fail(400, errors::kCodePortalFormRequired, "portal requires metadata forms");
  } else if (!body.SenderEmail) {
    return Fail(400, errors::kCodePortalFormRequired, "no sender_email provided");
  }

  // The package is tied to the ID found by the look-up, as the body names the portal only by
  // subdomain. Optional texts that were not sent become empty ones, so a form portal's upload
  // without sender_email has the sender "". Empty metadata is passed as no value, not as an empty
  // set.
  auto [upload, refusal] = uploads_->CreatePortalUploadPackage(
      ctx, service::CreatePortalUploadPackageParams{
               .portalID = portal.ID,
               .accessCode = body.AccessCode,
               .name = body.PackageName.value_or(""),
               .description = body.PackageDescription.value_or(""),
               .sender = body.SenderEmail.value_or(""),
               .source = {},
               .sourceID = {},
               .metadata = body.Metadata.empty() ? std::nullopt : std::optional(body.Metadata),
               .priority = body.Priority,
               .chunkSize = chunkSize,
               .properties = {}});
  if (refusal) {
    logger_->Errorf("failed to create portal upload: {}", refusal.err->Message());
    return Fail(refusal);
  }
  // Reached only once the package exists; the local paths from the request are first used here,
  // after the earlier check that there is at least one.
  return startNewUpload(std::move(upload), *body.Paths, "portal");
}

}  // namespace vusk::restapi::handlers
