#pragma once

// The settings' operations: the stored settings and every component each one reaches (rate
// limits and their schedule loops, worker count, interface use, FIFO mode, disk write modes).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/models/settings.h"
#include "pkg/settings/settings.h"
#include "service/components.h"
#include "service/ports.h"
#include "service/rate_limit_loop.h"

namespace vusk::disk {
struct DiskStatus;
}

namespace vusk::service {

class SettingsFacade : private SettingsComponents {
 public:
  // downloads: the runs a disk's new write mode pauses and starts again.
  SettingsFacade(const SettingsComponents& components, TransferRuns& downloads);
  SettingsFacade(const SettingsFacade&) = delete;
  SettingsFacade& operator=(const SettingsFacade&) = delete;

  // The agent's context, in which calls made without a request run.
  const base::Context& Context() const { return ctx_; }
  const logging::LoggerPtr& Logger() const { return logger_; }
  const std::shared_ptr<settings::Settings>& SettingsManager() const { return settingsManager_; }

  // ---- Settings and rate-limit schedules (settings.cpp) ---------------------------------------
  // Copies of the maps holding the shared limits; the empty id is the global limit.
  settings::RateLimitMap DownloadRateLimits();
  settings::RateLimitMap UploadRateLimits();
  std::pair<settings::RateLimitPtr, bool> DownloadRateLimit(const std::string& ifaceID);
  std::pair<settings::RateLimitPtr, bool> UploadRateLimit(const std::string& ifaceID);
  // Stores the limits as given; they take effect at the schedule loop's next pass.
  errors::ErrorPtr SetDownloadRateLimits(const settings::RateLimitMap& limits);
  errors::ErrorPtr SetUploadRateLimits(const settings::RateLimitMap& limits);
  // Merges the given days into the stored schedule, checks all seven, stores the limit and wakes
  // the direction's schedule loop.
  errors::ErrorPtr SetDownloadRateLimit(const std::string& ifaceID, double bitsPerSec, bool enabled,
                                        bool scheduleEnabled, const settings::RateLimitSchedule& schedule);
  errors::ErrorPtr SetUploadRateLimit(const std::string& ifaceID, double bitsPerSec, bool enabled,
                                      bool scheduleEnabled, const settings::RateLimitSchedule& schedule);
  // The limit's rate when it is active, else none, on the direction's connection factory.
  void UpdateDownloadFactoryRateLimit(const std::string& ifaceID, const settings::RateLimitPtr& limit);
  void UpdateUploadFactoryRateLimit(const std::string& ifaceID, const settings::RateLimitPtr& limit);
  // The schedule loops; each returns when ctx ends.
  void DownloadRateLimitLoop(const base::Context& ctx);
  void UploadRateLimitLoop(const base::Context& ctx);
  // One pass of both schedules now, so the stored limits hold before any transfer starts; the
  // loops take over when they start.
  void ApplyRateLimits();
  uint32_t GetWorkerCount();
  errors::ErrorPtr SetWorkerCount(uint32_t x);
  bool MulticonnectEnabled();
  errors::ErrorPtr SetMulticonnectEnabled(bool enabled);
  // Work on an interface switched off is cancelled.
  errors::ErrorPtr SetMulticonnectEnabledIfaces(const std::map<std::string, bool>& enabledIfaces);
  std::map<std::string, models::InterfaceStatus> MulticonnectStatus();
  settings::FIFOStatus FIFOModeStatus();
  errors::ErrorPtr SetFIFOModeStatus(bool enabled, uint64_t activeDownloadCount, uint64_t activeUploadCount);
  // Each disk's label and its calibrated write mode.
  std::map<std::string, disk::DiskStatus> DiskStatuses();
  void FlagDisksForAutomaticRecalibration(const std::vector<std::string>& diskIDs);
  std::map<std::string, int64_t> DiskJobCounts();
  settings::DiskWriteCalibrationMode DiskWriteCalibrationMode();
  void SetDiskWriteCalibrationMode(settings::DiskWriteCalibrationMode mode);
  std::map<std::string, settings::DiskWriteMode> ManualDiskWriteModes();
  std::pair<settings::DiskWriteMode, bool> ManualDiskWriteMode(const std::string& diskID);
  // Stores the mode, then pauses the disk's running downloads and starts them again once they
  // stopped (waiting at most ten seconds).
  errors::ErrorPtr SetManualDiskWriteMode(const std::string& diskID, settings::DiskWriteMode writeMode);

 private:
  // What each direction's schedule pass reads and drives (settings.cpp).
  RateLimitLoopParams downloadRateLimitParams();
  RateLimitLoopParams uploadRateLimitParams();

  TransferRuns& downloads_;
};

}  // namespace vusk::service
