#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/downloader/downloader.h"
#include "net/work/manager.h"
#include "pkg/disk/manager.h"
#include "pkg/logging/logger.h"

namespace vusk::downloader {

// What the disk write mode is read from: the settings' calibration mode and manual modes, the
// disk's status and its calibration.
struct WriteModeSources {
  std::shared_ptr<work::SettingsManager> settings{};
  std::function<disk::DiskStatus(const std::string& diskID)> status{};
  std::function<errors::Result<disk::DiskWriteMode>(const base::Context& ctx, const std::string& diskID,
                                                    const std::string& testFilePath)>
      calibrate{};
};

// The sources over the disk manager itself.
WriteModeSources WriteModeSourcesFrom(const std::shared_ptr<disk::Manager>& disks,
                                      std::shared_ptr<work::SettingsManager> settings);

// The disk's write mode: the stored manual mode (parallel when none), or in automatic mode the
// calibrated one, calibrating first at calibrationFilePath when the disk is due. A failed
// calibration is logged and leaves the disk's previous mode; it never fails.
disk::DiskWriteMode GetWriteMode(const WriteModeSources& sources, logging::Logger& logger,
                                 const base::Context& ctx, const std::string& diskID,
                                 const std::string& calibrationFilePath);

// GetWriteMode as the engine's WriteModeFunc.
WriteModeFunc NewWriteModeFunc(WriteModeSources sources, logging::LoggerPtr logger);

}  // namespace vusk::downloader
