#pragma once

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "client/core/vusk/vusk_client.h"
#include "engine/downloader/blueprints.h"
#include "engine/downloader/progress_manager.h"
#include "net/transport/client.h"
#include "net/work/manager.h"
#include "pkg/base/time_source.h"
#include "pkg/logging/logger.h"

namespace vusk::downloader {

struct BlueprintManagerParams {
  base::Context ctx{};  // its end cancels every request of the manager
  logging::LoggerPtr logger{};
  std::shared_ptr<work::Manager> apiRequestManager{};
  std::shared_ptr<ProgressManager> progressManager{};
  client::VuskPtr vuskClient{};
  transport::ClientPtr apiHTTPClient{};
  size_t pageLimit = 100;
  base::TimeSourcePtr clock{};  // what a token's expiry is read against; null: the machine's
};

// A package token is renewed before a request when it expires sooner than this.
inline constexpr base::Duration kPackageTokenMargin = std::chrono::seconds(60);

// Caches each running download's storage and manifest addresses: pending files are fetched in
// batches of pageLimit, a file missing from the cache is fetched alone. The package token is
// renewed through the share link when it is about to expire.
class DefaultDownloadBlueprintManager final : public DownloadBlueprintManager {
 public:
  explicit DefaultDownloadBlueprintManager(BlueprintManagerParams p) : p_(std::move(p)) {
    if (!p_.clock) p_.clock = base::SystemTimeSource();
  }

  errors::ErrorPtr AddDownload(const transfer::DownloadPtr& download) override;
  errors::ErrorPtr AddItem(const transfer::DownloadPtr& download, const transfer::ItemPtr& item) override;
  errors::ErrorPtr FetchPendingFiles(const base::Context& ctx,
                                     const transfer::DownloadPtr& download) override;
  errors::Result<std::string> GetStorageURL(const base::Context& ctx, const transfer::DownloadPtr& download,
                                            const std::string& fileID) override;
  errors::Result<std::string> GetManifestURL(const base::Context& ctx, const transfer::DownloadPtr& download,
                                             const std::string& fileID) override;
  void RefreshItem(const transfer::DownloadPtr& download, const std::string& fileID) override;
  void RemoveItem(const transfer::DownloadPtr& download, const std::string& fileID) override;
  void RemoveDownload(const transfer::DownloadPtr& download) override;

  // The download's package token, renewed through its share link when it expires within
  // kPackageTokenMargin.
  errors::Result<std::string> getPackageToken(const base::Context& ctx,
                                              const transfer::DownloadPtr& download);

 private:
  struct Blueprint {
    std::string storageURL;
    std::string manifestURL;
  };
  struct Cache {
    std::shared_mutex mu;
    std::set<std::string> pending;
    std::map<std::string, Blueprint> blueprints;
    int refCount = 0;
  };

  std::shared_ptr<Cache> cache(const std::string& downloadID);
  // Runs call as a job of the API work manager with a context that the manager's end cancels.
  template <class T>
  errors::Result<T> runJob(const base::Context& ctx, const transfer::DownloadPtr& download,
                           std::function<errors::Result<T>(const base::Context&)> call);
  // The cached address, else the one requested alone and then cached.
  errors::Result<std::string> cachedOrRequested(const base::Context& ctx,
                                                const transfer::DownloadPtr& download,
                                                const std::string& fileID, bool manifest);
  errors::Result<std::string> requestURL(const base::Context& ctx, const transfer::DownloadPtr& download,
                                         const std::string& fileID, bool manifest);

  BlueprintManagerParams p_;
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Cache>> caches_;
};

}  // namespace vusk::downloader
