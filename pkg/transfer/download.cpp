#include "pkg/transfer/download.h"

#include <fmt/format.h>

#include "pkg/misc/fs.h"

namespace vusk::transfer {

namespace {

// The folder that holds a path: everything before its last element ("." when there is none,
// "/" at the root).
std::string Dir(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "/" : path;
}

}  // namespace

Download::Download(std::string id, std::string packageID, std::string packageName, std::string packageToken,
                   std::string name, std::string description, std::string dstFolder, std::string linkID,
                   std::string linkSecret, std::optional<std::string> linkPassword, bool createPackageFolder,
                   transfer::DownloadType downloadType, std::string source, std::string sourceID,
                   std::string teamspaceID, int32_t priority, int64_t chunkSize,
                   std::optional<PropertyMap> properties)
    : TransferRecord(std::move(id), std::move(source), std::move(sourceID), std::move(teamspaceID), priority,
                     chunkSize, std::move(properties)),
      downloadType_(downloadType),
      createPackageFolder_(createPackageFolder),
      name_(std::move(name)),
      description_(std::move(description)),
      dstFolder_(std::move(dstFolder)),
      packageID_(std::move(packageID)),
      packageName_(std::move(packageName)),
      packageToken_(std::move(packageToken)),
      linkID_(std::move(linkID)),
      linkSecret_(std::move(linkSecret)),
      linkPassword_(std::move(linkPassword)) {}

DownloadPtr newDownload(std::string id, std::string packageID, std::string packageName,
                        std::string packageToken, std::string name, std::string description,
                        std::string destFolder, std::string linkID, std::string linkSecret,
                        std::optional<std::string> linkPassword, bool createPackageFolder,
                        transfer::DownloadType downloadType, std::string source, std::string sourceID,
                        std::string teamspaceID, int32_t priority, int64_t chunkSize,
                        std::optional<PropertyMap> properties) {
  return std::make_shared<Download>(
      std::move(id), std::move(packageID), std::move(packageName), std::move(packageToken), std::move(name),
      std::move(description), std::move(destFolder), std::move(linkID), std::move(linkSecret),
      std::move(linkPassword), createPackageFolder, downloadType, std::move(source), std::move(sourceID),
      std::move(teamspaceID), priority, chunkSize, std::move(properties));
}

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

errors::Result<std::string> Download::DiskID() const {
  std::string path;
  {
    std::lock_guard lk(dataLock_);
    if (items_.empty()) return std::string();
    path = items_.begin()->second->Path();
  }
  std::string dir = createPackageFolder_ ? Dir(Dir(path)) : Dir(path);
  auto [id, failure] = misc::GetDiskIdentifier(dir);
  if (failure) {
    return errors::New(
        base::WrapFailure(fmt::format("failed to fetch download disk id: {}", failure), failure), 0x30028);
  }
  return id;
}

errors::ErrorPtr Download::AddItem(const ItemPtr& item) {
  return addItem(item, &transfer::Item::PackagePath);
}

errors::ErrorPtr Download::RemoveItem(const ItemPtr& item) {
  return removeItem(item, &transfer::Item::PackagePath);
}

}  // namespace vusk::transfer
