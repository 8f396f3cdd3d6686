// Portals as the agent answers them: by id with its access code, by subdomain, a team's list,
// and the check of a portal password. An access code is sent, never logged.

#include "client/portals/portals/portals.h"

#include <fmt/format.h>

#include "client/core/misc/auth.h"
#include "client/core/vusk/vusk_client.h"
#include "client/portals/subdomains/subdomains.h"
#include "client/portals/team_portals/team_portals.h"
#include "client/records/portals/portal_with_fields.h"
#include "client/records/portals/subdomain_portal.h"
#include "client/records/portals/team_portal.h"
#include "pkg/models/portals.h"
#include "service/calls.h"
#include "service/errors.h"
#include "service/shares.h"

namespace vusk::service {
namespace {

// Copies a form field from the client's record into the agent's own model, so that callers do not
// depend on the client's types.
models::PortalMetadataFormField formField(const client::records::PortalFormField& f) {
  models::PortalMetadataFormField out;
  out.DefaultValue = f.DefaultValue;
  out.Description = f.Description;
  out.Label = f.Label;
  out.Name = f.Name;
  out.Options = f.Options;
  out.Position = f.Position;
  out.Type = f.Type;
  out.Visibility = f.Visibility;
  return out;
}

// The fields a portal answer leaves alone stay empty: false, "" and an empty form.
models::PortalInfo emptyPortal(std::string id) {
  models::PortalInfo info;
  info.ID = std::move(id);
  info.Metadata.emplace();
  return info;
}

}  // namespace

Answer<models::PortalInfo> SharesFacade::GetPortalInfoByID(const base::Context& ctx,
                                                           const std::string& portalID,
                                                           const std::optional<std::string>& accessCode,
                                                           Waiter waiter) {
  // The access code travels as the request's auth, not among its parameters.
  auto p = BackendParams<client::portals::GetPortalParams>(ctx, clientFor(waiter));
  p.PortalID = portalID;
  auto [ok, err] = vuskClient_->Portals->GetPortal(&p, client::misc::AccessCodeAuth(accessCode));
  // Made before the error check because the 401 answer below returns it as well, with nothing but
  // the ID and the flag set.
  models::PortalInfo info = emptyPortal(portalID);
  if (err) {
    // Only a 401 turns into a successful answer. An error that carries no default answer, or one
    // with another code, goes on to the mapping below.
    if (auto answer = DefaultAnswerOf(err); answer && answer->Code() == 401) {
      // The portal wants an access code that was missing or wrong: the caller asks for one.
      info.AccessCodeRequired = true;
      return info;
    }
    return MapBackendFailure(err, {.prefix = "GET portal info by id: ", .prefixOther = true}, *logger_);
  }
  // An answer without a payload is still a success: the caller gets the ID with the other fields
  // empty.
  if (const auto& portal = ok->Payload) {
    info.Message = portal->Message;
    info.Name = portal->Name.value_or("");
    info.Subdomain = portal->Subdomain.value_or("");
    info.FormDataRequired = portal->FormDataRequired.value_or(false);
    if (portal->CustomFields) {
      for (const auto& f : *portal->CustomFields) {
        // The form can be dereferenced without a check because emptyPortal has already created it.
        // Null entries of the list are skipped.
        if (f) info.Metadata->push_back(formField(*f));
      }
    }
  }
  return info;
}

Answer<models::PortalInfo> SharesFacade::GetPortalInfoBySubdomain(
    const base::Context& ctx, const std::string& subdomain, const std::optional<std::string>& accessCode,
    Waiter waiter) {
  // Refused here, before a request is built.
  if (subdomain.empty())
    return Refusal{400, errors::New("Portal subdomain is required", errors::kCodePortalSubdomainRequired)};
  auto p = BackendParams<client::subdomains::GetPortalBySubdomainParams>(ctx, clientFor(waiter));
  p.Subdomain = subdomain;
  // This lookup takes no access code. The code is used only in the second request, by ID, further
  // down.
  auto [ok, err] = vuskClient_->Subdomains->GetPortalBySubdomain(&p);
  if (err) {
    return MapBackendFailure(err, {.prefix = "GET portal by subdomain: ", .prefixOther = true}, *logger_);
  }
  // Unlike the lookup by ID, a missing payload is an error here, because the ID for the second
  // request comes from it.
  const auto& portal = ok->Payload;
  if (!portal)
    return Refusal{500, errors::New("response contains no portal data", errors::kCodeNoPortalData)};
  models::PortalInfo info = emptyPortal(portal->ID);
  info.Name = portal->Name;
  info.Message = portal->Message;
  info.Subdomain = portal->Subdomain;
  if (portal->Branding) {
    info.Branding.BackgroundURL = portal->Branding->BackgroundURL;
    info.Branding.LogoURL = portal->Branding->LogoURL;
    info.Branding.PrimaryColor = portal->Branding->PrimaryColor;
  }
  // The second request supplies what the first does not copy: the form and whether an access code
  // is needed. A 401 comes back from it as a success, so a locked portal still gets its name and
  // branding, with AccessCodeRequired set and an empty form. Any other failure refuses the whole
  // answer.
  auto [byID, byIDRefusal] = GetPortalInfoByID(ctx, info.ID, accessCode, waiter);
  if (byIDRefusal) return byIDRefusal;
  info.AccessCodeRequired = byID.AccessCodeRequired;
  // Only these three fields are taken from the second answer; name, message, subdomain and
  // branding stay as the first one gave them.
  info.Metadata = std::move(byID.Metadata);
  info.FormDataRequired = byID.FormDataRequired;
  return info;
}

Answer<std::string> SharesFacade::GetPortalIDBySubdomain(const base::Context& ctx,
                                                         const std::string& subdomain, Waiter waiter) {
  // Asks without an access code. A portal that wants one still yields its ID, since the 401 does
  // not count as a refusal on this path.
  auto [info, refusal] = GetPortalInfoBySubdomain(ctx, subdomain, std::nullopt, waiter);
  if (refusal) return refusal;
  return info.ID;
}

errors::ErrorPtr SharesFacade::ValidatePortalPassword(const base::Context& ctx, const std::string& portalID,
                                                      const std::optional<std::string>& portalPassword,
                                                      Waiter waiter) {
  auto p = BackendParams<client::portals::GetPortalParams>(ctx, clientFor(waiter));
  p.PortalID = portalID;
  // Fetching the portal with the password is the check itself; the payload is not used. Here a 401
  // stays an error, whereas GetPortalInfoByID turns it into an answer.
  auto [ok, err] = vuskClient_->Portals->GetPortal(&p, client::misc::AccessCodeAuth(portalPassword));
  if (!err) return nullptr;
  // Only the error is handed on; the status that the mapping chose is dropped.
  return MapBackendFailure(err, {.prefix = "validate portal password: ", .prefixOther = true}, *logger_).err;
}

Answer<std::vector<models::PortalInfo>> SharesFacade::GetPortalsByTeamID(const base::Context& ctx,
                                                                         const std::string& teamID) {
  // Tested before the session, so a signed-out caller with an empty teamID gets 400, not 401.
  if (teamID.empty()) return Refusal{400, errors::New("teamID is required", errors::kCodeTeamIDRequired)};
  auto session = account_.GetSession();
  if (!session) return Refusal{401, errors::ErrNilSession};
  auto p = BackendParams<client::team_portals::GetPortalsParams>(ctx, callerClient_);
  p.TeamID = teamID;
  auto [ok, err] = vuskClient_->TeamPortals->GetPortals(&p, session->UserAuth());
  if (err) {
    return MapBackendFailure(
        err, {.prefix = "GET portals by teamID: ", .mfa = MFATest::kNotEnabled, .prefixOther = true},
        *logger_);
  }
  std::vector<models::PortalInfo> out;
  // No payload gives an empty list, not an error.
  if (ok->Payload) {
    for (const auto& portal : *ok->Payload) {
      if (!portal) continue;
      // The form stays empty in a team's list; a caller that needs its fields has to ask for the
      // portal by ID.
      models::PortalInfo info = emptyPortal(portal->ID);
      info.Active = portal->Active.value_or(false);
      info.Name = portal->Name.value_or("");
      info.Message = portal->Message;
      info.Subdomain = portal->Subdomain.value_or("");
      info.Branding.BackgroundURL = portal->BackgroundURL;
      info.Branding.LogoURL = portal->LogoURL;
      info.Branding.PrimaryColor = portal->PrimaryColor;
      // Here the flag says that the portal has a code at all. In the lookup by ID it says that the
      // code given was not accepted.
      info.AccessCodeRequired = portal->HasAccessCode.value_or(false);
      out.push_back(std::move(info));
    }
  }
  return out;
}

}  // namespace vusk::service
