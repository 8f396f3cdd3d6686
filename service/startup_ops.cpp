// What the entry point asks of the service at start: the backend's version and the resume of
// stored paused transfers.

#include <fmt/format.h>

#include <thread>

#include "client/system/system.h"
#include "client/vusk/vusk_client.h"
#include "pkg/downloader/downloader.h"
#include "pkg/transfer/registry.h"
#include "pkg/transfer/storage.h"
#include "pkg/uploader/uploader.h"
#include "service/calls.h"
#include "service/service.h"

namespace vusk::service {

std::pair<Service::BackendVersionInfo, base::FailurePtr> Service::BackendVersion() {
  auto p = BackendParams<client::system::GetSystemVersionParams>(ctx_, oneTryClient_);
  auto [ok, err] = vuskClient_->System->GetSystemVersion(&p);
  if (err) return {{}, err};
  if (!ok || !ok->Payload) return {{}, base::NewFailure("Backend version payload is nil")};
  return {{.Hash = ok->Payload->Hash, .Number = ok->Payload->Number, .BuildTime = ok->Payload->BuildTime}, nullptr};
}

void Service::ResumeAllInProgressTransfers(const base::Context&) {
  // The loaded copies are only looked at; the registry hands out the live records.
  auto [uploads, downloads] = transferManager_->Store().LoadAll(false);
  for (const auto& loaded : uploads) {
    if (transfer::LockedState(*loaded) != transfer::State::kPaused) continue;
    auto [upload, err] = transferManager_->GetUpload(loaded->ID());
    if (err) continue;
    std::thread([engine = upl_, registry = transferManager_, logger = logger_, stderrLogger = stderrLogger_,
                 upload = std::move(upload)] {
      if (auto e = engine->Upload(upload, {})) {
        logger->Errorf("starting upload {}: ({:X}) {}", upload->ID(), e->Code(), e->Message());
        (void)stderrLogger.LogError(
            errors::New(fmt::format("failed to start upload {}: {}", upload->ID(), e->Message()), e->Code()));
      }
      (void)registry->UnregisterTransferInstance(upload->ID());
    }).detach();
  }
  for (const auto& loaded : downloads) {
    if (transfer::LockedState(*loaded) != transfer::State::kPaused) continue;
    auto [download, err] = transferManager_->GetDownload(loaded->ID());
    if (err) continue;
    runDownloadTask(std::move(download), {});
  }
}

}  // namespace vusk::service
