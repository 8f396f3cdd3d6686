// Download control and status: the list, one download's status and one item's status.

#include <algorithm>

#include "pkg/transfer/download.h"
#include "pkg/transfer/item.h"
#include "pkg/transfer/registry.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/service.h"

namespace vusk::restapi::handlers {

using operations::Make;

ResponderPtr SwaggerHandlers::GetDownloadsHandler(operations::GetDownloadsParams, PrincipalRef) {
  auto [live, stored] = service_->TransferManager()->GetDownloads();
  HeldTransfers held(*service_);
  for (const auto& d : live) held.Add(d->ID());

  std::vector<std::optional<models::DownloadStatus>> list;
  list.reserve(live.size() + stored.size());
  for (const auto& d : live) list.emplace_back(DownloadStatusOf(*d, false));
  for (const auto& d : stored) list.emplace_back(DownloadStatusOf(*d, false));
  held.Release();

  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->DownloadID < b->DownloadID; });
  auto r = Make<operations::GetDownloadsOK>();
  r->Payload = models::DownloadsResp{.Downloads = std::move(list)};
  return r;
}

ResponderPtr SwaggerHandlers::GetDownloadStatusHandler(operations::GetDownloadStatusParams params, PrincipalRef) {
  auto [download, err] = service_->TransferManager()->GetDownload(params.DownloadID);
  if (err) return Fail(400, err);
  HeldTransfer held(*service_, params.DownloadID);
  auto r = Make<operations::GetDownloadStatusOK>();
  r->Payload = DownloadStatusOf(*download, true);
  return r;
}

ResponderPtr SwaggerHandlers::GetDownloadItemStatusHandler(operations::GetDownloadItemStatusParams params,
                                                           PrincipalRef) {
  auto [download, err] = service_->TransferManager()->GetDownload(params.DownloadID);
  if (err) return Fail(400, err);
  HeldTransfer held(*service_, params.DownloadID);
  // The download's state lock stays held while the item is read; it ends before the reference.
  transfer::StateGuard guard = download->GuardState();
  auto [item, itemErr] = download->Item(params.ItemID);
  if (itemErr) return Fail(400, itemErr);
  auto r = Make<operations::GetDownloadItemStatusOK>();
  r->Payload = TransferItemOf(*item);
  return r;
}

}  // namespace vusk::restapi::handlers
