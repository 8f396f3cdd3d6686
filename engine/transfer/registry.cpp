/*
 * Holds the live transfers in memory by id, with a reference count beside each, and falls back on
 * the store for the others. Creating a transfer checks its id under the registry lock, puts the
 * object in memory with one reference and, once the lock is free, sends its rank event. A get
 * finds the object or loads it, then counts a reference, and the handle it returns gives that
 * reference back through Release. When a count reaches zero the transfer is destroyed and
 * forgotten. Drain ends this cycle: it waits for the references, refuses new ones and then shuts
 * down the event channel.
 */
#include "engine/transfer/registry.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/base/uuid.h"
#include "pkg/files/path.h"
#include "pkg/retry/retry.h"

namespace vusk::transfer {

namespace {

// Any failure of stat reads as "not there", so NewDownload then picks the name and leaves it to
// MkdirAll to succeed or fail.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Once drained, the registry is past its life: the database it works on is about to close.
errors::ErrorPtr drainedError() {
  return errors::New("transfer registry is drained", errors::kCodeManagerState);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// logger_ reads store_, so store_ must stay declared before it, and the store passed in must not
// be null. The two rank counts have the same type, download first, so swapped arguments would
// compile.
Manager::Manager(std::unique_ptr<Storage> store, uint64_t fifoConcurrentDownloadRanks,
                 uint64_t fifoConcurrentUploadRanks, RankChangeFunc updateDownloadFIFOJobMetadata,
                 RankChangeFunc updateUploadFIFOJobMetadata, base::TimeSourcePtr clock)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      logger_(store_->Logger()),
      updateDownloadFIFOJobMetadata_(std::move(updateDownloadFIFOJobMetadata)),
      updateUploadFIFOJobMetadata_(std::move(updateUploadFIFOJobMetadata)),
      fifoConcurrentUploadRanks_(fifoConcurrentUploadRanks),
      fifoConcurrentDownloadRanks_(fifoConcurrentDownloadRanks) {
  std::tie(asyncCtx_, asyncCancel_) = base::WithCancel(base::Background());
}

Manager::~Manager() {
  asyncCancel_();
  // The sender thread exists only once an asynchronous send has started it.
  if (asyncSender_.joinable()) {
    asyncSender_.request_stop();
    {
      // Taking the mutex between the stop request and the notify means that a thread which checks
      // for the stop under this mutex, and then waits, cannot miss the wake-up.
      std::lock_guard lk(asyncMu_);
      asyncCv_.notify_all();
    }
    asyncSender_.join();
  }
}

ManagerPtr NewManager(std::unique_ptr<Storage> store, uint64_t fifoConcurrentDownloadRanks,
                      uint64_t fifoConcurrentUploadRanks,
                      Manager::RankChangeFunc updateDownloadFIFOJobMetadata,
                      Manager::RankChangeFunc updateUploadFIFOJobMetadata, base::TimeSourcePtr clock) {
  return std::make_shared<Manager>(std::move(store), fifoConcurrentDownloadRanks, fifoConcurrentUploadRanks,
                                   std::move(updateDownloadFIFOJobMetadata),
                                   std::move(updateUploadFIFOJobMetadata), std::move(clock));
}

// References.

int64_t Manager::incRefcount(const std::string& transferID) {
  // The first reference to an id creates its entry at 0 and raises it to 1. The per-id count and
  // referenceCount_ move together, because Drain waits on the one and then adds up the other.
  int64_t n = ++refcounts_[transferID];
  referenceCount_.Add(1);
  return n;
}

void Manager::decRefcount(const std::string& transferID, int64_t n) {
  auto it = refcounts_.find(transferID);
  // An unknown id must leave referenceCount_ alone as well, or it would fall below the sum of the
  // per-id counts.
  if (it == refcounts_.end()) return;
  it->second -= n;
  referenceCount_.Add(static_cast<int>(-n));
}

void Manager::hold(const TransferPtr& t) {
  // A new transfer, stored nowhere yet: what the rankings read of the store stays true, and
  // the transfer is walked in memory from now on.
  transfers_[t->ID()] = t;
  incRefcount(t->ID());
}

// The count drops before anything else, and the transfer leaves memory only if Destroy succeeds.
// After a failed Destroy it stays in the map with a count of 0, and a later get hands out that
// same object with a count of 1.
errors::ErrorPtr Manager::releaseLocked(const std::string& transferID) {
  auto t = transfers_.find(transferID);
  if (t == transfers_.end()) return errors::New("transfer not found", errors::kCodeTransferNotFound);
  auto c = refcounts_.find(transferID);
  if (c == refcounts_.end()) return errors::New("no refcount for transfer", errors::kCodeNoRefcount);
  decRefcount(transferID, 1);
  // c is still valid here, since decRefcount lowers the number but does not erase the entry.
  if (c->second != 0) return nullptr;
  if (auto err = t->second->Destroy()) return err;
  transfers_.erase(t);
  refcounts_.erase(c);
  // From here on the transfer can only come from the store, so what the rankings last read of the
  // stored ones is out of date.
  storedSetChanged();
  return nullptr;
}

errors::ErrorPtr Manager::Release(const std::string& transferID) {
  std::lock_guard lk(mu_);
  return releaseLocked(transferID);
}

std::pair<int64_t, bool> Manager::GetTransferRefcount(const std::string& transferID) {
  std::lock_guard lk(mu_);
  auto it = refcounts_.find(transferID);
  // The flag tells an id with no entry, {0, false}, from one that is still in memory with a count
  // of 0, {0, true}.
  if (it == refcounts_.end()) return {0, false};
  return {it->second, true};
}

std::map<std::string, int64_t> Manager::GetTransferRefcounts() {
  std::lock_guard lk(mu_);
  return {refcounts_.begin(), refcounts_.end()};
}

// New transfers.

errors::Result<bool> Manager::uploadExists(const std::string& uploadID) {
  // Memory is asked first because a new upload is held before its caller has saved it, so the
  // store may not know it yet. The map holds both directions, so the id of a live download is
  // refused too.
  if (transfers_.contains(uploadID)) return true;
  return store_->UploadExists(uploadID);
}

errors::Result<Held<Upload>> Manager::NewTeamUpload(NewTeamUploadParams params) {
  // Copied because params is moved away below, while the id is still needed for the rank event.
  const std::string uploadID = params.uploadID;
  UploadPtr upload;
  {
    std::lock_guard lk(mu_);
    if (drained_) return drainedError();
    auto [exists, err] = uploadExists(uploadID);
    if (err) return err;
    if (exists) {
      return errors::New(fmt::format("transfer with id {} already exists", uploadID),
                         errors::kCodeTransferExists);
    }
    // Taken out in its own statement: the order in which call arguments are evaluated is not
    // fixed, so reading packageName beside the move of params could find it empty.
    std::string name = params.packageName;
    params.clock = clock_;
    upload = newTeamUpload(std::move(params), std::move(name));
    hold(upload);
  }
  // Sent after the lock is released. The send waits while the channel is full, and the task that
  // empties the channel works under this lock, so sending inside it could leave both waiting.
  AddUploadFIFORank(uploadID);
  // hold has already counted this reference; the handle only takes charge of giving it back.
  return held(std::move(upload));
}

// Keeps the order of NewTeamUpload: check and hold under one lock, so two calls with the same id
// cannot both pass, then send the rank event outside it.
errors::Result<Held<Upload>> Manager::NewPortalUpload(NewPortalUploadParams params) {
  const std::string uploadID = params.uploadID;
  UploadPtr upload;
  {
    std::lock_guard lk(mu_);
    if (drained_) return drainedError();
    auto [exists, err] = uploadExists(uploadID);
    if (err) return err;
    if (exists)
      return errors::New(fmt::format("transfer id {} already exists", uploadID), errors::kCodeTransferExists);
    std::string name = params.packageName;
    params.clock = clock_;
    upload = newPortalUpload(std::move(params), std::move(name));
    hold(upload);
  }
  AddUploadFIFORank(uploadID);
  return held(std::move(upload));
}

// Runs in three stages: pick a folder name under the lock, make the folder without it, then check
// the id again under the lock and hold the download. The second check is needed because the
// registry may have been drained, or the id taken, while the disk was working.
errors::Result<Held<Download>> Manager::NewDownload(const base::Context& ctx, NewDownloadParams p) {
  const std::string downloadID = p.downloadID;
  const std::string& destFolder = p.destFolder;
  // Checked before the folder is made and again after it, under the lock.
  auto admitLocked = [&]() -> errors::ErrorPtr {
    if (drained_) return drainedError();
    auto [exists, err] = store_->DownloadExists(downloadID);
    if (err) return err;
    // An id held in memory is never replaced, whatever its kind.
    if (exists || transfers_.contains(downloadID)) {
      return errors::New(fmt::format("transfer with id {} already exists", downloadID),
                         errors::kCodeTransferExists);
    }
    return nullptr;
  };
  // Kept apart from name so that each number is added to the plain name: "pkg", "pkg (1)", "pkg
  // (2)", not "pkg (1) (2)".
  const std::string cleaned = files::RemoveIllegalPathCharacters(p.packageName);
  std::string name = cleaned;
  std::string folder = destFolder;
  std::string reserved;  // the package folder this call picked, held from others until made
  base::FailurePtr refused;
  {
    std::lock_guard lk(mu_);
    if (auto err = admitLocked()) return err;
    if (p.createPackageFolder) {
      // The package name comes from the backend: it is joined only below destFolder.
      base::Result<std::string> candidate = files::SafeJoin(destFolder, name);
      // A name is taken if it is on disk or another call has reserved it. If "pkg" exists and "pkg
      // (1)" is reserved, the loop ends on "pkg (2)". A join that fails ends the loop as well, and
      // its error is handled below.
      for (int i = 1;
           !candidate.err && (PathExists(candidate.value) || foldersBeingMade_.contains(candidate.value));
           ++i) {
        name = fmt::format("{} ({})", cleaned, i);
        candidate = files::SafeJoin(destFolder, name);
      }
      // A refused join leaves reserved empty, so there is no reservation to undo, and the error
      // leads straight to the fallback folder.
      refused = candidate.err;
      folder = candidate.value;
      if (!refused) {
        reserved = candidate.value;
        foldersBeingMade_.insert(reserved);
      }
    }
  }
  if (p.createPackageFolder) {
    // Made off the lock: a failing disk is tried again for minutes, and every reader of the
    // registry would wait that long.
    base::FailurePtr mkdirErr = refused ? refused : retry::MkdirAll(ctx, reserved);
    // The reservation ends whether or not the folder was made. If it was, PathExists now finds it
    // and keeps others off the name.
    if (!reserved.empty()) {
      std::lock_guard lk(mu_);
      foldersBeingMade_.erase(reserved);
    }
    if (mkdirErr) {
      // Only the folder changes here; the download still goes by the name picked above. The random
      // id makes a clash unlikely, so this path is neither looked up nor reserved.
      folder = destFolder + "/" + fmt::format("VUSK-Package-{}", base::NewUUID());
      if (auto fallbackErr = retry::MkdirAll(ctx, folder)) {
        return errors::New(
            base::WrapFailure(fmt::format("failed to create download dst folder: {}", fallbackErr->Message()),
                              fallbackErr),
            errors::kCodeCreateDir);
      }
    }
  }
  DownloadPtr download;
  {
    std::lock_guard lk(mu_);
    if (auto err = admitLocked()) {
      // Drained or taken meanwhile: the folder this call made goes again (only while empty).
      if (p.createPackageFolder) ::rmdir(folder.c_str());
      return err;
    }
    // name may be cleaned or numbered, while packageName goes in as the caller gave it. Moving out
    // of p is fine at this point because downloadID, name and folder are copies of their own.
    download = newDownload({.id = downloadID,
                            .packageID = std::move(p.packageID),
                            .packageName = std::move(p.packageName),
                            .packageToken = std::move(p.packageToken),
                            .name = std::move(name),
                            .description = std::move(p.description),
                            .dstFolder = std::move(folder),
                            .linkID = std::move(p.linkID),
                            .linkSecret = std::move(p.linkSecret),
                            .linkPassword = std::move(p.linkPassword),
                            .createPackageFolder = p.createPackageFolder,
                            .downloadType = p.downloadType,
                            .source = std::move(p.source),
                            .sourceID = std::move(p.sourceID),
                            .teamspaceID = std::move(p.teamspaceID),
                            .priority = p.priority,
                            .chunkSize = p.chunkSize,
                            .properties = std::move(p.properties),
                            .clock = clock_});
    hold(download);
  }
  AddDownloadFIFORank(downloadID);
  return held(std::move(download));
}

// Gets and lists.

errors::Result<Held<Upload>> Manager::getUpload(const std::string& uploadID) {
  // The caller holds mu_. Each failure returns before the count is raised, so a failed get leaves
  // no reference behind.
  if (drained_) return drainedError();
  auto it = transfers_.find(uploadID);
  UploadPtr upload;
  if (it != transfers_.end()) {
    upload = std::dynamic_pointer_cast<Upload>(it->second);
    // The map mixes both directions, so a failed cast means that the id belongs to a download.
    if (!upload) return errors::New(fmt::format("id {} is a download_id", uploadID), errors::kCodeWrongKind);
  } else {
    auto [loaded, err] = store_->LoadUpload(uploadID);
    if (err) return err;
    upload = loaded;
    // Storing the loaded object under the same lock makes the next get return this instance rather
    // than load a second one. The transfer also stops being a stored one that is not held, which
    // the rankings must learn.
    transfers_[uploadID] = upload;
    storedSetChanged();
  }
  incRefcount(uploadID);
  return held(std::move(upload));
}

errors::Result<Held<Download>> Manager::getDownload(const std::string& downloadID) {
  if (drained_) return drainedError();
  auto it = transfers_.find(downloadID);
  DownloadPtr download;
  if (it != transfers_.end()) {
    download = std::dynamic_pointer_cast<Download>(it->second);
    // As in getUpload, a failed cast means the id is held by the other direction.
    if (!download) return errors::New("transfer is not a download", errors::kCodeWrongKind);
  } else {
    auto [loaded, err] = store_->LoadDownload(downloadID);
    if (err) return err;
    download = loaded;
    transfers_[downloadID] = download;
    storedSetChanged();
  }
  incRefcount(downloadID);
  return held(std::move(download));
}

errors::Result<Held<Upload>> Manager::GetUpload(const std::string& uploadID) {
  std::lock_guard lk(mu_);
  return getUpload(uploadID);
}

errors::Result<Held<Download>> Manager::GetDownload(const std::string& downloadID) {
  std::lock_guard lk(mu_);
  return getDownload(downloadID);
}

template <class T>
std::vector<Held<T>> Manager::heldOf() {
  // The caller holds mu_, and a handle's release takes mu_ itself. The handles must therefore be
  // passed out of the lock, not dropped inside it.
  std::vector<Held<T>> out;
  for (const auto& [id, t] : transfers_) {
    if (auto typed = std::dynamic_pointer_cast<T>(t)) {
      incRefcount(id);
      out.push_back(held(std::move(typed)));
    }
  }
  return out;
}

template <class T>
std::pair<std::vector<Held<T>>, std::vector<std::shared_ptr<T>>> Manager::listed(
    errors::Result<std::vector<std::shared_ptr<T>>> loaded, const char* loadFailed) {
  // Gathered before the load result is looked at, so a store failure costs the caller only the
  // second list.
  auto inMemory = heldOf<T>();
  std::vector<std::shared_ptr<T>> stored;
  if (loaded.err) {
    logger_->Warningf("{}: {}", loadFailed, loaded.err);
    return {std::move(inMemory), std::vector<std::shared_ptr<T>>()};
  }
  for (auto& t : loaded.value) {
    // A transfer in memory is already in the first list, and its stored copy must not appear as a
    // second object for the same id.
    if (!transfers_.contains(t->ID())) stored.push_back(std::move(t));
  }
  return {std::move(inMemory), std::move(stored)};
}

std::pair<std::vector<Held<Upload>>, std::vector<UploadPtr>> Manager::GetUploads() {
  std::lock_guard lk(mu_);
  // The load runs under the same lock as the listing, so no transfer can enter or leave memory
  // between the two lists.
  return listed<Upload>(store_->LoadUploads(false), "failed to load uploads");
}

std::pair<std::vector<Held<Download>>, std::vector<DownloadPtr>> Manager::GetDownloads() {
  std::lock_guard lk(mu_);
  return listed<Download>(store_->LoadDownloads(false), "failed to load downloads");
}

template <class T>
std::pair<std::vector<Held<T>>, std::vector<std::string>> Manager::toResume(
    std::vector<std::string> Storage::PausedIDs::*direction, const char* loadFailed) {
  std::lock_guard lk(mu_);
  auto inMemory = heldOf<T>();
  auto [paused, err] = store_->LoadPausedTransferIDs();
  if (err) {
    logger_->Warningf("{}: {}", loadFailed, err);
    return {std::move(inMemory), std::vector<std::string>()};
  }
  // direction points to the uploads or the downloads member, so one body serves both.
  std::vector<std::string> ids = std::move(paused.*direction);
  std::erase_if(ids, [&](const std::string& id) { return transfers_.contains(id); });
  return {std::move(inMemory), std::move(ids)};
}

std::pair<std::vector<Held<Upload>>, std::vector<std::string>> Manager::GetUploadsToResume() {
  return toResume<Upload>(&Storage::PausedIDs::uploads, "failed to load uploads");
}

std::pair<std::vector<Held<Download>>, std::vector<std::string>> Manager::GetDownloadsToResume() {
  return toResume<Download>(&Storage::PausedIDs::downloads, "failed to load downloads");
}

std::vector<Held<Upload>> Manager::GetInMemoryUploads() {
  std::lock_guard lk(mu_);
  return heldOf<Upload>();
}

std::vector<Held<Download>> Manager::GetInMemoryDownloads() {
  std::lock_guard lk(mu_);
  return heldOf<Download>();
}

errors::Result<TransfersSummary> Manager::GetTransfersSummary() {
  // The counts are a store job; the registry lock covers only the held transfers' speeds.
  auto [summary, err] = store_->LoadTransfersSummary();
  if (err) return err;
  std::lock_guard lk(mu_);
  // The speeds are read under the lock and no object leaves it, so no references are taken. A
  // transfer that is not a download is counted as an upload.
  for (const auto& [id, t] : transfers_) {
    if (std::dynamic_pointer_cast<Download>(t)) {
      summary.Downloads.TotalSpeed += t->CurrentSpeed();
    } else {
      summary.Uploads.TotalSpeed += t->CurrentSpeed();
    }
  }
  return summary;
}

std::vector<std::string> Manager::FetchDownloadDiskIDs() {
  std::lock_guard lk(mu_);
  // One item's path per download is all a disk id needs, so no download is built.
  auto [paths, err] = store_->LoadDownloadItemPaths();
  if (err) {
    logger_->Warningf("failed to load downloads to cache disk ids: {}\n", err);
    return {};
  }
  std::vector<std::string> ids;
  for (const auto& path : paths) {
    // An entry without a path has nothing to derive a disk from.
    if (!path) continue;
    // A stored download keeps no package-folder flag: it loads without one.
    auto [id, idErr] = Download::DiskIDOfItem(*path, false);
    // An item whose disk cannot be found is left out quietly. Ids are not merged, so two downloads
    // on one disk give its id twice.
    if (!idErr && !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// Life cycle.

void Manager::AddRoutineCounts(int x) { routinesWG_.Add(x); }

void Manager::Drain() {
  // From the moment no reference is held none can be taken, so none outlives the drain.
  while (true) {
    // A new reference can be taken between the end of this wait and the lock below, so the counts
    // are added up again under the lock. If the sum is 1, the loop goes back to waiting.
    referenceCount_.Wait();
    std::lock_guard lk(mu_);
    int64_t held = 0;
    for (const auto& [id, n] : refcounts_) held += n;
    if (held == 0) {
      // Set under the lock that proved the sum to be 0, so every later get or create sees it and
      // fails.
      drained_ = true;
      break;
    }
  }
  // The channel closes only after the counted events are through, and no asynchronous send may
  // start once asyncClosed_ is set. Closing the channel is what lets the FIFO task finish, so
  // waiting for the routines before that would not end.
  fifoEventCount_.Wait();
  {
    std::lock_guard lk(asyncMu_);
    asyncClosed_ = true;
  }
  fifoRankEventChan_.Close();
  routinesWG_.Wait();
}

}  // namespace vusk::transfer
