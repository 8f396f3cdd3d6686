#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/settings/rate_limit.h"

namespace vusk::storage {
class Manager;
}
namespace vusk::logging {
class Logger;
}

namespace vusk::settings {

// 0 parallel, 1 serial: the work scheduler lets one job at a time run on a serial disk.
using DiskWriteMode = uint32_t;
inline constexpr DiskWriteMode kDiskWriteModeParallel = 0;
inline constexpr DiskWriteMode kDiskWriteModeSerial = 1;
// 0 manual (a disk's stored mode decides, parallel without one), 1 automatic (calibration decides).
using DiskWriteCalibrationMode = uint32_t;
inline constexpr DiskWriteCalibrationMode kDiskWriteCalibrationManual = 0;
inline constexpr DiskWriteCalibrationMode kDiskWriteCalibrationAutomatic = 1;

using RateLimitMap = std::map<std::string, RateLimitPtr>;

// The Direction column of RateLimits.
enum class Direction : int { kUpload = 0, kDownload = 1 };

inline constexpr int kSettingsVersion = 7;

// The settings tables (Settings, RateLimits, DiskWriteModes, SettingsVersion). Writes are queued
// jobs of the database job queue; reads run in the caller's thread.
class Storage {
 public:
  // Creates or migrates the tables to version 7 in one transaction.
  static errors::Result<std::shared_ptr<Storage>> NewStorage(storage::Manager* storageManager,
                                                             std::shared_ptr<logging::Logger> logger);

  Storage(storage::Manager* storageManager, std::shared_ptr<logging::Logger> logger)
      : storageManager_(storageManager), logger_(std::move(logger)) {}

  errors::Result<RateLimitMap> LoadDownloadRateLimits() const { return LoadRateLimits(Direction::kDownload); }
  errors::Result<RateLimitMap> LoadUploadRateLimits() const { return LoadRateLimits(Direction::kUpload); }
  errors::ErrorPtr SaveDownloadRateLimits(const RateLimitMap& rateLimits) const {
    return SaveRateLimits(Direction::kDownload, rateLimits);
  }
  errors::ErrorPtr SaveUploadRateLimits(const RateLimitMap& rateLimits) const {
    return SaveRateLimits(Direction::kUpload, rateLimits);
  }
  errors::ErrorPtr SaveDownloadRateLimit(const std::string& ifaceID, const RateLimitPtr& rateLimit) const {
    return SaveRateLimits(Direction::kDownload, {{ifaceID, rateLimit}});
  }
  errors::ErrorPtr SaveUploadRateLimit(const std::string& ifaceID, const RateLimitPtr& rateLimit) const {
    return SaveRateLimits(Direction::kUpload, {{ifaceID, rateLimit}});
  }
  errors::Result<RateLimitMap> LoadRateLimits(Direction direction) const;
  // One job, one row per entry; the first failure ends it and nothing is written.
  errors::ErrorPtr SaveRateLimits(Direction direction, const RateLimitMap& rateLimits) const;

  errors::ErrorPtr SaveMulticonnectEnabled(bool multiconnectEnabled) const;
  errors::Result<bool> LoadMulticonnectEnabled() const;
  errors::ErrorPtr SaveMulticonnectEnabledIfaces(const std::map<std::string, bool>& enabledIfaces) const;
  errors::Result<std::map<std::string, bool>> LoadMulticonnectEnabledIfaces() const;

  errors::ErrorPtr SaveDiskWriteCalibrationMode(DiskWriteCalibrationMode mode) const;
  // 1 is automatic; every other stored number reads as manual.
  errors::Result<DiskWriteCalibrationMode> LoadDiskWriteCalibrationMode() const;
  errors::ErrorPtr SaveDiskWriteMode(const std::string& diskID, DiskWriteMode mode) const;
  errors::Result<std::map<std::string, DiskWriteMode>> LoadDiskWriteModes() const;

  errors::ErrorPtr SaveFIFOModeEnabled(bool fifoModeEnabled) const;
  errors::Result<bool> LoadFIFOModeEnabled() const;
  errors::ErrorPtr SaveFIFOModeActiveDownloadCount(uint64_t count) const;
  errors::Result<uint64_t> LoadFIFOModeActiveDownloadCount() const;
  errors::ErrorPtr SaveFIFOModeActiveUploadCount(uint64_t count) const;
  errors::Result<uint64_t> LoadFIFOModeActiveUploadCount() const;

  errors::ErrorPtr SaveWorkerCount(uint32_t x) const;
  errors::Result<uint32_t> LoadWorkerCount() const;

 private:
  storage::Manager* storageManager_;
  std::shared_ptr<logging::Logger> logger_;
};

}  // namespace vusk::settings
