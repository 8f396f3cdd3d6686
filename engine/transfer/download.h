#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/transfer/transfer.h"
#include "pkg/base/time_source.h"

namespace vusk::transfer {

enum class DownloadType : uint8_t {
  kUserDownload = 0,        // started through the local API
  kAutomationDownload = 1,  // started by an automation
};

// The values a download is made with.
struct DownloadParams {
  std::string id{};
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::string name{};  // the package's folder name
  std::string description{};
  std::string dstFolder{};
  std::string linkID{};
  std::string linkSecret{};
  std::optional<std::string> linkPassword{};
  bool createPackageFolder = false;
  transfer::DownloadType downloadType = DownloadType::kUserDownload;
  std::string source{};
  std::string sourceID{};
  std::string teamspaceID{};
  int32_t priority = 0;
  int64_t chunkSize = 0;
  std::optional<PropertyMap> properties{};
  base::TimeSourcePtr clock = base::SystemTimeSource();  // dates the start
};

// A new download as the registry's NewDownload takes it: the registry names it and, with
// createPackageFolder, makes its folder below destFolder.
struct NewDownloadParams {
  std::string downloadID{};
  std::string packageID{};
  std::string packageName{};
  std::string packageToken{};
  std::string description{};
  std::string destFolder{};
  std::string linkID{};
  std::string linkSecret{};
  std::optional<std::string> linkPassword{};
  bool createPackageFolder = false;
  transfer::DownloadType downloadType = DownloadType::kUserDownload;
  std::string source{};
  std::string sourceID{};
  std::string teamspaceID{};
  int32_t priority = 0;
  int64_t chunkSize = 0;
  std::optional<PropertyMap> properties{};
};

// A package fetched into a local folder. Items are indexed by package path.
class Download final : public TransferRecord {
 public:
  explicit Download(DownloadParams params);

  transfer::DownloadType DownloadType() const { return downloadType_; }
  bool CreatePackageFolder() const { return createPackageFolder_; }
  std::string PackageID() const { return packageID_; }
  std::string PackageName() const { return packageName_; }
  std::string PackageToken() const;
  void SetPackageToken(std::string packageToken);
  // The package's folder name.
  std::string Name() const { return name_; }
  std::string Description() const { return description_; }
  // Where the package's entries are written (the package's own folder with CreatePackageFolder).
  std::string DstFolder() const { return dstFolder_; }
  std::string LinkID() const;
  void SetLinkID(std::string linkID);
  std::string LinkSecret() const { return linkSecret_; }
  std::optional<std::string> LinkPassword() const { return linkPassword_; }

  // The disk of the folder one of the items is written to (one further up with a package
  // folder); empty without items. Read anew on every call.
  errors::Result<std::string> DiskID() const;
  // The same for a download whose item has that local path.
  static errors::Result<std::string> DiskIDOfItem(const std::string& itemPath, bool createPackageFolder);

  errors::ErrorPtr AddItem(const ItemPtr& item);
  errors::ErrorPtr RemoveItem(const ItemPtr& item);
  errors::ErrorPtr Destroy() override { return nullptr; }

 private:
  friend class Storage;

  const transfer::DownloadType downloadType_;
  const bool createPackageFolder_;
  const std::string name_;
  const std::string description_;
  const std::string dstFolder_;
  const std::string packageID_;
  const std::string packageName_;
  std::string packageToken_;  // dataLock_
  std::string linkID_;        // dataLock_
  const std::string linkSecret_;
  const std::optional<std::string> linkPassword_;
};

using DownloadPtr = std::shared_ptr<Download>;

// Package-internal constructor (the registry registers what it makes).
DownloadPtr newDownload(DownloadParams params);

}  // namespace vusk::transfer
