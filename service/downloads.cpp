// Downloads: creation from a resolved link, the package's files as items, start, pause, cancel,
// the item operations, priority and FIFO rank. The engine runs each start on a task of its own.

#include "service/downloads.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "client/records/files/file.h"
#include "engine/downloader/downloader.h"
#include "engine/downloader/errors.h"
#include "engine/downloader/paths.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/state_change.h"
#include "net/work/manager.h"
#include "pkg/base/uuid.h"
#include "pkg/files/beneath.h"
#include "pkg/files/path.h"
#include "pkg/models/uploads.h"
#include "service/calls.h"
#include "service/transfer_ops.h"

namespace vusk::service {
namespace {

// A package file's path inside the package: a macOS resource-fork name keeps its own prefix so
// that the file lands as "._" again when complete.
std::string packagePathOf(const client::records::File& f) {
  // The name is read without a check, so a caller must have dropped nameless records first, as
  // AddFilesToDownload does.
  std::string name = *f.Name;
  // Only the two characters "._" are replaced: "._a.txt" becomes ".resourcefork_a.txt".
  if (name.starts_with("._")) name = ".resourcefork_" + name.substr(2);
  return files::CleanPackagePath(files::CleanPath(f.Path + "/" + name));
}

// Removes a file the download wrote, reached from the destination's descriptor: a folder below
// it swapped for a link leads nowhere, so a user's file elsewhere is never taken.
void removeDownloadedPath(const files::Beneath& root, const std::string& path) {
  // An empty path belongs to an item that has not been given a place on disk, so there is nothing
  // to unlink.
  if (!path.empty()) errors::Ignore(root.Unlink(path), "a file already gone or out of reach stays as it is");
}

// A folder only when it is empty, so nothing that was there before goes with it.
void removeEmptyFolders(const files::Beneath& root, const std::vector<std::string>& folders) {
  // Parents of what was removed, up to the destination itself.
  const std::string& stopAt = root.Root();
  // A set, because the files of one folder each bring the same parents and a folder needs only one
  // attempt.
  std::set<std::string> all;
  for (const auto& f : folders) {
    // Walks from the folder up to, but not including, the destination. With the destination "/d",
    // the folder "/d/a/b" adds "/d/a/b" and "/d/a" and the walk ends at "/d". A path outside the
    // destination adds nothing.
    for (std::string p = files::CleanPath(f); files::DirHasPrefix(p, stopAt) && p != stopAt;) {
      all.insert(p);
      const size_t slash = p.rfind('/');
      // No parent is left to cut off: going on would turn the path into an empty one.
      if (slash == std::string::npos || slash == 0) break;
      p = p.substr(0, slash);
    }
  }
  std::vector<std::string> ordered(all.begin(), all.end());
  // Longest path first. A folder's path is longer than its parent's, so "/d/a/b" goes before
  // "/d/a"; the other way round the parent would still hold its child and stay.
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& f : ordered) errors::Ignore(root.RemoveFolder(f), "a folder still in use stays");
}

// Gives an empty string both for a path without a slash and for one directly below "/", such as
// "/a".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

DownloadsFacade::DownloadsFacade(const DownloadsComponents& components) : DownloadsComponents(components) {}

// ---- The operations both directions share (transfer_ops.h) -------------------------------------

struct DownloadsFacade::Side {
  using T = transfer::Download;
  using Facade = DownloadsFacade;
  static errors::Result<transfer::Held<T>> get(DownloadsFacade& f, const std::string& id) {
    return f.transferManager_->GetDownload(id);
  }
  static const errors::ErrorPtr& fatal() { return downloader::ErrFatalDownloadError; }
  static const errors::ErrorPtr& complete() { return downloader::ErrDownloadComplete; }
  static downloader::VuskDownloader& engine(DownloadsFacade& f) { return *f.dnl_; }
  static base::TaskGroup& tasks(DownloadsFacade& f) { return f.taskGroup_; }
  static void stop(DownloadsFacade& f, const std::string& id) { f.dnl_->CancelDownload(id); }
  static void recalculateWindow(DownloadsFacade& f) {
    f.transferManager_->SendFIFORecalculateConcurrentDownloadsEvent();
  }
  static errors::ErrorPtr storePriority(DownloadsFacade& f, const std::string& id, int32_t priority) {
    return f.transferManager_->Store().UpdateDownloadPriority(id, priority);
  }
  // Borrowed pointers, fetched anew on each call: the component references are bound before the
  // agent's builder fills them, so a list made at construction could hold nulls.
  static std::vector<work::Manager*> workManagers(DownloadsFacade& f) {
    return {f.downloadMD5RequestManager_.get(), f.downloadAPIRequestManager_.get(),
            f.downloadChunkRequestManager_.get()};
  }
  // The way back from the shared operations into this facade: an empty item list stands for the
  // whole download, and the ticket is passed on to the engine unread.
  static void run(DownloadsFacade& f, const transfer::Held<T>& t, const std::vector<std::string>& itemIDs,
                  uint64_t ticket) {
    f.runDownload(t, itemIDs, ticket);
  }
};

errors::ErrorPtr DownloadsFacade::StartDownload(const std::string& downloadID) {
  return ops::Start<Side>(*this, downloadID);
}
errors::ErrorPtr DownloadsFacade::PauseDownload(const std::string& downloadID, bool checkState) {
  return ops::Pause<Side>(*this, downloadID, checkState);
}
errors::ErrorPtr DownloadsFacade::PauseDownloadItem(const std::string& downloadID,
                                                    const std::string& itemID) {
  return ops::PauseItem<Side>(*this, downloadID, itemID);
}
errors::ErrorPtr DownloadsFacade::ResumeDownloadItem(const std::string& downloadID,
                                                     const std::string& itemID) {
  return ops::ResumeItem<Side>(*this, downloadID, itemID);
}
errors::ErrorPtr DownloadsFacade::SetDownloadPriority(const std::string& downloadID, int32_t priority) {
  return ops::SetPriority<Side>(*this, downloadID, priority);
}
void DownloadsFacade::SetDownloadFIFORank(const std::string& downloadID, int32_t fifoRank) {
  transferManager_->UpdateDownloadFIFORank(downloadID, fifoRank);
}

errors::ErrorPtr DownloadsFacade::Start(const std::string& id) { return StartDownload(id); }
errors::ErrorPtr DownloadsFacade::Pause(const std::string& id, bool checkState) {
  return PauseDownload(id, checkState);
}
// The engine gives out the ticket, and runDownload hands one back to the engine's Download. The
// facade itself never interprets the number.
uint64_t DownloadsFacade::StartTicket(const std::string& id) { return dnl_->StartTicket(id); }
void DownloadsFacade::RunPaused(const std::string& id, uint64_t ticket) {
  ops::RunPaused<Side>(*this, id, ticket);
}

// Makes the download in the registry first and then writes its row from what the made object
// reports, not from the parameters, whose properties have been moved away by then. The download
// has no items yet; AddFilesToDownload brings them.
Answer<transfer::Held<transfer::Download>> DownloadsFacade::CreateDownload(const base::Context& ctx,
                                                                           CreateDownloadParams p) {
  const std::string id = base::NewUUID();
  auto [download, err] = transferManager_->NewDownload(ctx, transfer::NewDownloadParams{
                                                                .downloadID = id,
                                                                .packageID = p.packageID,
                                                                .packageName = p.packageName,
                                                                .packageToken = p.packageToken,
                                                                .description = p.description,
                                                                .destFolder = p.dstFolder,
                                                                .linkID = p.linkID,
                                                                .linkSecret = p.linkSecret,
                                                                .linkPassword = p.linkPassword,
                                                                .createPackageFolder = p.createPackageFolder,
                                                                .downloadType = p.downloadType,
                                                                .source = p.source,
                                                                .sourceID = p.sourceID,
                                                                .teamspaceID = p.teamspaceID,
                                                                .priority = p.priority,
                                                                .chunkSize = p.chunkSize,
                                                                .properties = std::move(p.properties),
                                                            });
  if (err) return Refusal{500, err};
  logger_->Infof("Download {} created", id);
  transfer::DownloadInfo info;
  {
    // The guard covers the read of the state alone and is released at the end of the block, before
    // the store is written.
    transfer::StateGuard guard = download->GuardState();
    info.state = download->State();
  }
  info.transferID = id;
  info.downloadErr = download->Error();
  info.start = download->GetStart();
  info.end = download->GetEnd();
  info.name = download->Name();
  info.description = download->Description();
  info.downloadType = download->DownloadType();
  info.packageID = download->PackageID();
  info.packageName = download->PackageName();
  info.packageToken = download->PackageToken();
  info.linkID = download->LinkID();
  info.linkSecret = download->LinkSecret();
  info.linkPassword = download->LinkPassword();
  info.dstFolder = download->DstFolder();
  info.source = download->Source();
  info.sourceID = download->SourceID();
  info.teamspaceID = download->TeamspaceID();
  info.priority = download->Priority();
  info.fifoRank = download->FIFORank();
  info.chunkSize = download->ChunkSize();
  info.verified = download->Verified();
  info.properties = download->Properties();
  if (auto saveErr = transferManager_->Store().SaveDownloadInfo(info)) return Refusal{500, saveErr};
  // A structured binding is not moved from implicitly on return, so without the std::move the held
  // download would be copied, not handed over.
  return std::move(download);
}

// Lists the package, makes an item of each usable record in memory and then saves the items to the
// store in one call. An empty set of ids selects the whole package. An empty Refusal means
// success; a failed listing passes on the status it came with, a failed save gives 500.
Refusal DownloadsFacade::AddFilesToDownload(const base::Context& ctx, const transfer::DownloadPtr& download,
                                            const std::set<std::string>& fileIDs) {
  auto listed = dnl_->GetDownloadFiles(ctx, download->PackageID(), download->PackageToken());
  if (listed.err) return {listed.status, listed.err};
  std::vector<transfer::ItemPtr> added;
  added.reserve(listed.files.size());
  // Each record goes once its item is made: a package of many files does not hold its whole list
  // beside its items.
  for (; !listed.files.empty(); listed.files.pop_front()) {
    // The reference is valid only within this pass: the loop's pop_front destroys the record, and
    // it runs after a continue as well.
    const client::records::File& f = listed.files.front();
    // A record without the virus flag counts as unaffected. The flagged ones left out here are
    // those that GetPackageItemsWithMalware reports.
    if (!f.Name || f.VirusDetected.value_or(false)) continue;
    const std::string packagePath = packagePathOf(f);
    // Files that were not chosen still become items, in the skip state, so the download knows the
    // whole package. With the ids {"x"}, file "x" starts as paused and file "y" as skipped; with
    // no ids both start as paused.
    const transfer::State state =
        fileIDs.empty() || fileIDs.contains(f.ID) ? transfer::State::kPaused : transfer::State::kSkip;
    // Stays empty for files, whose path is set later by their file task. Only a folder gets its
    // place here.
    std::string localPath;
    int64_t size = f.Size;
    if (f.Kind == transfer::kFileKindDirectory) {
      // The folder's place is found the way the engine finds a file's: never outside.
      auto [path, pathErr] = downloader::itemFinalPath(download->DstFolder(), packagePath);
      if (pathErr) {
        logger_->Warningf("package folder {} not added to download {}: {}", packagePath, download->ID(),
                          pathErr);
        continue;
      }
      localPath = path;
      // A folder has no bytes to fetch, so the size the record carries is not taken over.
      size = 0;
    } else if (f.Kind != transfer::kFileKindFile && f.Kind != transfer::kFileKindMetadata) {
      // A record of an unknown kind is passed over without failing the rest of the package.
      continue;
    }
    auto item = transfer::NewItem(base::NewUUID(), localPath, packagePath, f.ID, state, f.LastModified,
                                  transfer::FileKind(f.Kind), size);
    // Added to the download before it joins the list to be saved, so a refused item gets no row in
    // the store.
    if (auto addErr = download->AddItem(item)) {
      // A second file of the same package path: the first one stands.
      logger_->Warningf("package file {} not added to download {}: {}", f.ID, download->ID(), addErr);
      continue;
    }
    added.push_back(std::move(item));
  }
  if (auto err = transferManager_->Store().SaveTransferItemInfos(download, added)) return {500, err};
  // Written after the loop, when the items are in place, so that the stored size matches what the
  // download reports with them.
  if (auto err = transferManager_->Store().UpdateDownloadSize(download->ID(), download->Size()))
    return {500, err};
  return {};
}

// The counterpart of the filter in AddFilesToDownload, for telling a caller what was held back. It
// needs only the package's id and token, no download, and an empty list means that no record is
// flagged.
Answer<std::vector<models::DownloadPackageItem>> DownloadsFacade::GetPackageItemsWithMalware(
    const base::Context& ctx, const std::string& packageID, const std::string& packageToken) {
  auto listed = dnl_->GetDownloadFiles(ctx, packageID, packageToken);
  if (listed.err) return Refusal{listed.status, listed.err};
  std::vector<models::DownloadPackageItem> out;
  for (const auto& f : listed.files) {
    if (!f.VirusDetected.value_or(false)) continue;
    models::DownloadPackageItem entry;
    entry.ID = f.ID;
    // A flagged record without a name is still reported, under its folder path alone. Names appear
    // as the package has them, without the resource-fork prefix that packagePathOf puts in.
    entry.Path = f.Name ? files::CleanPath(f.Path + "/" + *f.Name) : f.Path;
    entry.Size = f.Size;
    out.push_back(std::move(entry));
  }
  return out;
}

// The end of the line for an engine error: nothing is returned, so the error is written both to
// the log and to the stderr logger, with its code kept.
void DownloadsFacade::runDownload(const transfer::DownloadPtr& download,
                                  const std::vector<std::string>& itemIDs, uint64_t ticket) {
  if (auto err = dnl_->Download(download, itemIDs, ticket)) {
    // No item ids means a start of the whole download, otherwise a resume of items. The message
    // then names only the first id: for {"i1", "i2"} it speaks of "i1".
    if (itemIDs.empty()) {
      logger_->Errorf("start download {}: ({:X}) {}", download->ID(), err->Code(), err->Message());
      errors::Ignore(
          stderrLogger_.LogError(errors::New(
              fmt::format("failed to start download {}: {}", download->ID(), err->Message()), err->Code())),
          "the line is in the log too");
    } else {
      logger_->Errorf("resume download {} item {}: ({:X}) {}", download->ID(), itemIDs.front(), err->Code(),
                      err->Message());
      errors::Ignore(
          stderrLogger_.LogError(errors::New(fmt::format("failed to start download {} item {}: {}",
                                                         download->ID(), itemIDs.front(), err->Message()),
                                             err->Code())),
          "the line is in the log too");
    }
  }
}

// The order matters: the state is failed first, then the removal mark is set, the engine is told
// to stop, the registry and the store let go of the download, and only then are files touched. The
// held pointer keeps the object readable after the delete, which the file removal relies on.
errors::ErrorPtr DownloadsFacade::CancelDownload(const std::string& downloadID, bool removeFiles) {
  auto [download, err] = transferManager_->GetDownload(downloadID);
  if (err) return err;
  auto& store = transferManager_->Store();
  errors::ErrorPtr cancelled;
  {
    // Held only for this block, so it is free again before the engine is told to cancel. A
    // download that is already complete keeps its state and end time, and cancelled stays null for
    // it.
    transfer::StateGuard guard = download->GuardState();
    if (download->State() != transfer::State::kComplete) {
      // The engines stop on it; its rows go with the delete below.
      cancelled = errors::New("download cancelled by user", errors::kCodeCanceled);
      // Takes the place of the store that StartNewDownload gives to FailItem, so the failure
      // changes only the object in memory.
      transfer::MemoryOnly memory;
      transfer::FailItem(memory, *download, nullptr, cancelled);
      // Read once, so the stored end time and the one in memory are the same. A failed write is
      // only logged, because the delete that follows takes the row anyway.
      const base::Time now = clock_->WallNow();
      if (auto e = store.UpdateDownloadEnd(downloadID, now)) {
        logger_->Warningf("failed to update db download end time: {}", e);
      }
      download->SetEnd(now);
    }
  }
  // Marked before any path is read, so a file task that sets its path later sees it.
  download->MarkRemoved();
  dnl_->CancelDownload(downloadID);
  download->ZeroCurrentSpeed();
  download->ClearTemporaryProgress();
  // When the delete fails, the method returns before any file is removed: a download that still
  // has its row also keeps its data. The cancel error, so far only in memory, is handed on for the
  // download that remains.
  if (auto delErr = transferManager_->DeleteDownload(downloadID)) {
    ops::KeepCancelError(*transferManager_, *logger_, *download, cancelled, "download");
    return delErr;
  }
  if (removeFiles) {
    // The download itself is gone by now, so a folder that can't be opened is logged and the
    // cancel still counts as done.
    auto [root, rootErr] = transfer::OpenDownloadFolder(*download);
    if (rootErr) {
      logger_->Debugf("download folder {} not removed: {}", download->DstFolder(), rootErr->Message());
      return nullptr;
    }
    std::vector<std::string> folders;
    // One pass unlinks the files and only collects the folders. These wait until the loop is over,
    // since a folder can go only once its last file has gone.
    for (const auto& item : download->Items()) {
      const std::string path = item->Path();
      if (path.empty()) continue;
      if (item->FileKind() == transfer::kFileKindDirectory) {
        folders.push_back(path);
      } else {
        removeDownloadedPath(*root, path);
        // The file's own folder is collected too, because a package may name a file in a folder
        // without listing that folder as an item.
        folders.push_back(parentOf(path));
      }
    }
    removeEmptyFolders(*root, folders);
    // The walk in removeEmptyFolders stops short of the destination, so the package folder needs
    // this step of its own. rmdir refuses a folder that still has content, and that refusal is
    // ignored on purpose.
    if (download->CreatePackageFolder()) ::rmdir(download->DstFolder().c_str());
  }
  return nullptr;
}

// Works on the store by state alone. Unlike CancelDownload, this method tells no engine to stop
// and removes no downloaded files.
errors::ErrorPtr DownloadsFacade::CancelStorageDownloads(const std::vector<transfer::State>& states) {
  return transferManager_->Store().DeleteDownloads(states);
}

// Removes one item while the rest of the download goes on. Once both are found, later failures are
// logged and not returned, so a null result does not prove that the row or the file is gone.
errors::ErrorPtr DownloadsFacade::CancelDownloadItem(const std::string& downloadID, const std::string& itemID,
                                                     bool removeFile) {
  auto [download, err] = transferManager_->GetDownload(downloadID);
  if (err) return err;
  auto [item, itemErr] = download->Item(itemID);
  if (itemErr) return itemErr;
  // The item's work is cancelled before its record is deleted and its file unlinked, so the engine
  // is told to stop before the ground is taken from under it.
  dnl_->ctxManager()->CancelTransferItemContext(downloadID, itemID);
  if (auto e = transferManager_->DeleteTransferItem(downloadID, itemID)) {
    logger_->Warningf("failed to delete transfer item: {}", e);
  }
  // The download's guard is taken before the item's and both are held to the end. Code that needs
  // both should keep this order, or two threads could each wait for the other.
  transfer::StateGuard downloadGuard = download->GuardState();
  transfer::StateGuard itemGuard = item->GuardState();
  // Comes after the delete, so the size written is the one the download reports without this item.
  if (auto e = transferManager_->Store().UpdateDownloadSize(downloadID, download->Size())) {
    logger_->Warningf("failed to update db download size: {}", e);
  }
  // An unfinished file goes whatever the caller asked, as a partial file is of no use. A complete
  // one goes only with removeFile: complete and false leaves it on disk.
  if (item->State() != transfer::State::kComplete || removeFile) {
    const std::string path = item->Path();
    auto [root, rootErr] = transfer::OpenDownloadFolder(*download);
    if (rootErr) {
      logger_->Debugf("download file {} not removed: {}", path, rootErr->Message());
    } else if (item->FileKind() == transfer::kFileKindDirectory) {
      if (!path.empty()) errors::Ignore(root->RemoveFolder(path), "only an empty folder goes");
    } else {
      removeDownloadedPath(*root, path);
    }
  }
  return nullptr;
}

std::pair<std::vector<transfer::Held<transfer::Download>>, std::vector<transfer::DownloadPtr>>
DownloadsFacade::GetDownloads() {
  return transferManager_->GetDownloads();
}

std::vector<transfer::Held<transfer::Download>> DownloadsFacade::GetInMemoryDownloads() {
  return transferManager_->GetInMemoryDownloads();
}

std::pair<std::vector<transfer::Held<transfer::Download>>, std::vector<std::string>>
DownloadsFacade::DownloadsToResume() {
  return transferManager_->GetDownloadsToResume();
}

errors::Result<transfer::Held<transfer::Download>> DownloadsFacade::GetDownload(
    const std::string& downloadID) {
  return transferManager_->GetDownload(downloadID);
}

}  // namespace vusk::service

namespace vusk::service {

// Runs create, add files, start and the optional last step in that order and stops at the first
// failure. The result names the failed step with its status and error, and from the second step on
// it also carries the download's id.
NewDownload DownloadsFacade::StartNewDownload(const base::Context& ctx, CreateDownloadParams params,
                                              const NewDownloadSteps& steps) {
  using Step = NewDownload::Step;
  NewDownload out;
  auto [download, refusal] = CreateDownload(ctx, std::move(params));
  // Nothing to cancel here: no download was handed back, so the id in the result stays unset.
  if (refusal) {
    out.failed = Step::kCreate;
    out.status = refusal.status;
    out.err = refusal.err;
    return out;
  }
  out.downloadID = download->ID();
  // Fills the shared result and returns a copy of it. The step's error is moved into the result
  // first, and FailItem below reads it from there.
  auto fail = [&](Step step, int stepStatus, errors::ErrorPtr stepErr, bool cancel) {
    out.failed = step;
    out.status = stepStatus;
    out.err = std::move(stepErr);
    if (cancel) {
      // The stream tells why the download went, before it goes.
      {
        // The inner block releases the guard before CancelDownload, which takes the same guard
        // itself. Here the failure goes through the store, while CancelDownload fails the download
        // in memory only.
        transfer::StateGuard guard = download->GuardState();
        if (auto f = transfer::FailItem(transferManager_->Store(), *download, nullptr, out.err)) {
          logger_->Warningf("{}{}", transfer::ChangeWhat(f.step, "download"), f.err);
        }
      }
      // Removes written files as well. Its own error is kept in a separate field, so a failed
      // clean-up does not hide the error that caused it.
      out.cancelErr = CancelDownload(out.downloadID, true);
    }
    return out;
  };
  // This failure cancels the download whatever the caller chose, since its items may be
  // incomplete. The two later steps leave that choice to cancelUnstarted, so a fully described
  // download can be kept.
  if (auto refusal = AddFilesToDownload(ctx, download, steps.fileIDs))
    return fail(Step::kAddFiles, refusal.status, refusal.err, true);
  if (auto startErr = StartDownload(out.downloadID)) {
    return fail(Step::kStart, 500, startErr, steps.cancelUnstarted);
  }
  // Runs only after StartDownload has accepted the download, so a failure here can cancel one
  // whose transfer is already under way.
  if (steps.then) {
    if (auto thenErr = steps.then(out.downloadID))
      return fail(Step::kThen, 500, thenErr, steps.cancelUnstarted);
  }
  return out;
}

}  // namespace vusk::service
