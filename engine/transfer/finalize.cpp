#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/transfer/registry.h"
#include "pkg/files/beneath.h"
#include "pkg/files/file.h"
#include "pkg/files/fs.h"
#include "pkg/files/path.h"
#include "pkg/rollback/rollback.h"

// Finalising: an upload accepted by the backend, a downloaded file complete. Both jobs change
// memory and files as well as rows, so each hands the job queue an undo list.

namespace vusk::transfer {

namespace {

using storage::Tx;
using storage::WorkResult;

constexpr std::string_view kUploadingPrefix = "[Uploading] ";
constexpr std::string_view kTmpSuffix = ".tmp";
constexpr std::string_view kResourceForkPrefix = ".resourcefork_";

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string StripPrefix(std::string s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}

// The extension of a name: from its last "." to its end, empty without one.
std::string Ext(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ReplaceFirst(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string Join(const std::string& dir, const std::string& name) {
  return files::CleanPath(dir + "/" + name);
}

// rename(2) of from to to, both in the folder open at dir, that never replaces what is at to: 0,
// or the errno. A file system that cannot refuse by itself gets the check made here.
int RenameNoReplaceAt(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  struct stat st {};
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplaceAt(AT_FDCWD, from, to);
}

// Moves the file named from in the folder open at dir (whose path is folder) to want, or,
// while something is there, to its numbered names; gives the name it took, or the failure of
// the last attempt.
base::Result<std::string> RenameToFreeName(int dir, const std::string& folder, const std::string& from,
                                           const std::string& want) {
  std::string to = want;
  for (int i = 1;; ++i) {
    int err = RenameNoReplaceAt(dir, from, to);
    if (err == 0) return {to, nullptr};
    if (err != EEXIST || i > kMaxFreeNames) {
      return {"", files::NewPathError("rename", fmt::format("{}/{} {}/{}", folder, from, folder, to), err)};
    }
    to = files::NumberedName(want, i);
  }
}

// Flushes the data of the file name in the folder open at dir (path names it in a failure); a
// file that is not there is left to the move to report.
base::FailurePtr FlushFileAt(int dir, const std::string& name, const std::string& path) {
  files::File file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), path);
  if (!file.IsOpen()) return errno == ENOENT ? nullptr : files::NewPathError("open", path, errno);
  if (::fdatasync(file.Fd()) != 0) return files::NewPathError("fdatasync", path, errno);
  return nullptr;
}

// Sets the times of name in the folder open at dir, a link not followed.
void SetTimes(int dir, const std::string& name, const base::Time& modTime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(modTime.UnixSeconds());
  times[1].tv_nsec = static_cast<long>(modTime.Nanosecond());
  // Times are a courtesy: a failure changes nothing.
  ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

WorkResult Ended(const rollback::Builder& undo, errors::ErrorPtr err) {
  return {std::move(err), undo.RollbackFunc()};
}

}  // namespace

std::string FinalPath(const std::string& p, const std::string& name) {
  std::string q = p;
  if (!name.empty()) {
    q = p.substr(0, p.rfind('/') + 1) + name;
  } else if (q.ends_with(kTmpSuffix)) {
    q.resize(q.size() - kTmpSuffix.size());
  }
  auto slash = q.rfind('/');
  std::string dir = slash == std::string::npos ? "." : q.substr(0, slash);
  std::string elem = slash == std::string::npos ? q : q.substr(slash + 1);
  if (elem.starts_with(kResourceForkPrefix)) {
    elem = ReplaceFirst(elem, std::string(kResourceForkPrefix), "._");
    q = Join(dir, elem);
  }
  return q;
}

errors::Result<std::function<void()>> Manager::updateUploadAutomationPaths(Tx& tx,
                                                                           const UploadPtr& upload) const {
  rollback::Builder undo;
  std::string oldName, watchDir, newName;
  for (const auto& item : upload->Items()) {
    const std::string oldPackagePath = item->PackagePath();
    const std::string oldPath = item->Path();
    if (oldName.empty()) {
      oldName = oldPackagePath.substr(0, oldPackagePath.find('/'));
      if (oldName.empty()) continue;  // no package folder to name this item by
      watchDir = oldPath.ends_with(oldPackagePath) ? oldPath.substr(0, oldPath.size() - oldPackagePath.size())
                                                   : oldPath;
      newName = fmt::format("[Complete] {}", StripPrefix(oldName, kUploadingPrefix));
      const std::string ext = Ext(oldName);
      const std::string stem = StripPrefix(oldName.substr(0, oldName.size() - ext.size()), kUploadingPrefix);
      for (int i = 1; Exists(Join(watchDir, newName)); ++i) {
        newName = fmt::format("[Complete] {} ({}){}", stem, i, ext);
      }
    }
    const std::string newPackagePath = ReplaceFirst(oldPackagePath, oldName, newName);
    const std::string newPath = ReplaceFirst(oldPath, oldPackagePath, newPackagePath);
    const std::string itemID = item->ID();

    if (auto err = Storage::updateTransferItemPath(tx, itemID, newPath)) return {undo.RollbackFunc(), err};
    undo.Add([this, &tx, itemID, newPath, oldPath] {
      if (auto err = Storage::updateTransferItemPath(tx, itemID, oldPath)) {
        logger_->Warningf("failed to revert path {} to {}: {}", newPath, oldPath, err);
      }
    });
    if (auto err = Storage::updateTransferItemPackagePath(tx, itemID, newPackagePath))
      return {undo.RollbackFunc(), err};
    undo.Add([this, &tx, itemID, newPackagePath, oldPackagePath] {
      if (auto err = Storage::updateTransferItemPackagePath(tx, itemID, oldPackagePath)) {
        logger_->Warningf("failed to revert package path {} to {}: {}", newPackagePath, oldPackagePath, err);
      }
    });
    item->SetPath(newPath);
    item->SetPackagePath(newPackagePath);
    undo.Add([item, oldPath, oldPackagePath] {
      item->SetPath(oldPath);
      item->SetPackagePath(oldPackagePath);
    });
  }
  if (!oldName.empty()) {
    const std::string from = Join(watchDir, oldName);
    const std::string to = Join(watchDir, newName);
    // The items are complete whatever happens to the folder; its name is only a marker.
    if (int err = RenameNoReplace(from, to); err != 0) {
      logger_->Warningf("failed to rename the package folder {} to {}: {}", from, to,
                        files::ErrnoError(err).Message());
    }
  }
  return {undo.RollbackFunc(), nullptr};
}

errors::Refusal Manager::FinalizeUpload(const UploadPtr& upload,
                                        const std::vector<client::records::PackageDirectory>&) {
  const std::string id = upload->ID();
  auto err = store_->RunJob([&](Tx& tx) -> WorkResult {
    rollback::Builder undo;
    if (auto e = Storage::updateUploadState(tx, id, State::kComplete)) return Ended(undo, e);
    const State before = upload->State();  // the caller holds the state lock
    upload->SetState(State::kComplete);
    undo.Add([upload, before] { upload->SetState(before); });

    const base::Time now = clock_->WallNow();
    if (auto e = Storage::updateUploadEnd(tx, id, now)) return Ended(undo, e);
    upload->SetEnd(now);
    undo.Add([upload] { upload->SetEnd(std::nullopt); });

    const std::string source = upload->Source();
    if (source == "team_upload_automation" || source == "portal_upload_automation") {
      auto [pathsUndo, pathsErr] = updateUploadAutomationPaths(tx, upload);
      undo.Add(std::move(pathsUndo));
      if (pathsErr) {
        return Ended(undo, errors::New(base::WrapFailure(
                                           fmt::format("failed to update automated upload item paths: {}",
                                                       pathsErr->Message()),
                                           pathsErr),
                                       pathsErr->Code()));
      }
    }
    if (auto e = Storage::verifyUploadHashes(tx, upload))
      logger_->Warningf("failed to validate upload item hashes: {}", e);
    return Ended(undo, nullptr);
  });
  if (err) return {500, err};
  return {};
}

bool MadePackageFolder(const Download& download) {
  if (download.CreatePackageFolder()) return true;
  const std::string folder = files::CleanPath(download.DstFolder());
  const std::string last = folder.substr(folder.rfind('/') + 1);
  return !last.empty() && (last == download.Name() || last.starts_with("VUSK-Package-"));
}

base::Result<files::BeneathPtr> OpenDownloadFolder(const Download& download) {
  if (MadePackageFolder(download)) return files::Beneath::OpenMade(download.DstFolder());
  return files::Beneath::Open(download.DstFolder());
}

base::FailurePtr MoveToFinalName(const files::Beneath& root, const std::string& from, const std::string& to) {
  const std::string folder = from.substr(0, from.rfind('/'));
  if (to.substr(0, to.rfind('/')) != folder)
    return files::NewPathError("rename", fmt::format("{} {}", from, to), EXDEV);
  std::string name;
  auto [dir, dirErr] = root.OpenParent(from, name);
  if (dirErr) return dirErr;
  if (auto f = FlushFileAt(dir.Fd(), name, from)) return f;
  {
    auto entries = files::LockFolderEntries(folder);
    if (int err = RenameNoReplaceAt(dir.Fd(), name, to.substr(to.rfind('/') + 1)); err != 0)
      return files::NewPathError("rename", fmt::format("{} {}", from, to), err);
  }
  return dir.Sync();
}

errors::ErrorPtr Manager::UpdateDownloadCompleteFile(const DownloadPtr& download, const ItemPtr& item,
                                                     const std::string& finalName, const FileCheck& check,
                                                     bool verified) {
  // The file is reached below the destination folder alone: a folder of the download swapped
  // for a link to elsewhere fails the move instead of moving somebody else's file. Its folder is
  // opened and its times set before the store job (the move keeps them), so the writer's batch
  // waits only for the check and the move. The caller holds the item's state lock throughout.
  const std::string p = item->Path();
  auto failure = [&](const base::FailurePtr& cause) {
    return errors::New(
        base::WrapFailure(fmt::format("failed to rename tmp file: {}", cause->Message()), cause),
        errors::kCodeRename);
  };
  auto [root, rootErr] = OpenDownloadFolder(*download);
  std::string name;
  auto [dir, dirErr] = rootErr ? base::Result<files::File>(rootErr) : root->OpenParent(p, name);
  const std::string finalPath = FinalPath(p, finalName);
  const bool move = item->FileKind() != kFileKindDirectory && finalPath != p;
  if (move && dirErr) return failure(dirErr);
  if (!dirErr) SetTimes(dir.Fd(), name, item->ModTime());
  // The bytes reach the disk before the file takes its final name: a power cut never leaves a
  // final name over data that was not written. A verified file's caller flushed it just before.
  if (move && !verified) {
    if (auto f = FlushFileAt(dir.Fd(), name, p)) {
      return errors::New(base::WrapFailure(fmt::format("failed to flush file {}: {}", p, f->Message()), f),
                         errors::kCodeDiskWrite);
    }
  }
  // The folder that holds the moved file (or the made folder) is flushed before the commit that
  // records it complete, once for all the files of a batch in that folder.
  auto flushFolder = [&](Tx& tx, const std::string& folder) {
    if (dirErr) return;
    tx.FlushBeforeCommit(folder, [held = std::make_shared<files::File>(::dup(dir.Fd()), folder)] {
      return held->IsOpen() ? held->Sync() : files::NewPathError("fsync", held->Name(), EBADF);
    });
  };

  auto err = store_->RunJob([&](Tx& tx) -> WorkResult {
    rollback::Builder undo;
    const std::string itemID = item->ID();
    // A failure gives the item back as it was, still transferring, so the caller's next attempt
    // finishes it instead of taking it for paused.
    const State before = item->State();
    item->SetState(State::kComplete);
    undo.Add([item, before] { item->SetState(before); });
    // The row is written once, last, with everything the completion changes in it, so that the
    // item's event names its final path.
    Storage::ItemCompletion row{.verified = verified};
    auto stored = [&] {
      if (auto e = Storage::completeTransferItem(tx, itemID, row)) return Ended(undo, e);
      return Ended(undo, nullptr);
    };

    const int64_t size = item->Size();
    if (size > 0) {
      const chunks::Chunk whole{0, size - 1};
      auto [ranges, rangesErr] = Storage::itemRangesWith(tx, itemID, whole);
      if (rangesErr) return Ended(undo, rangesErr);
      row.ranges = std::move(ranges);
      // Bytes saved for the first time here count in the download's stored total.
      if (verified) {
        errors::Ignore(download->AddProgress(itemID, whole), "the item is the download's own");
        undo.Add([download, itemID, whole] {
          errors::Ignore(download->RemoveProgress(itemID, whole), "the item is the download's own");
        });
      }
      if (auto e = Storage::updateDownloadProgress(tx, download->ID(), download->TotalSavedProgress())) {
        return Ended(undo, e);
      }
      // The item is the download's own, so it is found.
      if (!verified) errors::Ignore(download->AddProgress(itemID, whole), "the item is the download's own");
    }
    if (verified) {
      item->SetVerified(true);
      undo.Add([item] { item->SetVerified(false); });
    }
    if (!move) {
      if (item->FileKind() == kFileKindDirectory) flushFolder(tx, p.substr(0, p.rfind('/')));
      return stored();
    }

    auto fail = [&](const base::FailurePtr& cause) { return Ended(undo, failure(cause)); };
    // Somebody's file put at the temporary name is never moved to the final one.
    if (check) {
      struct statx st {};
      if (::statx(dir.Fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) !=
          0)
        return fail(files::NewPathError("stat", p, errno));
      if (auto e = check(p, st)) return fail(e);
    }
    const std::string folder = p.substr(0, p.rfind('/'));
    // A file already at the final name is kept: this one takes the next free name.
    auto [taken, renameErr] = [&] {
      auto entries = files::LockFolderEntries(folder);
      return RenameToFreeName(dir.Fd(), folder, name, finalPath.substr(finalPath.rfind('/') + 1));
    }();
    if (renameErr) return fail(renameErr);
    undo.Add([fd = dir.Fd(), taken, name] { RenameNoReplaceAt(fd, taken, name); });
    flushFolder(tx, folder);
    const std::string moved = folder + "/" + taken;
    item->SetPath(moved);
    undo.Add([item, p] { item->SetPath(p); });
    row.path = moved;
    return stored();
  });
  return err;
}

}  // namespace vusk::transfer
