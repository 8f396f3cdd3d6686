/*
 * Chooses how a disk is written, in parallel or serially, from the settings' calibration mode and
 * the disk's own state. WriteModeSourcesFrom binds a disk manager into callables, NewWriteModeFunc
 * wraps them with a logger, and a call of the result runs GetWriteMode, which asks the disk only
 * in automatic mode.
 */
#include "engine/downloader/write_mode.h"

namespace vusk::downloader {

WriteModeSources WriteModeSourcesFrom(const std::shared_ptr<disk::Manager>& disks,
                                      std::shared_ptr<work::SettingsManager> settings) {
  // Both lambdas hold their own shared_ptr, so the manager lives as long as the sources do.
  return WriteModeSources{
      .settings = std::move(settings),
      .status = [disks](const std::string& diskID) { return disks->DiskStatus(diskID); },
      .calibrate = [disks](
                       const base::Context& ctx, const std::string& diskID,
                       const std::string& path) { return disks->CalibrateDiskWriteMode(ctx, diskID, path); },
  };
}

disk::DiskWriteMode GetWriteMode(const WriteModeSources& sources, logging::Logger& logger,
                                 const base::Context& ctx, const std::string& diskID,
                                 const std::string& calibrationFilePath) {
  switch (sources.settings->DiskWriteCalibrationMode()) {
    case work::kDiskWriteCalibrationManual:
      return sources.settings->DiskWriteMode(diskID).value_or(disk::kDiskWriteModeParallel);
    case work::kDiskWriteCalibrationAutomatic: {
      const disk::DiskStatus status = sources.status(diskID);
      if (!status.RequiresWriteModeCalibration) return status.CalibratedWriteMode;
      // The result carries a mode beside its error, and that mode is returned even on failure, so
      // calibrate must fill it in both cases.
      auto [mode, err] = sources.calibrate(ctx, diskID, calibrationFilePath);
      if (err) logger.Warningf("failed to calibrate disk {}: {}", diskID, err);
      return mode;
    }
    // An unknown value, say 7, gives parallel without reading the manual mode or the disk.
    default:
      return disk::kDiskWriteModeParallel;
  }
}

WriteModeFunc NewWriteModeFunc(WriteModeSources sources, logging::LoggerPtr logger) {
  return [sources = std::move(sources), logger = std::move(logger)](
             const base::Context& ctx, const std::string& diskID,
             const std::string& path) -> errors::Result<disk::DiskWriteMode> {
    return GetWriteMode(sources, *logger, ctx, diskID, path);
  };
}

}  // namespace vusk::downloader
