/*
 * Turns packages sent to a portal into local downloads. Poll lists the finalized packages page by
 * page and wraps the recent enough ones in triggers holding package id, access token and
 * teamspace; Run takes one such trigger and builds the download from it and the settings of that
 * moment. Poll needs a portal id, which comes from setting the subdomain. Both go through
 * throttle_, and a portal the backend no longer finds turns the automation off.
 */
#include "engine/automations/portal_download.h"

#include "engine/automations/service.h"
#include "engine/automations/storage_helpers.h"
#include "engine/automations/targets.h"

namespace vusk::automations {

errors::ErrorPtr PortalDownloadAutomation::SetPortalSubdomain(const base::Context& ctx,
                                                              const std::string& subdomain) {
  return detail::SetPortalSubdomain(*deps_.backend.portals, ctx, mu_, f_, subdomain);
}

errors::Result<std::vector<TriggerPtr>> PortalDownloadAutomation::Poll(const base::Context& ctx) {
  // Checked ahead of MarkPoll and the throttle, so a poll without a portal uses up neither.
  if (PortalID().empty()) {
    return errors::New("PortalID is not set, update this field by updating the PortalSubdomain",
                       kCodePortalIDNotSet);
  }
  MarkPoll();
  if (!throttle_.AdmitListing()) return ErrThrottle();
  auto session = deps_.backend.teams->GetSession();
  if (!session) return errors::ErrNilSession;

  std::vector<TriggerPtr> triggers;
  auto err = throttle_.ListPages([&](int64_t page) -> errors::Result<size_t> {
    auto [packages, err] =
        deps_.backend.portals->GetPortalPackages(ctx, PortalID(), {detail::kStatusFinalized}, page, session);
    if (err) return err;
    if (!packages.Records) return size_t{0};
    for (const auto& record : *packages.Records) {
      // Null records and those created before EffectiveTime yield no trigger, though they still
      // count towards the size returned below.
      if (!record || record->CreatedAt.Before(EffectiveTime())) continue;
      triggers.push_back(std::make_shared<const PortalDownloadTrigger>(PortalDownloadTrigger::Fields{
          .packageID = record->ID,
          .packageToken = record->AccessToken,
          .teamspaceID = record->Teamspace ? record->Teamspace->ID : std::string(),
      }));
    }
    return packages.Records->size();
  });
  if (!err) return triggers;
  // Only a 404 disables the automation; other errors leave it enabled for the next poll. Either
  // way the error goes back to the caller.
  if (err->Code() == errors::HTTPToBackendCode(404)) {
    deps_.logger->Warningf(
        "The portal assigned to portal download automation {} no longer exists. Disabling the automation.",
        Name());
    SetEnabled(false);
    // The save is handed the automation itself, so the flag must be cleared first. A failed save
    // is logged and leaves the automation disabled in memory.
    if (auto saveErr = deps_.service->SaveAutomation(*this)) {
      deps_.logger->Warningf("failed to save disabled portal download automation: {}", saveErr);
    }
  }
  return err;
}

errors::Result<ResultPtr> PortalDownloadAutomation::Run(const base::Context& ctx, const TriggerPtr& trigger,
                                                        Storage& store) {
  const base::Time start = deps_.clock->WallNow();
  auto t = std::dynamic_pointer_cast<const PortalDownloadTrigger>(trigger);
  if (!t) return detail::WrongTrigger("portal download automation", trigger);
  const auto& tf = t->Get();

  // Destination, folder option and priority are read inside the lambda, so each call of it uses
  // the settings of that moment, while start was taken once outside.
  return detail::RunWithBackoff(throttle_, tf.packageID, *deps_.logger, [&]() -> errors::Result<ResultPtr> {
    const std::string dst = Destination();
    if (auto err = detail::CheckDestination(dst)) return err;
    detail::DownloadRunSpec spec{
        .automationID = ID(),
        .automationName = Name(),
        .packageID = tf.packageID,
        .packageToken = tf.packageToken,
        .teamspaceID = tf.teamspaceID,
        .linkAccessCount = 10,
        .dstFolder = dst,
        .createPackageFolder = CreatePackageFolder(),
        .source = kSourcePortalDownload,
        .priority = DownloadPriority(),
        .properties =
            [&](transfer::PropertyMap& p) {
              auto [portal, err] = errors::WithoutStatus(
                  deps_.backend.portals->GetPortalInfoBySubdomain(ctx, PortalSubdomain(), std::nullopt));
              if (err) return;  // the download goes without the portal's properties
              p["portal_id"] = detail::TextValue(portal.ID);
              p["portal_name"] = detail::TextValue(portal.Name);
              p["portal_subdomain"] = detail::TextValue(portal.Subdomain);
            },
    };
    return detail::RunAndStore(ctx, *deps_.service, *deps_.backend.links, store, std::move(spec), t, start,
                               *deps_.clock);
  });
}

}  // namespace vusk::automations
