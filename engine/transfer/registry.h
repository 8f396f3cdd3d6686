#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/records/files/package_directory.h"
#include "engine/transfer/download.h"
#include "engine/transfer/fifo_events.h"
#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/held.h"
#include "engine/transfer/storage.h"
#include "engine/transfer/upload.h"
#include "net/progress/publisher.h"
#include "pkg/base/channel.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/base/context.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/result.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"
#include "pkg/files/beneath.h"

namespace vusk::transfer {

// Whether the download's folder is one the agent made for the package in the user's folder.
// The flag is not stored, so a download read back from the store is known by its folder: named
// as the download (or the fallback name "VUSK-Package-<id>").
bool MadePackageFolder(const Download& download);

// The final path of a downloaded file whose temporary file is at p: without ".tmp", or name in
// its folder when the temporary name stands for one (name empty: none), and a ".resourcefork_"
// name as "._".
std::string FinalPath(const std::string& p, const std::string& name);
// How many numbered names ("name (i).ext") a finished file's move tries when its final name is
// taken.
constexpr int kMaxFreeNames = 10000;

// Moves the whole file at from to to, both in one folder below root, as a completed file is
// moved: its data flushed first, nothing at to ever replaced, the folder flushed after the move.
base::FailurePtr MoveToFinalName(const files::Beneath& root, const std::string& from, const std::string& to);

// The download's folder, opened once: the user's destination as its path names it, and a package
// folder the agent made in it with no link followed (a link put in its place is refused).
base::Result<files::BeneathPtr> OpenDownloadFolder(const Download& download);

// The registry of live transfers: every transfer somebody uses is held in memory once per id,
// with a count of its holders, and leaves memory when the last one lets go. It owns the transfer
// store (reached through Store()) and keeps each direction's FIFO ranking.
//
// Every get or create hands out its reference as a Held handle, released when the handle goes;
// transfers handed out from the store without being held carry none.
//
// Lock order: the registry lock, then a transfer's locks, then an item's, then the work
// managers' (through the rank-change callbacks). A task holding a transfer's or an item's lock
// must not call the registry; no FIFO event is sent while the registry lock is held.
class Manager : private Holder {
 public:
  // Told of every rank set to 0 or more, with the registry lock held.
  using RankChangeFunc = std::function<void(const std::string& transferID, int32_t rank)>;

  // clock dates the new transfers' starts and the uploads' ends.
  Manager(std::unique_ptr<Storage> store, uint64_t fifoConcurrentDownloadRanks,
          uint64_t fifoConcurrentUploadRanks, RankChangeFunc updateDownloadFIFOJobMetadata,
          RankChangeFunc updateUploadFIFOJobMetadata, base::TimeSourcePtr clock = base::SystemTimeSource());
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The store the registry loads from and saves through; it keeps no state of its own, so any
  // task may call it, with or without holding a transfer.
  Storage& Store() const { return *store_; }

  // New transfers are held with one reference; the caller saves them to the store. Uploads are
  // named after their package.
  errors::Result<Held<Upload>> NewTeamUpload(NewTeamUploadParams params);
  errors::Result<Held<Upload>> NewPortalUpload(NewPortalUploadParams params);
  // With createPackageFolder, makes the package's own folder below destFolder: the cleaned
  // package name, or "name (i)" while that exists, or "VUSK-Package-<uuid>" when that cannot be
  // made (or the name cannot stand as a folder name below destFolder).
  errors::Result<Held<Download>> NewDownload(const base::Context& ctx, NewDownloadParams params);

  // The held instance, or the stored one loaded with its items; one reference either way.
  errors::Result<Held<Upload>> GetUpload(const std::string& uploadID);
  errors::Result<Held<Download>> GetDownload(const std::string& downloadID);
  // The held transfers (one reference each) and the stored ones not held (loaded without items,
  // no reference). A store failure is logged and gives an empty second list.
  std::pair<std::vector<Held<Upload>>, std::vector<UploadPtr>> GetUploads();
  std::pair<std::vector<Held<Download>>, std::vector<DownloadPtr>> GetDownloads();
  std::vector<Held<Upload>> GetInMemoryUploads();
  std::vector<Held<Download>> GetInMemoryDownloads();
  // What resuming every transfer of a direction starts from: the held transfers (one reference
  // each) and the ids of the stored ones not held that load as paused, found by their state
  // without loading the others. A store failure is logged and gives no ids.
  std::pair<std::vector<Held<Upload>>, std::vector<std::string>> GetUploadsToResume();
  std::pair<std::vector<Held<Download>>, std::vector<std::string>> GetDownloadsToResume();

  std::pair<int64_t, bool> GetTransferRefcount(const std::string& transferID);
  std::map<std::string, int64_t> GetTransferRefcounts();

  // The store's page of the listing with each held transfer in place of its stored copy (and a
  // reference on it) and the total.
  struct PaginatedTransfers {
    std::vector<Held<Transfer>> Transfers;
    int64_t Total = 0;
  };
  errors::Result<PaginatedTransfers> GetPaginatedTransfers(const TransferQuery& query);

  // Drop the transfer from memory at once (every holder's reference with it), delete it from the
  // store and send its remove-rank event. A holder may go on using its object; its release then
  // fails with "transfer not found".
  errors::ErrorPtr DeleteUpload(const std::string& transferID);
  errors::ErrorPtr DeleteDownload(const std::string& transferID);
  // Removes the item from the held transfer (an unknown item fails and deletes nothing), then
  // its stored rows.
  errors::ErrorPtr DeleteTransferItem(const std::string& transferID, const std::string& itemID);

  // Stored counts by state, and the speeds of the held transfers.
  errors::Result<TransfersSummary> GetTransfersSummary();

  // The disk id of every stored download (once per download, empty ones left out).
  std::vector<std::string> FetchDownloadDiskIDs();

  void AddRoutineCounts(int x);
  // At shutdown, once every sender of FIFO events has stopped: waits for every reference to be
  // released and every asynchronous send to finish, closes the FIFO channel and waits for the
  // FIFO task to end. From the moment no reference is held, every get and create fails.
  void Drain();

  // Finalising (finalize.cpp): each is one job of the database queue whose undo list restores
  // what it changed in memory and on disk when the job or its commit fails.
  //
  // Marks the upload complete, or answers 500 with the failure. A watch-folder upload's
  // package folder goes from its "[Uploading] " name to a free "[Complete] " name, and the
  // items' paths with it. The caller holds the upload's state lock. emptyDirs is not read.
  errors::Refusal FinalizeUpload(const UploadPtr& upload,
                                 const std::vector<client::records::PackageDirectory>& emptyDirs);
  // Marks the item complete with its whole range saved and moves the file from its temporary
  // name to its final one, or to the next free name ("a (1).txt") when that is taken. The
  // caller holds the download's and the item's state locks. finalName, when given, is the name
  // the temporary file stands for; otherwise it is the temporary name without ".tmp". The file
  // is reached below the download's folder, no folder on the way followed as a link (nor the
  // package folder the agent made), and is moved only when check, when given, accepts it.
  // With verified, the whole file was checked against its manifest and flushed by the run that
  // ends it and nothing of it is stored yet: its range and its verified flag go with the move,
  // which flushes the data only when the caller has not.
  errors::ErrorPtr UpdateDownloadCompleteFile(const DownloadPtr& download, const ItemPtr& item,
                                              const std::string& finalName = {}, const FileCheck& check = {},
                                              bool verified = false);

  // FIFO events (fifo.cpp). The plain forms send on the caller's task and wait while the channel
  // is full; the Async forms return at once and the registry's forwarding task sends, which
  // Drain waits for.
  void AddUploadFIFORank(const std::string& uploadID);
  void AsyncAddUploadFIFORank(const std::string& uploadID);
  void RemoveUploadFIFORank(const std::string& uploadID);
  void AsyncRemoveUploadFIFORank(const std::string& uploadID);
  void UpdateUploadFIFORank(const std::string& uploadID, int32_t fifoRank);
  void SendFIFORecalculateConcurrentUploadsEvent();
  void AsyncSendFIFORecalculateConcurrentUploadsEvent();
  void AddDownloadFIFORank(const std::string& downloadID);
  void AsyncAddDownloadFIFORank(const std::string& downloadID);
  void RemoveDownloadFIFORank(const std::string& downloadID);
  void AsyncRemoveDownloadFIFORank(const std::string& downloadID);
  void UpdateDownloadFIFORank(const std::string& downloadID, int32_t fifoRank);
  void SendFIFORecalculateConcurrentDownloadsEvent();
  void AsyncSendFIFORecalculateConcurrentDownloadsEvent();

  // The FIFO task: applies the events until Drain closes the channel, then marks itself done in
  // the routine count. Batches wait batchWindow after their first event on clock.
  void ManageFIFORankings(base::Duration batchWindow,
                          const base::TimeSourcePtr& clock = base::SystemTimeSource());
  // Renumbers both directions from scratch: finished transfers lose their rank, the others are
  // numbered 0, 1, 2, ... (ranked ones in rank order, then unranked ones by start time).
  void CleanupFIFORankings();
  void SetFIFOModeConcurrentUploadRanks(uint64_t ranks);
  void SetFIFOModeConcurrentDownloadRanks(uint64_t ranks);
  // The current FIFO window of each direction, read without the registry lock.
  uint64_t FIFOConcurrentUploadCount() const;
  uint64_t FIFOConcurrentDownloadCount() const;

 private:
  // A handle's release: one reference less; the last one destroys the transfer and drops it from
  // memory.
  errors::ErrorPtr Release(const std::string& transferID) override;
  // The same steps for a caller that holds mu_.
  int64_t incRefcount(const std::string& transferID);
  void decRefcount(const std::string& transferID, int64_t n);
  errors::ErrorPtr releaseLocked(const std::string& transferID);
  // The reference just taken on t, as its handle.
  template <class T>
  Held<T> held(std::shared_ptr<T> t) {
    return Held<T>(*this, std::move(t));
  }
  errors::Result<Held<Upload>> getUpload(const std::string& uploadID);
  errors::Result<Held<Download>> getDownload(const std::string& downloadID);
  errors::Result<bool> uploadExists(const std::string& uploadID);
  // The watch-folder renaming of FinalizeUpload, inside its job; the undo comes back with a
  // failure too.
  errors::Result<std::function<void()>> updateUploadAutomationPaths(storage::Tx& tx,
                                                                    const UploadPtr& upload) const;

  // One direction's active transfers and all of its transfers, gathered for a rank operation,
  // with the ranks set on the way (fifo.cpp).
  struct Batch;

  // Takes a held transfer of that direction out of memory with all its references; mu_ held.
  errors::ErrorPtr dropHeld(const std::string& transferID, bool upload);
  // Puts a new transfer into memory with one reference; mu_ held.
  void hold(const TransferPtr& t);
  template <class T>
  std::vector<Held<T>> heldOf();
  // The held transfers of T's direction and the stored ones not held.
  template <class T>
  std::pair<std::vector<Held<T>>, std::vector<std::shared_ptr<T>>> listed(
      errors::Result<std::vector<std::shared_ptr<T>>> loaded, const char* loadFailed);
  // The held transfers of T's direction and the stored paused ids of that direction not held.
  template <class T>
  std::pair<std::vector<Held<T>>, std::vector<std::string>> toResume(
      std::vector<std::string> Storage::PausedIDs::*direction, const char* loadFailed);

  // FIFO (fifo.cpp); mu_ held.
  void sendFIFOEvent(FIFOEvent event);
  void asyncSendFIFOEvent(FIFOEvent event);
  // The held transfers of the direction (a reference each), the stored ones still queued and
  // the named ones; withRanked adds the finished ones still ranked.
  Batch gather(FIFODirection direction, const std::vector<std::string>& named = {}, bool withRanked = false);
  void release(const std::vector<std::string>& refs);
  void processFIFOBatch(std::vector<FIFOEvent> batch);
  void recalculateFIFOWindow(FIFODirection direction);
  void setRank(Batch& b, const TransferPtr& t, int32_t rank);
  void addFIFOOperation(Batch& b, const std::string& transferID);
  void removeFIFOOperation(Batch& b, const std::string& transferID);
  void updateFIFOOperation(Batch& b, const std::string& transferID, int32_t rank);
  void updateConcurrentCount(const Batch& b);
  // Publishes the window of the direction from (rank, paused) of each of its active transfers.
  void publishWindow(FIFODirection direction, std::vector<std::pair<int32_t, bool>> active);
  // A change to which transfers are held or stored; the stored part of the windows is read again.
  void storedSetChanged() { ++fifoStoredEpoch_; }
  void cleanupDirection(Batch& b);
  // Stores the ranks the batch set with its direction's store operation; a failure is logged.
  void storeBatchRanks(const Batch& b);

  const std::unique_ptr<Storage> store_;
  const base::TimeSourcePtr clock_;
  const logging::LoggerPtr logger_;
  base::CheckedMutex mu_{"registry lock"};  // the registry lock; never held across a network call
  std::unordered_map<std::string, TransferPtr> transfers_;
  std::unordered_map<std::string, int64_t> refcounts_;
  std::set<std::string> foldersBeingMade_;  // package folders picked by a NewDownload, not yet made
  bool drained_ = false;                    // no reference is taken any more
  base::WaitGroup referenceCount_;
  base::WaitGroup fifoEventCount_;
  base::WaitGroup routinesWG_;
  base::Channel<FIFOEvent> fifoRankEventChan_{1000};
  RankChangeFunc updateDownloadFIFOJobMetadata_;
  RankChangeFunc updateUploadFIFOJobMetadata_;
  uint64_t fifoConcurrentUploadRanks_;
  uint64_t fifoConcurrentDownloadRanks_;
  std::atomic<uint64_t> cachedFIFOPausedUploadCount_ = 0;
  std::atomic<uint64_t> cachedFIFOPausedDownloadCount_ = 0;
  // What a window recalculation last read from the store: (rank, paused) of each active stored
  // transfer not held, per direction (download, upload). It stays right while no transfer is
  // loaded, released, made, deleted or re-ranked: a stored transfer not held changes only so.
  struct StoredQueue {
    uint64_t epoch = 0;
    bool read = false;
    std::vector<std::pair<int32_t, bool>> active;
  };
  StoredQueue fifoStored_[2];
  uint64_t fifoStoredEpoch_ = 0;

  // The asynchronous sends go through one forwarding task, not a task per event.
  void forwardAsyncEvents(std::stop_token stop);
  std::mutex asyncMu_;
  std::condition_variable asyncCv_;
  std::deque<FIFOEvent> asyncPending_;
  bool asyncClosed_ = false;
  base::Context asyncCtx_;
  base::CancelFunc asyncCancel_;
  std::jthread asyncSender_;  // started by the first asynchronous send
};

using ManagerPtr = std::shared_ptr<Manager>;

// A registry over the store (which it takes over), with both windows 0; it starts nothing.
ManagerPtr NewManager(std::unique_ptr<Storage> store, uint64_t fifoConcurrentDownloadRanks,
                      uint64_t fifoConcurrentUploadRanks,
                      Manager::RankChangeFunc updateDownloadFIFOJobMetadata,
                      Manager::RankChangeFunc updateUploadFIFOJobMetadata,
                      base::TimeSourcePtr clock = base::SystemTimeSource());

}  // namespace vusk::transfer
