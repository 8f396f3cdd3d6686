// Portals: one portal by subdomain or by id, and a team's portals.

#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/service.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

inline constexpr int64_t kCodeNoSubdomain = 0x10009;
inline constexpr int64_t kCodeNoTeamID = 0x10010;

// An access code given as the empty text counts as not given.
std::optional<std::string> AccessCodeOf(const std::optional<std::string>& code) {
  if (code && code->empty()) return std::nullopt;
  return code;
}

}  // namespace

ResponderPtr SwaggerHandlers::GetPortalInfoHandler(operations::GetPortalInfoParams params, PrincipalRef) {
  if (params.Subdomain.empty()) return Fail(400, kCodeNoSubdomain, "Subdomain is not specified");
  auto [portal, status, err] = service_->GetPortalInfoBySubdomain(requestContext(params.HTTPRequest), params.Subdomain,
                                                                  AccessCodeOf(params.AccessCode));
  if (err) {
    logger_->Errorf("failed to retrieve portal ({}) info: {}", params.Subdomain, err->Message());
    return Fail(status, err);
  }
  auto r = Make<operations::GetPortalInfoOK>();
  r->Payload = std::move(portal);
  return r;
}

ResponderPtr SwaggerHandlers::GetPortalInfoByIDHandler(operations::GetPortalInfoByIDParams params, PrincipalRef) {
  if (params.PortalID.empty()) return Fail(400, kCodeNoSubdomain, "Subdomain is not specified");
  auto [portal, status, err] =
      service_->GetPortalInfoByID(requestContext(params.HTTPRequest), params.PortalID, AccessCodeOf(params.AccessCode));
  if (err) {
    logger_->Errorf("failed to retrieve portal ({}) info: {}", params.PortalID, err->Message());
    return Fail(status, err);
  }
  auto r = Make<operations::GetPortalInfoOK>();
  r->Payload = std::move(portal);
  return r;
}

ResponderPtr SwaggerHandlers::GetTeamPortalsHandler(operations::GetTeamPortalsParams params, PrincipalRef) {
  if (params.TeamID.empty()) return Fail(400, kCodeNoTeamID, "TeamID is not specified");
  auto [portals, status, err] = service_->GetPortalsByTeamID(requestContext(params.HTTPRequest), params.TeamID);
  if (err) {
    logger_->Errorf("failed to retrieve portals by teamID {}: {}", params.TeamID, err->Message());
    return Fail(status, err);
  }
  models::PortalInfos list;
  for (auto& p : portals) list.emplace_back(std::move(p));
  auto r = Make<operations::GetTeamPortalsOK>();
  r->Payload = std::move(list);
  return r;
}

}  // namespace vusk::restapi::handlers
