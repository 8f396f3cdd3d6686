#pragma once

#include <string>

#include "engine/transfer/download.h"
#include "engine/transfer/item.h"
#include "pkg/base/context.h"
#include "pkg/errors/error.h"

namespace vusk::downloader {

// Where the engine gets a file's storage and manifest addresses. The addresses are presigned
// and expire; a cached one is kept while the file downloads.
class DownloadBlueprintManager {
 public:
  virtual ~DownloadBlueprintManager() = default;
  virtual errors::ErrorPtr AddDownload(const transfer::DownloadPtr& download) = 0;
  // downloadNotFound when the download has no cache.
  virtual errors::ErrorPtr AddItem(const transfer::DownloadPtr& download, const transfer::ItemPtr& item) = 0;
  virtual errors::ErrorPtr FetchPendingFiles(const base::Context& ctx,
                                             const transfer::DownloadPtr& download) = 0;
  virtual errors::Result<std::string> GetStorageURL(const base::Context& ctx,
                                                    const transfer::DownloadPtr& download,
                                                    const std::string& fileID) = 0;
  virtual errors::Result<std::string> GetManifestURL(const base::Context& ctx,
                                                     const transfer::DownloadPtr& download,
                                                     const std::string& fileID) = 0;
  // Drops the file's cached addresses, so that the next request asks the backend again (after
  // storage refused an expired address).
  virtual void RefreshItem(const transfer::DownloadPtr& download, const std::string& fileID) = 0;
  virtual void RemoveItem(const transfer::DownloadPtr& download, const std::string& fileID) = 0;
  virtual void RemoveDownload(const transfer::DownloadPtr& download) = 0;
};

}  // namespace vusk::downloader
