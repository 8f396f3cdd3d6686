#pragma once

// The transfers' operations: uploads, downloads, the listing, links, portals and the start-up
// resume, with their state. Offers what the local API handlers, the automations and the upload
// engine call; takes the sign-in from the account facade. It knows no HTTP of the local API.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/session/session.h"
#include "engine/transfer/held.h"
#include "engine/transfer/storage.h"
#include "pkg/settings/settings.h"
#include "service/account.h"
#include "service/agent.h"
#include "service/automations.h"
#include "service/folder_walk.h"
#include "service/rate_limit_loop.h"
#include "service/results.h"
#include "service/settings.h"
#include "service/transfer_params.h"

// The components themselves are declared in components.h.
namespace vusk::service {

// One page of the transfer listing: each transfer taken from memory holds one registry
// reference, released with the page.
struct TransferListing {
  std::vector<transfer::Held<transfer::Transfer>> Transfers{};
  int64_t Total = 0;
};

// The uploads being finalised: one upload has one finalisation at a time.
struct FinalizingUploads {
  std::mutex lock;
  std::condition_variable ended;
  std::set<std::string> ids;
};

// Stored transfers resumed at start run this many at a time; the rest wait for a free place.
inline constexpr size_t kMaxConcurrentResumes = 16;
// The informational backend calls (the version at start and in the about answer) give up after
// this long, so a backend that never answers does not hold up start-up or the answer.
inline constexpr base::Duration kBackendInfoTimeout = std::chrono::seconds(3);

// A share link made for an upload carries a package token valid at least this long.
inline constexpr base::Duration kUploadLinkTokenMargin = std::chrono::hours(1);

class TransfersFacade : private TransfersComponents {
 public:
  // account: the sign-in that uploads, downloads, links and portals act for.
  TransfersFacade(const TransfersComponents& components, AccountFacade& account);
  ~TransfersFacade();
  TransfersFacade(const TransfersFacade&) = delete;
  TransfersFacade& operator=(const TransfersFacade&) = delete;

  // ---- Accessors -------------------------------------------------------------------------
  // The agent's context: ends only with its shutdown, so work run in it outlives the HTTP request
  // that started it.
  const base::Context& Context() const { return ctx_; }
  int64_t ChunkSize() const { return chunkSize_; }
  VersionInfo Version() const { return versionInfo_; }
  const std::string& VersionCheckURL() const { return versionCheckURL_; }
  // A copy: changing it changes nothing here.
  std::string Backend() const { return backend_; }
  const std::string& ClientType() const { return clientType_; }
  // The service's own tasks (transfer runs, the handlers' background work); the shutdown joins
  // them before it stops the engines.
  base::TaskGroup& Tasks() { return taskGroup_; }

  // ---- Start-up (startup_ops.cpp) --------------------------------------------------------------
  struct BackendVersionInfo {
    std::string Hash{};
    std::string Number{};
    std::string BuildTime{};
  };
  // The backend's version, asked once without retries in the service context.
  errors::Result<BackendVersionInfo> BackendVersion();
  // Starts every stored paused transfer, kMaxConcurrentResumes at a time, on the service's tasks
  // and returns without waiting.
  void ResumeAllInProgressTransfers();

  // ---- Transfer listing (listing.cpp) -------------------------------------------------------------
  errors::Result<TransferListing> GetPaginatedTransfers(const transfer::TransferQuery& query);
  std::pair<int64_t, bool> GetTransferRefcount(const std::string& transferID);
  std::map<std::string, int64_t> GetTransferRefcounts();
  errors::Result<transfer::TransfersSummary> GetTransfersSummary();

  // ---- The engines' connection factories and work managers, for the metrics page ----------------
  const std::shared_ptr<storage::Manager>& StorageManager() const { return storageManager_; }
  const std::shared_ptr<httpfactory::Factory>& UploadHTTPFactory() const { return uploadHTTPFactory_; }
  const std::shared_ptr<httpfactory::Factory>& DownloadHTTPFactory() const { return downloadHTTPFactory_; }
  const std::shared_ptr<work::Manager>& UploadAPIRequestManager() const { return uploadAPIRequestManager_; }
  const std::shared_ptr<work::Manager>& UploadChunkRequestManager() const {
    return uploadChunkRequestManager_;
  }
  const std::shared_ptr<work::Manager>& DownloadMD5RequestManager() const {
    return downloadMD5RequestManager_;
  }
  const std::shared_ptr<work::Manager>& DownloadAPIRequestManager() const {
    return downloadAPIRequestManager_;
  }
  const std::shared_ptr<work::Manager>& DownloadChunkRequestManager() const {
    return downloadChunkRequestManager_;
  }

  // ==== Uploads, downloads, links, portals ===================================================
  // The operations of these groups are declared in this block and defined in their own files
  // (upload*.cpp, download*.cpp, links*.cpp, portals*.cpp).
  // Private state they need goes into the matching block under "private".

  // ---- Upload creation and start (uploads.cpp) --------------------------------------------------
  // The operations the automations share with callers take a Waiter: the automations say
  // Waiter::kBackground, and their calls keep the retrying client.
  // The new upload comes with the registry's one reference.
  StatusValue<transfer::Held<transfer::Upload>> CreateTeamUploadPackage(const base::Context& ctx,
                                                                        CreateTeamUploadPackageParams params,
                                                                        Waiter waiter = Waiter::kCaller);
  // The team's policy and settings against the upload's options; membership null: read it.
  StatusResult ValidateTeamUploadParams(const base::Context& ctx, const std::string& teamID,
                                        const std::optional<base::Duration>& packageExpiration,
                                        std::optional<bool> unlimitedStorage,
                                        const std::optional<std::string>& downloadPassword,
                                        const std::optional<models::TagPartial>& tagPartial,
                                        const std::optional<client::records::UserTeamMembership>& membership,
                                        Waiter waiter = Waiter::kCaller);
  StatusValue<transfer::Held<transfer::Upload>> CreatePortalUploadPackage(
      const base::Context& ctx, CreatePortalUploadPackageParams params, Waiter waiter = Waiter::kCaller);
  // Scans the paths into the upload's items and stores the new ones.
  errors::ErrorPtr AddFilesToUpload(const transfer::UploadPtr& upload,
                                    const std::vector<std::string>& paths,
                                    const BlacklistFunc& isBlacklisted);
  // The road of every new upload, the user's and the automations': fills the created upload,
  // starts it and cancels it on a failure as steps say; the creation's reference ends with it.
  NewUpload StartNewUpload(transfer::Held<transfer::Upload> upload,
                           const NewUploadSteps& steps);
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

  // ---- Upload finalisation and item control (upload_items.cpp) -----------------------------------
  // The upload engine's call when every item of an upload is done, and a caller's finalise.
  errors::StatusResult FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload,
                                      Waiter waiter = Waiter::kCaller);
  errors::ErrorPtr PauseUploadItem(const std::string& uploadID,
                                   const std::string& itemID);
  errors::ErrorPtr ResumeUploadItem(const std::string& uploadID,
                                    const std::string& itemID);
  errors::ErrorPtr CancelUploadItem(const base::Context& ctx, const std::string& uploadID,
                                    const std::string& itemID);
  StatusValue<client::records::SentPackage> FetchTeamUpload(const base::Context& ctx,
                                                            const std::string& teamID,
                                                            const std::string& packageID);
  // The team upload's package token, renewed first when it expires within kUploadLinkTokenMargin:
  // one job ahead of every other on the upload API work manager reads the package's token, which
  // replaces the upload's in memory and then in the store (a failed store is only logged). A
  // failure comes with the status to answer; the renewal ends with ctx (its caller's request).
  StatusValue<std::string> FreshUploadPackageToken(const base::Context& ctx,
                                                   const transfer::UploadPtr& upload);
  errors::ErrorPtr SetUploadPriority(const std::string& uploadID, int32_t priority);
  void SetUploadFIFORank(const std::string& uploadID, int32_t fifoRank);

  // ---- Links, packages, portals and inbox (links.cpp, portals.cpp) ---------------------------
  // One page of the packages sent to the team through its portals, and of one portal's packages.
  errors::Result<client::records::PagedInboxPackages> GetInboxPackages(
      const base::Context& ctx, const std::string& teamID,
      const std::optional<std::vector<std::string>>& statuses, std::optional<int64_t> page,
      std::optional<base::Time> createdAtStart, std::optional<base::Time> createdAtEnd,
      const session::SessionPtr& session);
  errors::Result<client::records::PagedPortalPackages> GetPortalPackages(
      const base::Context& ctx, const std::string& portalID,
      const std::optional<std::vector<std::string>>& statuses, std::optional<int64_t> page,
      const session::SessionPtr& session);
  // A share link, 200 or 203 (request processed); a refused read names the link's own reason.
  StatusValue<client::records::Link> GetLink(const base::Context& ctx, const std::string& linkID,
                                             const std::string& secret,
                                             const std::optional<std::string>& linkPassword,
                                             Waiter waiter = Waiter::kCaller);
  StatusValue<client::records::Link> GetPackageLink(const base::Context& ctx, const std::string& linkID,
                                                    const std::string& secret,
                                                    const std::optional<std::string>& linkPassword);
  // link null: the backend's defaults.
  StatusValue<client::records::PackageLink> CreatePackageLink(const base::Context& ctx,
                                                              const std::string& packageID,
                                                              const std::string& packageToken,
                                                              const client::records::PackageLink* link,
                                                              Waiter waiter = Waiter::kCaller);
  StatusResult DeletePackageLink(const base::Context& ctx, const std::string& linkID,
                                 const std::string& packageID, const std::string& packageToken,
                                 Waiter waiter = Waiter::kCaller);
  StatusValue<std::vector<client::records::File>> GetPackageFiles(const base::Context& ctx,
                                                                  const std::string& packageID,
                                                                  const std::string& packageToken);
  // A portal that wants an access code not given (or wrong) is answered with 401, the portal and
  // no error.
  StatusValue<models::PortalInfo> GetPortalInfoByID(const base::Context& ctx, const std::string& portalID,
                                                    const std::optional<std::string>& accessCode,
                                                    Waiter waiter = Waiter::kCaller);
  StatusValue<models::PortalInfo> GetPortalInfoBySubdomain(const base::Context& ctx,
                                                           const std::string& subdomain,
                                                           const std::optional<std::string>& accessCode,
                                                           Waiter waiter = Waiter::kCaller);
  StatusValue<std::string> GetPortalIDBySubdomain(const base::Context& ctx, const std::string& subdomain,
                                                  Waiter waiter = Waiter::kCaller);
  errors::ErrorPtr ValidatePortalPassword(const base::Context& ctx, const std::string& portalID,
                                          const std::optional<std::string>& portalPassword,
                                          Waiter waiter = Waiter::kCaller);
  StatusValue<std::vector<models::PortalInfo>> GetPortalsByTeamID(const base::Context& ctx,
                                                                  const std::string& teamID);

  // ---- Downloads (downloads.cpp) ---------------------------------------------------------------
  // The road of every new download, the user's and the automations': creates it, adds the files,
  // starts it, runs the caller's step, and cancels it on a failure as steps say; the creation's
  // reference ends with it.
  NewDownload StartNewDownload(const base::Context& ctx, CreateDownloadParams params,
                               const NewDownloadSteps& steps);
  // The new download comes with the registry's one reference.
  StatusValue<transfer::Held<transfer::Download>> CreateDownload(const base::Context& ctx,
                                                                 CreateDownloadParams params);
  // The package's files as items: with fileIDs, the others are skipped.
  StatusResult AddFilesToDownload(const base::Context& ctx, const transfer::DownloadPtr& download,
                                  const std::set<std::string>& fileIDs);
  StatusValue<std::vector<models::DownloadPackageItem>> GetPackageItemsWithMalware(
      const base::Context& ctx, const std::string& packageID, const std::string& packageToken);
  // Runs the engine on a task of its own and answers at once.
  errors::ErrorPtr StartDownload(const std::string& downloadID);
  errors::ErrorPtr PauseDownload(const std::string& downloadID, bool checkState);
  // Also removes the download's files (and its folders once empty) with removeFiles.
  errors::ErrorPtr CancelDownload(const std::string& downloadID, bool removeFiles);
  errors::ErrorPtr CancelStorageDownloads(const std::vector<transfer::State>& states);
  errors::ErrorPtr PauseDownloadItem(const std::string& downloadID,
                                     const std::string& itemID);
  errors::ErrorPtr ResumeDownloadItem(const std::string& downloadID,
                                      const std::string& itemID);
  errors::ErrorPtr CancelDownloadItem(const std::string& downloadID,
                                      const std::string& itemID, bool removeFile);
  errors::ErrorPtr SetDownloadPriority(const std::string& downloadID,
                                       int32_t priority);
  void SetDownloadFIFORank(const std::string& downloadID, int32_t fifoRank);
  std::pair<std::vector<transfer::Held<transfer::Download>>, std::vector<transfer::DownloadPtr>> GetDownloads();
  std::vector<transfer::Held<transfer::Download>> GetInMemoryDownloads();
  // As UploadsToResume, for the downloads.
  std::pair<std::vector<transfer::Held<transfer::Download>>, std::vector<std::string>> DownloadsToResume();
  errors::Result<transfer::Held<transfer::Download>> GetDownload(const std::string& downloadID);

  // ==== End of uploads, downloads, links, portals ==========================================

 private:
  // The builder installs the engines' and automations' adaptors.
  friend class Agent::Builder;
  class UploaderCallbacks;
  class AutomationCallbacks;
  // The automations' view of the operations (automation_callbacks.cpp).
  static std::unique_ptr<automations::AutomationService> newAutomationCallbacks(
      TransfersFacade& svc, AutomationsFacade& automations);
  // The upload engine's view of the operations (transfers.cpp).
  static std::shared_ptr<uploader::Service> newUploaderCallbacks(TransfersFacade& svc,
                                                                 AutomationsFacade& automations);
  // The sign-in that uploads, downloads, links and portals act for.
  AccountFacade& account_;

  FinalizingUploads finalizingUploads_;

  // ==== State of uploads, downloads, links, portals ========================================
  // Stores a new upload's whole row.
  errors::ErrorPtr saveNewUpload(const transfer::UploadPtr& upload);
  // The engine's run of a held transfer on the caller's task, its failure logged.
  void runUpload(const transfer::UploadPtr& upload, const std::vector<std::string>& itemIDs, uint64_t ticket);
  void runDownload(const transfer::DownloadPtr& download, const std::vector<std::string>& itemIDs,
                   uint64_t ticket);
  // Runs the stored paused transfers, a bounded number at a time, until all ran or the service
  // context ends (those not started by then stay paused).
  void resumeTransfers(const std::vector<std::string>& uploadIDs,
                       const std::vector<std::string>& downloadIDs);
  // A finalisation the backend refused or never answered: the upload in error with that error.
  void recordFinalizationRefused(const transfer::UploadPtr& upload, const errors::ErrorPtr& failed);
  // A delete that failed leaves the rows: they take the cancel's error (when there was one), as
  // memory did, so that the transfer is not taken up again.
  void KeepCancelError(transfer::Transfer& transfer, const errors::ErrorPtr& cancelled,
                       std::string_view kind);

  // The operations both directions share, written once over a direction's parts (transfers.cpp):
  // Uploads and Downloads name each direction's getter, refusals, engine, store writes and work
  // managers.
  struct Uploads;
  struct Downloads;
  // Runs the engine on a task of its own, which the reference goes with.
  template <class Side>
  void runTask(transfer::Held<typename Side::T> t, std::vector<std::string> itemIDs);
  template <class Side>
  errors::ErrorPtr start(const std::string& id);
  template <class Side>
  errors::ErrorPtr pause(const std::string& id, bool checkState);
  template <class Side>
  errors::ErrorPtr pauseItem(const std::string& id, const std::string& itemID);
  template <class Side>
  errors::ErrorPtr resumeItem(const std::string& id, const std::string& itemID);
  template <class Side>
  errors::ErrorPtr setPriority(const std::string& id, int32_t priority);

  // ==== End of state of uploads, downloads, links, portals =================================
};

}  // namespace vusk::service
