/*
 * Checks the record of a new automation against the backend, one Check per kind. The portal kinds
 * resolve the subdomain to a portal id and write it into the record; the team kinds confirm that
 * the user belongs to the team and then have the upload settings validated with that membership. A
 * null result means the check passed, and the first failure ends it.
 */
#include <fmt/format.h>

#include <algorithm>

#include "engine/automations/backend.h"
#include "engine/automations/errors.h"
#include "engine/automations/kinds.h"

namespace vusk::automations {

namespace {

// The portal that the subdomain and password open, unless it asks for metadata forms.
errors::Result<std::string> CheckPortal(PortalCalls& s, const base::Context& ctx,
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
  // The password is validated against the id found above, so this step has to follow the lookup;
  // the id is returned only once it passes.
  if (auto pwErr = s.ValidatePortalPassword(ctx, portal.ID, password)) return pwErr;
  return portal.ID;
}

template <class Rec>
errors::ErrorPtr FillPortal(PortalCalls& s, const base::Context& ctx, Rec& r, const char* kindText) {
  auto [portalID, err] = CheckPortal(s, ctx, r.portalSubdomain, r.portalPassword, kindText);
  // Assigned before the error is looked at, so the record's portalID is meaningful only when null
  // is returned.
  r.portalID = portalID;
  return err;
}

// Shared by both team kinds: Rec must have the five fields read here, and the caller supplies the
// membership it has already looked up.
template <class Rec>
errors::ErrorPtr CheckPolicy(TeamCalls& s, const base::Context& ctx, const Rec& r,
                             const client::records::UserTeamMembership& membership) {
  return errors::WithoutStatus(s.ValidateTeamUploadParams(ctx, {.teamID = r.teamID,
                                                                .packageExpiration = r.packageExpiration,
                                                                .unlimitedStorage = r.unlimitedStorage,
                                                                .downloadPassword = r.linkPassword,
                                                                .tag = r.tag,
                                                                .membership = membership}));
}

}  // namespace

errors::ErrorPtr PortalDownloadCreate::Check(const Backend& b, const base::Context& ctx,
                                             PortalDownloadAutomationRecord& r) {
  // A download needs only the id: neither metadata forms nor a portal password are checked for
  // this kind.
  auto [found, err] = errors::WithoutStatus(b.portals->GetPortalIDBySubdomain(ctx, r.portalSubdomain));
  r.portalID = found;
  return err;
}

errors::ErrorPtr PortalUploadCreate::Check(const Backend& b, const base::Context& ctx,
                                           PortalUploadAutomationRecord& r) {
  return FillPortal(*b.portals, ctx, r, "upload");
}

errors::ErrorPtr PortalStreamCreate::Check(const Backend& b, const base::Context& ctx,
                                           PortalStreamAutomationRecord& r) {
  return FillPortal(*b.portals, ctx, r, "stream");
}

errors::ErrorPtr TeamUploadCreate::Check(const Backend& b, const base::Context& ctx,
                                         TeamUploadAutomationRecord& r) {
  auto [membership, refusal] = b.teams->GetUserTeam(ctx, r.teamID);
  // Tested before the general refusal, because a 404 is a refusal too and would otherwise reach
  // the caller as the backend's own error instead of kCodeTeamNotFound.
  if (refusal.status == 404) return errors::New("user's team not found", kCodeTeamNotFound);
  if (refusal) return refusal.err;
  return CheckPolicy(*b.teams, ctx, r, membership);
}

errors::ErrorPtr TeamStreamCreate::Check(const Backend& b, const base::Context& ctx,
                                         TeamStreamAutomationRecord& r) {
  auto [memberships, err] = errors::WithoutStatus(b.teams->GetUserTeams(ctx));
  if (err) return err;
  // Here the team is searched for in the user's whole list, so a missing team is no backend
  // failure and needs its own error. The iterator points into the local vector, which lives until
  // the policy check has returned.
  auto it = std::find_if(memberships.begin(), memberships.end(),
                         [&](const client::records::UserTeamMembership& m) { return m.ID == r.teamID; });
  if (it == memberships.end()) {
    return errors::New("teamID not found in any of the current user's teams", kCodeTeamNotFound);
  }
  return CheckPolicy(*b.teams, ctx, r, *it);
}

}  // namespace vusk::automations
