// What the entry point asks of the service at start: the backend's version and the resume of
// stored paused transfers.

#include <fmt/format.h>

#include "client/admin/system/system.h"
#include "client/core/vusk/vusk_client.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/storage.h"
#include "service/calls.h"
#include "service/system.h"

namespace vusk::service {

SystemFacade::SystemFacade(const SystemComponents& components, TransferRuns& uploads, TransferRuns& downloads)
    : SystemComponents(components), uploads_(uploads), downloads_(downloads) {}

errors::Result<SystemFacade::BackendVersionInfo> SystemFacade::BackendVersion() {
  // Only informational: a backend that accepts and never answers must not hold start-up or the
  // about answer for the client's whole head time-out.
  auto [ctx, cancel] = clock_->WithTimeout(ctx_, kBackendInfoTimeout);
  auto p = BackendParams<client::system::GetSystemVersionParams>(ctx, oneTryClient_);
  auto [ok, err] = vuskClient_->System->GetSystemVersion(&p);
  cancel();
  // The code by the failure's kind; the text stays the backend's own.
  if (err) return errors::New(err, errors::WithoutStatus(MapBackendFailure(err, {}, *logger_))->Code());
  if (!ok || !ok->Payload)
    return errors::New("Backend version payload is nil", errors::kCodeBackendMissingData);
  return BackendVersionInfo{
      .Hash = ok->Payload->Hash, .Number = ok->Payload->Number, .BuildTime = ok->Payload->BuildTime};
}

void SystemFacade::ResumeAllInProgressTransfers() {
  // Only the ids: the registry hands out the live records when each one's turn comes.
  auto [paused, err] = transferManager_->Store().LoadPausedTransferIDs();
  if (err) logger_->Warningf("failed to load paused transfers: {}", err);
  std::vector<std::string> uploadIDs = std::move(paused.uploads), downloadIDs = std::move(paused.downloads);
  if (uploadIDs.empty() && downloadIDs.empty()) return;
  const size_t count = uploadIDs.size() + downloadIDs.size();
  if (!taskGroup_.Go([this, uploadIDs = std::move(uploadIDs), downloadIDs = std::move(downloadIDs)] {
        resumeTransfers(uploadIDs, downloadIDs);
      })) {
    logger_->Warningf("failed to resume {} paused transfers: task not started", count);
  }
}

void SystemFacade::resumeTransfers(const std::vector<std::string>& uploadIDs,
                                   const std::vector<std::string>& downloadIDs) {
  base::TaskGroup lane(kMaxConcurrentResumes,
                       [this](std::string_view what) { logger_->Errorf("resume task failed: {}", what); });
  // At shutdown the ones still waiting are dropped: they hold nothing yet and stay paused.
  auto closeLane = ctx_.OnCancel([&lane] { lane.Close(); });
  // Each takes its reference when its turn comes; one the user started, cancelled or deleted
  // while it waited is left as it is now.
  auto queue = [&](TransferRuns& runs, const std::string& id) {
    const bool queued = lane.Go([&runs, id, ticket = runs.StartTicket(id)] { runs.RunPaused(id, ticket); });
    if (!queued) logger_->Debugf("resume of {} dropped: the agent is stopping", id);
  };
  for (const auto& id : uploadIDs) queue(uploads_, id);
  for (const auto& id : downloadIDs) queue(downloads_, id);
  lane.Wait();
  closeLane.Release();
  lane.Stop();
}

}  // namespace vusk::service
