/*
 * Polls one team's inbox for finalized packages, turns each into a trigger, and later downloads
 * the package of one trigger. Poll gathers triggers across pages and hands them on only when no
 * page failed. Run takes one such trigger back, works out the destination folder and passes a
 * filled-in spec to the shared download code, which also stores the run. Both go through
 * throttle_: Poll for the listing, Run for the back-off kept per package id.
 */
#include "engine/automations/all_portals_download.h"

#include "engine/automations/service.h"
#include "engine/automations/storage_helpers.h"
#include "pkg/files/path.h"

namespace vusk::automations {

errors::Result<std::vector<TriggerPtr>> AllPortalsDownloadAutomation::Poll(const base::Context& ctx) {
  MarkPoll();
  if (!throttle_.AdmitListing()) return ErrThrottle();
  auto session = deps_.backend.teams->GetSession();
  if (!session) return errors::ErrNilSession;

  std::vector<TriggerPtr> triggers;
  // Pages append to the same vector, and the count returned tells the pager whether more may
  // follow: 50 records lead to another request, 20 end the listing. Null records are skipped below
  // but still counted.
  auto err = throttle_.ListPages([&](int64_t page) -> errors::Result<size_t> {
    const std::string teamID = TeamID();
    auto [packages, err] = deps_.backend.portals->GetInboxPackages(
        ctx, teamID, {detail::kStatusFinalized}, page, EffectiveTime(), std::nullopt, session);
    if (err) return err;
    if (!packages.Records) return size_t{0};
    for (const auto& record : *packages.Records) {
      if (!record) continue;
      triggers.push_back(std::make_shared<const AllPortalsDownloadTrigger>(AllPortalsDownloadTrigger::Fields{
          .packageID = record->ID,
          .packageToken = record->AccessToken,
          .teamID = teamID,
          .teamspaceID = record->Teamspace ? record->Teamspace->ID : std::string(),
          .portalID = record->PortalID,
          .portalName = record->PortalName,
      }));
    }
    return packages.Records->size();
  });
  if (err) return err;
  return triggers;
}

errors::Result<ResultPtr> AllPortalsDownloadAutomation::Run(const base::Context& ctx,
                                                            const TriggerPtr& trigger, Storage& store) {
  const base::Time start = deps_.clock->WallNow();
  auto t = std::dynamic_pointer_cast<const AllPortalsDownloadTrigger>(trigger);
  // Refused before the back-off is entered, so a trigger of the wrong kind leaves no failure
  // recorded against a package.
  if (!t) return detail::WrongTrigger("all poortals download automation", trigger);
  const auto& tf = t->Get();

  return detail::RunWithBackoff(throttle_, tf.packageID, *deps_.logger, [&]() -> errors::Result<ResultPtr> {
    std::string dst = Destination();
    if (auto err = detail::CheckDestination(dst)) return err;
    // The portal's name comes from the backend: it may only name a folder below the destination.
    if (CreatePortalSubfolder()) {
      // With "/dl/inbox" and "Dailies" the folder becomes "/dl/inbox/Dailies"; a name such as
      // "../etc" ends the run before a link is created.
      auto [joined, unsafe] = files::SafeJoin(dst, tf.portalName);
      if (unsafe) return errors::New(unsafe, kCodeInvalidInput);
      dst = std::move(joined);
    }
    detail::DownloadRunSpec spec{
        .automationID = ID(),
        .automationName = Name(),
        .packageID = tf.packageID,
        .packageToken = tf.packageToken,
        .teamspaceID = tf.teamspaceID,
        .linkAccessCount = 1,
        .dstFolder = dst,
        .createPackageFolder = CreatePackageFolder(),
        .source = kSourceAllPortalsDownload,
        .priority = DownloadPriority(),
        .properties =
            [&](transfer::PropertyMap& p) {
              p["portal_id"] = detail::TextValue(tf.portalID);
              p["portal_name"] = detail::TextValue(tf.portalName);
              p["team_id"] = detail::TextValue(tf.teamID);
            },
    };
    return detail::RunAndStore(ctx, *deps_.service, *deps_.backend.links, store, std::move(spec), t, start,
                               *deps_.clock);
  });
}

}  // namespace vusk::automations
