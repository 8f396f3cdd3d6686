#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/transfer/transfer.h"
#include "net/progress/publisher.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"

namespace vusk::transfer {

enum class UploadType : uint8_t {
  kTeamUpload = 0,
  kPortalUpload = 1,
};

// An empty folder that an upload carries and sends to the backend when the package is finalised.
struct EmptyDirectory {
  std::string Path;  // package path of the folder that holds it; empty at the top level
  std::string Name;  // its own name
  base::Time ModTime;
  bool operator==(const EmptyDirectory&) const = default;
  VUSK_JSON_RECORD(EmptyDirectory)  // "path", "name", "mod_time"
};

// The values an upload is made with. Like every parameter record here, each member has an
// initialiser, so a call site names only the members it sets.
struct UploadParams {
  std::string uploadID{};
  transfer::UploadType uploadType = UploadType::kTeamUpload;
  std::string ownerID{};  // the team's id for a team upload, the portal's for a portal upload
  std::string teamspaceID{};
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::string name{};
  std::string description{};
  std::vector<std::shared_ptr<progress::Publisher>> progressPublishers{};
  std::string source{};
  std::string sourceID{};
  int32_t priority = 0;
  int64_t chunkSize = 0;
  std::optional<PropertyMap> properties{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // dates the start
};

// A new team upload (the registry's NewTeamUpload, and newTeamUpload with a name).
struct NewTeamUploadParams {
  std::string uploadID{};
  std::string teamID{};
  std::string teamspaceID{};
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::string description{};
  std::vector<std::shared_ptr<progress::Publisher>> progressPublishers{};
  std::string source{};
  std::string sourceID{};
  int32_t priority = 0;
  int64_t chunkSize = 0;
  std::optional<PropertyMap> properties{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // dates the start
};

// A new portal upload (the registry's NewPortalUpload, and newPortalUpload with a name).
struct NewPortalUploadParams {
  std::string uploadID{};
  std::string portalID{};
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::string description{};
  std::vector<std::shared_ptr<progress::Publisher>> progressPublishers{};
  std::string source{};
  std::string sourceID{};
  int32_t priority = 0;
  int64_t chunkSize = 0;
  std::optional<PropertyMap> properties{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // dates the start
};

// A package of local files and folders sent to the cloud. Items are indexed by local path.
class Upload final : public TransferRecord {
 public:
  explicit Upload(UploadParams params);

  transfer::UploadType UploadType() const { return uploadType_; }
  // The team's id for a team upload, the portal's for a portal upload.
  std::string OwnerID() const { return ownerID_; }
  std::string PackageID() const { return packageID_; }
  std::string PackageName() const { return packageName_; }
  std::string PackageToken() const;
  void SetPackageToken(std::string token);
  std::string Name() const { return name_; }
  std::string Description() const { return description_; }
  std::vector<std::shared_ptr<progress::Publisher>> ProgressPublishers() const { return progressPublishers_; }

  // Copies, in insertion order.
  std::vector<EmptyDirectory> EmptyDirectories() const;
  // Nothing when an entry with the same path and name exists (its time is kept).
  void AddEmptyDirectory(std::string path, std::string name, base::Time modTime);
  // Removes the first entry that stands for the directory item: its name is the base name of the
  // item's local path, its path the item's package path without the last element, and its time
  // the item's modification time.
  void RemoveEmptyDirectory(const transfer::Item& item);

  errors::ErrorPtr AddItem(const ItemPtr& item);
  errors::ErrorPtr RemoveItem(const ItemPtr& item);
  // Releases the messaging clients of its PubNub publishers.
  errors::ErrorPtr Destroy() override;

 private:
  friend class Storage;

  const transfer::UploadType uploadType_;
  const std::string ownerID_;
  const std::string name_;
  const std::string description_;
  const std::string packageID_;
  const std::string packageName_;
  std::string packageToken_;  // dataLock_
  std::vector<std::shared_ptr<progress::Publisher>> progressPublishers_;
  std::vector<EmptyDirectory> emptyDirs_;  // dataLock_
};

using UploadPtr = std::shared_ptr<Upload>;

// Package-internal constructors (the registry registers what they make).
// Uploads of kind 0 owned by the team and of kind 1 owned by the portal (no teamspace), with the
// upload's name; no empty directories.
UploadPtr newTeamUpload(NewTeamUploadParams params, std::string name);
UploadPtr newPortalUpload(NewPortalUploadParams params, std::string name);

}  // namespace vusk::transfer
