#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "pkg/base/timer.h"
#include "pkg/disk/mounts.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::disk {

// How chunks of one disk are written: the settings' numbers.
using DiskWriteMode = uint32_t;
inline constexpr DiskWriteMode kDiskWriteModeParallel = 0;
inline constexpr DiskWriteMode kDiskWriteModeSerial = 1;

struct DiskStatus {
  std::string Label;  // mount point of the disk's volume; empty while none matched
  DiskWriteMode CalibratedWriteMode = kDiskWriteModeParallel;
  bool RequiresWriteModeCalibration = false;
};

// The agent's settings as the disk manager sees them.
class SettingsManager {
 public:
  virtual ~SettingsManager() = default;
  virtual uint32_t WorkerCount() const = 0;
};

// The write test a calibration runs. The defaults are the agent's; tests make them small.
struct CalibrationSizes {
  int64_t SerialSize = 838'860'800;        // 800 MiB
  int64_t ParallelChunkSize = 52'428'800;  // 50 MiB
  int64_t ParallelWorkers = 16;
  base::Duration TimeLimit = std::chrono::seconds(10);  // per measurement
};

// The parallel rate over the serial rate below which a disk is written serially.
inline constexpr double kSerialWriteRatio = 0.8;
// Serial below the ratio; parallel at or above it and when it is not a number.
DiskWriteMode WriteModeForRatio(double parallelOverSerial);

// How long a listing of the mounts waits for the status of their paths: a dead network mount
// may never answer, and its disk then stays without a label.
inline constexpr base::Duration kMountStatBound = std::chrono::seconds(5);

// Runs the status calls of mount paths on threads of its own, so a caller waits for them only
// as long as it chooses. A call that never returns holds its thread (joined when this ends).
class MountStats;

// Knows the disks by id, labels each with its mount point, and keeps the write mode that
// calibration found. Lock order: mu_, then disksLock_. The mounts are listed with no lock held.
class Manager {
 public:
  // Starts the scan of the mounted file systems on a task of its own.
  Manager(const base::Context& ctx, std::shared_ptr<SettingsManager> settingsManager,
          logging::LoggerPtr logger, std::shared_ptr<const Platform> platform = SystemPlatform(),
          CalibrationSizes sizes = {}, base::Duration statBound = kMountStatBound);
  ~Manager();  // waits for the scan
  // Waits until the start-up scan has ended (for callers that must see its result).
  void WaitForStartupScan() const;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  void CacheDisk(const std::string& diskID);
  std::map<std::string, disk::DiskStatus> DiskStatuses() const;
  disk::DiskStatus DiskStatus(const std::string& diskID);
  void FlagDiskForRecalibration(const std::string& diskID);
  // Flags each listed disk that is known; an empty list flags every known disk.
  void FlagDisksForRecalibration(const std::vector<std::string>& diskIDs);
  // Times serial against parallel writes at testFilePath when the disk is due; on failure
  // returns the disk's current mode with code 0x4005a and leaves it due.
  errors::Result<DiskWriteMode> CalibrateDiskWriteMode(const base::Context& ctx, const std::string& diskID,
                                                       const std::string& testFilePath);

 private:
  // A mount with the id of its mount point ("" when that cannot be read).
  struct ListedMount {
    Mount mount;
    std::string id;
    bool fromNode = false;  // mounted from a device node
  };

  void Scan();
  base::Result<std::vector<ListedMount>> ListPartitions() const;
  // Lists the mounts again when the disk is not known yet and the table changed; takes the
  // locks only to read and keep the result.
  void RefreshMountsFor(const std::string& diskID);
  // Needs mu_ and disksLock_.
  void CacheDiskLocked(const std::string& diskID);

  std::mutex mu_;
  std::map<std::string, disk::DiskStatus> disks_;
  mutable std::shared_mutex disksLock_;
  std::shared_ptr<SettingsManager> settingsManager_;
  logging::LoggerPtr logger_;
  std::shared_ptr<const Platform> platform_;
  // The listing the lookups use, kept until the mount table changes (guarded by mu_).
  std::vector<ListedMount> mounts_;
  std::optional<uint64_t> mountsVersion_;
  const CalibrationSizes sizes_;
  const base::Duration statBound_;
  std::unique_ptr<MountStats> stats_;
  std::shared_future<void> scanned_;
  std::jthread scan_;
};

std::unique_ptr<Manager> NewManager(const base::Context& ctx,
                                    std::shared_ptr<SettingsManager> settingsManager,
                                    logging::LoggerPtr logger);

}  // namespace vusk::disk
