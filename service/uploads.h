#pragma once

// The uploads' operations: the team and portal packages on the backend with their registered
// uploads, the scan of local paths into items, start, pause, cancel, finalisation, the item
// operations, priority and FIFO rank. Offers what the local API handlers, the automations and the
// upload engine call; takes the sign-in and a portal's description through the ports.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/records/files/sent_package.h"
#include "client/records/teams/user_team_membership.h"
#include "engine/transfer/held.h"
#include "engine/transfer/upload.h"
#include "pkg/base/task_group.h"
#include "pkg/models/uploads.h"
#include "service/components.h"
#include "service/folder_walk.h"
#include "service/ports.h"
#include "service/results.h"
#include "service/transfer_params.h"

namespace vusk::service {

// The uploads being finalised: one upload has one finalisation at a time.
struct FinalizingUploads {
  std::mutex lock;
  std::condition_variable ended;
  std::set<std::string> ids;
};

// A share link made for an upload carries a package token valid at least this long.
inline constexpr base::Duration kUploadLinkTokenMargin = std::chrono::hours(1);

class UploadsFacade : private UploadsComponents, public TransferRuns {
 public:
  // account: the sign-in uploads act for; portals: the names a portal upload is labelled with.
  UploadsFacade(const UploadsComponents& components, SignIn& account, PortalLookup& portals);
  UploadsFacade(const UploadsFacade&) = delete;
  UploadsFacade& operator=(const UploadsFacade&) = delete;

  // The agent's context: ends only with its shutdown, so work run in it outlives the HTTP request
  // that started it.
  const base::Context& Context() const { return ctx_; }
  int64_t ChunkSize() const { return chunkSize_; }
  // The service's own tasks (transfer runs, the handlers' background work); the shutdown joins
  // them before it stops the engines.
  base::TaskGroup& Tasks() { return taskGroup_; }

  // ---- Creation and start (uploads.cpp) ---------------------------------------------------------
  // The operations the automations share with callers take a Waiter: the automations say
  // Waiter::kBackground, and their calls keep the retrying client.
  // The new upload comes with the registry's one reference.
  Answer<transfer::Held<transfer::Upload>> CreateTeamUploadPackage(const base::Context& ctx,
                                                                   CreateTeamUploadPackageParams params,
                                                                   Waiter waiter = Waiter::kCaller);
  // The team's policy and settings against the upload's options; membership null: read it.
  Refusal ValidateTeamUploadParams(const base::Context& ctx, const std::string& teamID,
                                   const std::optional<base::Duration>& packageExpiration,
                                   std::optional<bool> unlimitedStorage,
                                   const std::optional<std::string>& downloadPassword,
                                   const std::optional<models::TagPartial>& tagPartial,
                                   const std::optional<client::records::UserTeamMembership>& membership,
                                   Waiter waiter = Waiter::kCaller);
  Answer<transfer::Held<transfer::Upload>> CreatePortalUploadPackage(const base::Context& ctx,
                                                                     CreatePortalUploadPackageParams params,
                                                                     Waiter waiter = Waiter::kCaller);
  // Scans the paths into the upload's items and stores the new ones.
  errors::ErrorPtr AddFilesToUpload(const transfer::UploadPtr& upload, const std::vector<std::string>& paths,
                                    const BlacklistFunc& isBlacklisted);
  // The road of every new upload, the user's and the automations': fills the created upload,
  // starts it and cancels it on a failure as steps say; the creation's reference ends with it.
  NewUpload StartNewUpload(transfer::Held<transfer::Upload> upload, const NewUploadSteps& steps);
  // Runs the engine on a task of its own and answers at once.
  errors::ErrorPtr StartUpload(const std::string& uploadID);
  errors::ErrorPtr PauseUpload(const std::string& uploadID, bool checkState);
  // Removes the upload for good, and its package on the backend while that is still new.
  errors::ErrorPtr CancelUpload(const base::Context& ctx, const std::string& uploadID);
  errors::ErrorPtr CancelStorageUploads(const std::vector<transfer::State>& states);
  std::pair<std::vector<transfer::Held<transfer::Upload>>, std::vector<transfer::UploadPtr>> GetUploads();
  std::vector<transfer::Held<transfer::Upload>> GetInMemoryUploads();
  // The uploads a resume of all starts: each in memory, held once, and the ids of the stored
  // paused ones.
  std::pair<std::vector<transfer::Held<transfer::Upload>>, std::vector<std::string>> UploadsToResume();
  errors::Result<transfer::Held<transfer::Upload>> GetUpload(const std::string& uploadID);

  // ---- Finalisation and item control (upload_items.cpp) -----------------------------------------
  // The upload engine's call when every item of an upload is done, and a caller's finalise.
  errors::Refusal FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload,
                                 Waiter waiter = Waiter::kCaller);
  errors::ErrorPtr PauseUploadItem(const std::string& uploadID, const std::string& itemID);
  errors::ErrorPtr ResumeUploadItem(const std::string& uploadID, const std::string& itemID);
  errors::ErrorPtr CancelUploadItem(const base::Context& ctx, const std::string& uploadID,
                                    const std::string& itemID);
  Answer<client::records::SentPackage> FetchTeamUpload(const base::Context& ctx, const std::string& teamID,
                                                       const std::string& packageID);
  // The team upload's package token, renewed first when it expires within kUploadLinkTokenMargin:
  // one job ahead of every other on the upload API work manager reads the package's token, which
  // replaces the upload's in memory and then in the store (a failed store is only logged). A
  // failure comes with the status to answer; the renewal ends with ctx (its caller's request).
  Answer<std::string> FreshUploadPackageToken(const base::Context& ctx, const transfer::UploadPtr& upload);
  errors::ErrorPtr SetUploadPriority(const std::string& uploadID, int32_t priority);
  void SetUploadFIFORank(const std::string& uploadID, int32_t fifoRank);

 private:
  // The direction's parts for the operations both directions share (transfer_ops.h).
  struct Side;

  // TransferRuns, for the settings and the start-up.
  errors::ErrorPtr Start(const std::string& id) override;
  errors::ErrorPtr Pause(const std::string& id, bool checkState) override;
  uint64_t StartTicket(const std::string& id) override;
  void RunPaused(const std::string& id, uint64_t ticket) override;

  // Stores a new upload's whole row.
  errors::ErrorPtr saveNewUpload(const transfer::UploadPtr& upload);
  // The engine's run of a held upload on the caller's task, its failure logged.
  void runUpload(const transfer::UploadPtr& upload, const std::vector<std::string>& itemIDs, uint64_t ticket);
  // A finalisation the backend refused or never answered: the upload in error with that error.
  void recordFinalizationRefused(const transfer::UploadPtr& upload, const errors::ErrorPtr& failed);

  SignIn& account_;
  PortalLookup& portals_;
  FinalizingUploads finalizingUploads_;
};

}  // namespace vusk::service
