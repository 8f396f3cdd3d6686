#include "pkg/transfer/upload.h"

#include <algorithm>

#include "pkg/jsonmodel/fields.h"

namespace vusk::transfer {

namespace {

constexpr jsonmodel::Field kEmptyDirectoryFields[] = {
    jsonmodel::F<&EmptyDirectory::Path>("path", jsonmodel::Always()),
    jsonmodel::F<&EmptyDirectory::Name>("name", jsonmodel::Always()),
    jsonmodel::F<&EmptyDirectory::ModTime>("mod_time", jsonmodel::Always()),
};

// The last element of a local path, trailing slashes aside.
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return ".";
  auto slash = path.rfind('/');
  if (slash == std::string::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// A package path without its last element; empty for a single element.
std::string PackageParent(const std::string& packagePath) {
  auto slash = packagePath.rfind('/');
  return slash == std::string::npos ? std::string() : packagePath.substr(0, slash);
}

}  // namespace

VUSK_JSON_RECORD_DEFINE(EmptyDirectory, kEmptyDirectoryFields)

Upload::Upload(std::string uploadID, transfer::UploadType uploadType, std::string ownerID,
               std::string teamspaceID, std::string packageID, std::string packageName,
               std::string packageToken, std::string name, std::string description,
               std::vector<std::shared_ptr<progress::Publisher>> progressPublishers, std::string source,
               std::string sourceID, int32_t priority, int64_t chunkSize,
               std::optional<PropertyMap> properties)
    : TransferRecord(std::move(uploadID), std::move(source), std::move(sourceID), std::move(teamspaceID),
                     priority, chunkSize, std::move(properties)),
      uploadType_(uploadType),
      ownerID_(std::move(ownerID)),
      name_(std::move(name)),
      description_(std::move(description)),
      packageID_(std::move(packageID)),
      packageName_(std::move(packageName)),
      packageToken_(std::move(packageToken)),
      progressPublishers_(std::move(progressPublishers)) {}

std::shared_ptr<TransferRecord> newTransfer(std::string id, std::string source, std::string sourceID,
                                            std::string teamspaceID, int32_t priority, int64_t chunkSize,
                                            std::optional<PropertyMap> properties) {
  return std::make_shared<TransferRecord>(std::move(id), std::move(source), std::move(sourceID),
                                          std::move(teamspaceID), priority, chunkSize, std::move(properties));
}

UploadPtr newTeamUpload(std::string uploadID, std::string teamID, std::string teamspaceID,
                        std::string packageID, std::string packageName, std::string packageToken,
                        std::string name, std::string description,
                        std::vector<std::shared_ptr<progress::Publisher>> progressPublishers,
                        std::string source, std::string sourceID, int32_t priority, int64_t chunkSize,
                        std::optional<PropertyMap> properties) {
  return std::make_shared<Upload>(std::move(uploadID), UploadType::kTeamUpload, std::move(teamID),
                                  std::move(teamspaceID), std::move(packageID), std::move(packageName),
                                  std::move(packageToken), std::move(name), std::move(description),
                                  std::move(progressPublishers), std::move(source), std::move(sourceID),
                                  priority, chunkSize, std::move(properties));
}

UploadPtr newPortalUpload(std::string uploadID, std::string portalID, std::string packageID,
                          std::string packageName, std::string packageToken, std::string name,
                          std::string description,
                          std::vector<std::shared_ptr<progress::Publisher>> progressPublishers,
                          std::string source, std::string sourceID, int32_t priority, int64_t chunkSize,
                          std::optional<PropertyMap> properties) {
  return std::make_shared<Upload>(std::move(uploadID), UploadType::kPortalUpload, std::move(portalID), "",
                                  std::move(packageID), std::move(packageName), std::move(packageToken),
                                  std::move(name), std::move(description), std::move(progressPublishers),
                                  std::move(source), std::move(sourceID), priority, chunkSize,
                                  std::move(properties));
}

std::string Upload::PackageToken() const {
  std::lock_guard lk(dataLock_);
  return packageToken_;
}

void Upload::SetPackageToken(std::string token) {
  std::lock_guard lk(dataLock_);
  packageToken_ = std::move(token);
}

std::vector<EmptyDirectory> Upload::EmptyDirectories() const {
  std::lock_guard lk(dataLock_);
  return emptyDirs_;
}

void Upload::AddEmptyDirectory(std::string path, std::string name, base::Time modTime) {
  std::lock_guard lk(dataLock_);
  for (const auto& d : emptyDirs_) {
    if (d.Path == path && d.Name == name) return;
  }
  emptyDirs_.push_back(EmptyDirectory{std::move(path), std::move(name), modTime});
}

void Upload::RemoveEmptyDirectory(const transfer::Item& item) {
  std::string name = BaseName(item.Path());
  std::string parent = PackageParent(item.PackagePath());
  base::Time modTime = item.ModTime();
  std::lock_guard lk(dataLock_);
  auto it = std::find_if(emptyDirs_.begin(), emptyDirs_.end(), [&](const EmptyDirectory& d) {
    return d.Name == name && d.Path == parent && d.ModTime.Equal(modTime);
  });
  if (it != emptyDirs_.end()) emptyDirs_.erase(it);
}

errors::ErrorPtr Upload::AddItem(const ItemPtr& item) { return addItem(item, &transfer::Item::Path); }

errors::ErrorPtr Upload::RemoveItem(const ItemPtr& item) { return removeItem(item, &transfer::Item::Path); }

errors::ErrorPtr Upload::Destroy() {
  for (const auto& p : progressPublishers_) {
    if (auto* pubnub = dynamic_cast<progress::PubNubUploadProgressPublisher*>(p.get())) pubnub->Destroy();
  }
  return nullptr;
}

}  // namespace vusk::transfer
