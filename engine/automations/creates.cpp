#include <fmt/format.h>

#include <algorithm>

#include "engine/automations/errors.h"
#include "engine/automations/kinds.h"
#include "engine/automations/service.h"

namespace vusk::automations {

namespace {

// The portal that the subdomain and password open, unless it asks for metadata forms.
errors::Result<std::string> CheckPortal(AutomationService& s, const base::Context& ctx,
                                        const std::string& subdomain, const std::string& password,
                                        const char* kindText) {
  auto [portal, err] = errors::WithoutStatus(s.GetPortalInfoBySubdomain(ctx, subdomain, password));
  if (err) return err;
  if (portal.FormDataRequired) {
    return errors::New(
        fmt::format("Specified portal has required metadata forms, which is not supported by {} automations.",
                    kindText),
        kCodePortalFormRequired);
  }
  if (auto pwErr = s.ValidatePortalPassword(ctx, portal.ID, password)) return pwErr;
  return portal.ID;
}

template <class Rec>
errors::ErrorPtr FillPortal(AutomationService& s, const base::Context& ctx, Rec& r, const char* kindText) {
  auto [portalID, err] = CheckPortal(s, ctx, r.portalSubdomain, r.portalPassword, kindText);
  r.portalID = portalID;
  return err;
}

template <class Rec>
errors::ErrorPtr CheckPolicy(AutomationService& s, const base::Context& ctx, const Rec& r,
                             const client::records::UserTeamMembership& membership) {
  return errors::WithoutStatus(s.ValidateTeamUploadParams(ctx, {.teamID = r.teamID,
                                                                .packageExpiration = r.packageExpiration,
                                                                .unlimitedStorage = r.unlimitedStorage,
                                                                .downloadPassword = r.linkPassword,
                                                                .tag = r.tag,
                                                                .membership = membership}));
}

}  // namespace

errors::ErrorPtr PortalDownloadCreate::Check(AutomationService& s, const base::Context& ctx,
                                             PortalDownloadAutomationRecord& r) {
  auto [found, err] = errors::WithoutStatus(s.GetPortalIDBySubdomain(ctx, r.portalSubdomain));
  r.portalID = found;
  return err;
}

errors::ErrorPtr PortalUploadCreate::Check(AutomationService& s, const base::Context& ctx,
                                           PortalUploadAutomationRecord& r) {
  return FillPortal(s, ctx, r, "upload");
}

errors::ErrorPtr PortalStreamCreate::Check(AutomationService& s, const base::Context& ctx,
                                           PortalStreamAutomationRecord& r) {
  return FillPortal(s, ctx, r, "stream");
}

errors::ErrorPtr TeamUploadCreate::Check(AutomationService& s, const base::Context& ctx,
                                         TeamUploadAutomationRecord& r) {
  auto [membership, status, err] = s.GetUserTeam(ctx, r.teamID);
  if (status == 404) return errors::New("user's team not found", kCodeTeamNotFound);
  if (err) return err;
  return CheckPolicy(s, ctx, r, membership);
}

errors::ErrorPtr TeamStreamCreate::Check(AutomationService& s, const base::Context& ctx,
                                         TeamStreamAutomationRecord& r) {
  auto [memberships, err] = errors::WithoutStatus(s.GetUserTeams(ctx));
  if (err) return err;
  auto it = std::find_if(memberships.begin(), memberships.end(),
                         [&](const client::records::UserTeamMembership& m) { return m.ID == r.teamID; });
  if (it == memberships.end()) {
    return errors::New("teamID not found in any of the current user's teams", kCodeTeamNotFound);
  }
  return CheckPolicy(s, ctx, r, *it);
}

}  // namespace vusk::automations
