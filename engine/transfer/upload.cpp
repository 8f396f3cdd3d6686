/*
 * Implements what an upload adds to the shared transfer record: its package token, its list of
 * empty directories and its progress publishers. Two factories, one for teams and one for portals,
 * move their parameters through a common helper into the constructor, which reads the start time
 * from the given clock, so the clock must not be null. Items go to the base record, keyed by local
 * path. The token and the directory list are guarded by the record's data lock, and readers get
 * copies.
 */
#include "engine/transfer/upload.h"

#include <algorithm>

#include "pkg/jsonmodel/fields.h"

namespace vusk::transfer {

namespace {

// The strings are the JSON keys, in the order they are written; renaming one changes the stored
// form.
constexpr jsonmodel::Field kEmptyDirectoryFields[] = {
    jsonmodel::F<&EmptyDirectory::Path>("path", jsonmodel::Always()),
    jsonmodel::F<&EmptyDirectory::Name>("name", jsonmodel::Always()),
    jsonmodel::F<&EmptyDirectory::ModTime>("mod_time", jsonmodel::Always()),
};

// The last element of a local path, trailing slashes aside.
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // An empty path gives "." rather than an empty name.
  if (path.empty()) return ".";
  auto slash = path.rfind('/');
  // The size check keeps "/" whole; without it the part after the slash would be empty.
  // "/src/top/empty/" is first trimmed and then gives "empty".
  if (slash == std::string::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// A package path without its last element; empty for a single element.
std::string PackageParent(const std::string& packagePath) {
  // "top/empty" gives "top" and "root-level" gives an empty string. Unlike BaseName, a trailing
  // slash is not trimmed: "top/empty/" would give "top/empty".
  auto slash = packagePath.rfind('/');
  return slash == std::string::npos ? std::string() : packagePath.substr(0, slash);
}

}  // namespace

VUSK_JSON_RECORD_DEFINE(EmptyDirectory, kEmptyDirectoryFields)

Upload::Upload(UploadParams p)
    : TransferRecord(std::move(p.uploadID), std::move(p.source), std::move(p.sourceID),
                     std::move(p.teamspaceID), p.priority, p.chunkSize, std::move(p.properties),
                     PathKey::kPath, p.clock->WallNow()),
      uploadType_(p.uploadType),
      ownerID_(std::move(p.ownerID)),
      name_(std::move(p.name)),
      description_(std::move(p.description)),
      packageID_(std::move(p.packageID)),
      packageName_(std::move(p.packageName)),
      packageToken_(std::move(p.packageToken)),
      progressPublishers_(std::move(p.progressPublishers)) {}

namespace {

// An upload of the registry's making from the members both kinds share.
// The strings are moved into the record; the check cannot see that through a template's initialiser.
// NOLINTBEGIN(performance-unnecessary-value-param)
template <class NewParams>
UploadPtr MakeUpload(NewParams& p, UploadType uploadType, std::string ownerID, std::string teamspaceID,
                     std::string name) {
  // Moves the members out of the caller's p, which must not be used afterwards; both factories
  // pass their own by-value parameter.
  return std::make_shared<Upload>(UploadParams{.uploadID = std::move(p.uploadID),
                                               .uploadType = uploadType,
                                               .ownerID = std::move(ownerID),
                                               .teamspaceID = std::move(teamspaceID),
                                               .packageID = std::move(p.packageID),
                                               .packageName = std::move(p.packageName),
                                               .packageToken = std::move(p.packageToken),
                                               .name = std::move(name),
                                               .description = std::move(p.description),
                                               .progressPublishers = std::move(p.progressPublishers),
                                               .source = std::move(p.source),
                                               .sourceID = std::move(p.sourceID),
                                               .priority = p.priority,
                                               .chunkSize = p.chunkSize,
                                               .properties = std::move(p.properties),
                                               .clock = std::move(p.clock)});
}
// NOLINTEND(performance-unnecessary-value-param)

}  // namespace

UploadPtr newTeamUpload(NewTeamUploadParams p, std::string name) {
  // The owner and teamspace are moved out of p in the same call that passes p by reference. That
  // works because MakeUpload takes them as arguments and does not read those two members from p.
  return MakeUpload(p, UploadType::kTeamUpload, std::move(p.teamID), std::move(p.teamspaceID),
                    std::move(name));
}

UploadPtr newPortalUpload(NewPortalUploadParams p, std::string name) {
  return MakeUpload(p, UploadType::kPortalUpload, std::move(p.portalID), "", std::move(name));
}

std::string Upload::PackageToken() const {
  // The copy is made under the lock, since SetPackageToken may replace the string from another
  // thread.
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
    // The first entry for a path and name wins, so a repeat does not update its time.
    if (d.Path == path && d.Name == name) return;
  }
  emptyDirs_.push_back(EmptyDirectory{std::move(path), std::move(name), modTime});
}

void Upload::RemoveEmptyDirectory(const transfer::Item& item) {
  // The item is read before dataLock_ is taken, so no lock its getters may use is held together
  // with the transfer's.
  std::string name = BaseName(item.Path());
  std::string parent = PackageParent(item.PackagePath());
  base::Time modTime = item.ModTime();
  std::lock_guard lk(dataLock_);
  auto it = std::find_if(emptyDirs_.begin(), emptyDirs_.end(), [&](const EmptyDirectory& d) {
    // The name comes from the local path, the parent from the package path. Times are compared as
    // instants, so another offset still matches, but a directory changed since it was added does
    // not.
    return d.Name == name && d.Path == parent && d.ModTime.Equal(modTime);
  });
  // Without a match the list stays as it is.
  if (it != emptyDirs_.end()) emptyDirs_.erase(it);
}

errors::ErrorPtr Upload::AddItem(const ItemPtr& item) { return addItem(item); }

errors::ErrorPtr Upload::RemoveItem(const ItemPtr& item) { return removeItem(item); }

errors::ErrorPtr Upload::Destroy() {
  for (const auto& p : progressPublishers_) {
    // Only PubNub publishers are released here. The cast gives null for other kinds, which are
    // skipped. The pointers stay in the list.
    if (auto* pubnub = dynamic_cast<progress::PubNubUploadProgressPublisher*>(p.get())) pubnub->Destroy();
  }
  return nullptr;
}

}  // namespace vusk::transfer
