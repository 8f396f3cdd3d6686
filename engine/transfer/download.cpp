/*
 * Holds what a download knows beyond the general transfer record: its package, its link and its
 * target folder. It also works out which disk the download writes to, going by the path of its
 * first item. The package token and the link id can change during the download's life, so they are
 * read and written under dataLock_, and the getters return copies.
 */
#include "engine/transfer/download.h"

#include <fmt/format.h>

#include "pkg/files/fs.h"
#include "pkg/logging/logger.h"  // "{}" of failures

namespace vusk::transfer {

namespace {

// The folder that holds a path: everything before its last element ("." when there is none,
// "/" at the root).
std::string Dir(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // This cuts the slash off too: "a//b" becomes "a/" and is trimmed to "a" below, while "/a"
  // becomes empty and ends up as "/".
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "/" : path;
}

}  // namespace

// The clock is dereferenced here, so the params must carry one. Each moved field is used only
// once, which keeps the later initializers valid after the base has taken its share.
Download::Download(DownloadParams p)
    : TransferRecord(std::move(p.id), std::move(p.source), std::move(p.sourceID), std::move(p.teamspaceID),
                     p.priority, p.chunkSize, std::move(p.properties), PathKey::kPackagePath,
                     p.clock->WallNow()),
      downloadType_(p.downloadType),
      createPackageFolder_(p.createPackageFolder),
      name_(std::move(p.name)),
      description_(std::move(p.description)),
      dstFolder_(std::move(p.dstFolder)),
      packageID_(std::move(p.packageID)),
      packageName_(std::move(p.packageName)),
      packageToken_(std::move(p.packageToken)),
      linkID_(std::move(p.linkID)),
      linkSecret_(std::move(p.linkSecret)),
      linkPassword_(std::move(p.linkPassword)) {}

DownloadPtr newDownload(DownloadParams params) { return std::make_shared<Download>(std::move(params)); }

std::string Download::PackageToken() const {
  std::lock_guard lk(dataLock_);
  return packageToken_;
}

void Download::SetPackageToken(std::string packageToken) {
  std::lock_guard lk(dataLock_);
  packageToken_ = std::move(packageToken);
}

std::string Download::LinkID() const {
  std::lock_guard lk(dataLock_);
  return linkID_;
}

void Download::SetLinkID(std::string linkID) {
  std::lock_guard lk(dataLock_);
  linkID_ = std::move(linkID);
}

// Without items the id is empty and there is no error. The path is copied under the lock and the
// disk looked up after its release, so a slow file system does not hold up other users of
// dataLock_.
errors::Result<std::string> Download::DiskID() const {
  std::string path;
  {
    std::lock_guard lk(dataLock_);
    if (items_.empty()) return std::string();
    path = (*items_.begin())->Path();
  }
  return DiskIDOfItem(path, createPackageFolder_);
}

errors::Result<std::string> Download::DiskIDOfItem(const std::string& itemPath, bool createPackageFolder) {
  // A package folder adds one level between the target and the item, so two are removed:
  // "/dl/pkg/a.txt" gives "/dl" with it and "/dl/pkg" without.
  std::string dir = createPackageFolder ? Dir(Dir(itemPath)) : Dir(itemPath);
  auto [id, failure] = files::GetDiskIdentifier(dir);
  if (failure) {
    return errors::New(
        base::WrapFailure(fmt::format("failed to fetch download disk id: {}", failure), failure),
        errors::kCodeDiskID);
  }
  return id;
}

errors::ErrorPtr Download::AddItem(const ItemPtr& item) { return addItem(item); }

errors::ErrorPtr Download::RemoveItem(const ItemPtr& item) { return removeItem(item); }

}  // namespace vusk::transfer
