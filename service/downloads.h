#pragma once

// The downloads' operations: creation from a resolved link, the package's files as items,
// start, pause, cancel, the item operations, priority and FIFO rank. The engine runs each start on
// a task of its own.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/transfer/download.h"
#include "engine/transfer/held.h"
#include "pkg/base/task_group.h"
#include "pkg/models/uploads.h"
#include "service/components.h"
#include "service/ports.h"
#include "service/results.h"
#include "service/transfer_params.h"

namespace vusk::service {

class DownloadsFacade : private DownloadsComponents, public TransferRuns {
 public:
  explicit DownloadsFacade(const DownloadsComponents& components);
  DownloadsFacade(const DownloadsFacade&) = delete;
  DownloadsFacade& operator=(const DownloadsFacade&) = delete;

  // The agent's context: ends only with its shutdown, so work run in it outlives the HTTP request
  // that started it.
  const base::Context& Context() const { return ctx_; }
  int64_t ChunkSize() const { return chunkSize_; }
  // The service's own tasks (transfer runs, the handlers' background work); the shutdown joins
  // them before it stops the engines.
  base::TaskGroup& Tasks() { return taskGroup_; }

  // The road of every new download, the user's and the automations': creates it, adds the files,
  // starts it, runs the caller's step, and cancels it on a failure as steps say; the creation's
  // reference ends with it.
  NewDownload StartNewDownload(const base::Context& ctx, CreateDownloadParams params,
                               const NewDownloadSteps& steps);
  // The new download comes with the registry's one reference.
  Answer<transfer::Held<transfer::Download>> CreateDownload(const base::Context& ctx,
                                                            CreateDownloadParams params);
  // The package's files as items: with fileIDs, the others are skipped.
  Refusal AddFilesToDownload(const base::Context& ctx, const transfer::DownloadPtr& download,
                             const std::set<std::string>& fileIDs);
  Answer<std::vector<models::DownloadPackageItem>> GetPackageItemsWithMalware(
      const base::Context& ctx, const std::string& packageID, const std::string& packageToken);
  // Runs the engine on a task of its own and answers at once.
  errors::ErrorPtr StartDownload(const std::string& downloadID);
  errors::ErrorPtr PauseDownload(const std::string& downloadID, bool checkState);
  // Also removes the download's files (and its folders once empty) with removeFiles.
  errors::ErrorPtr CancelDownload(const std::string& downloadID, bool removeFiles);
  errors::ErrorPtr CancelStorageDownloads(const std::vector<transfer::State>& states);
  errors::ErrorPtr PauseDownloadItem(const std::string& downloadID, const std::string& itemID);
  errors::ErrorPtr ResumeDownloadItem(const std::string& downloadID, const std::string& itemID);
  errors::ErrorPtr CancelDownloadItem(const std::string& downloadID, const std::string& itemID,
                                      bool removeFile);
  errors::ErrorPtr SetDownloadPriority(const std::string& downloadID, int32_t priority);
  void SetDownloadFIFORank(const std::string& downloadID, int32_t fifoRank);
  std::pair<std::vector<transfer::Held<transfer::Download>>, std::vector<transfer::DownloadPtr>>
  GetDownloads();
  std::vector<transfer::Held<transfer::Download>> GetInMemoryDownloads();
  // The downloads a resume of all starts: each in memory, held once, and the ids of the stored
  // paused ones.
  std::pair<std::vector<transfer::Held<transfer::Download>>, std::vector<std::string>> DownloadsToResume();
  errors::Result<transfer::Held<transfer::Download>> GetDownload(const std::string& downloadID);

 private:
  // The direction's parts for the operations both directions share (transfer_ops.h).
  struct Side;

  // TransferRuns, for the settings and the start-up.
  errors::ErrorPtr Start(const std::string& id) override;
  errors::ErrorPtr Pause(const std::string& id, bool checkState) override;
  uint64_t StartTicket(const std::string& id) override;
  void RunPaused(const std::string& id, uint64_t ticket) override;

  // The engine's run of a held download on the caller's task, its failure logged.
  void runDownload(const transfer::DownloadPtr& download, const std::vector<std::string>& itemIDs,
                   uint64_t ticket);
};

}  // namespace vusk::service
