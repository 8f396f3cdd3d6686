/*
 * Runs GetWriteMode through a table of calibration modes, stored modes and disk states, with a
 * fake settings manager and lambdas in place of a real disk. Each row fixes the mode wanted and
 * how often calibration may run. The loop also checks the path handed to calibration and whether a
 * warning was logged.
 */
#include "engine/downloader/write_mode.h"

#include <gtest/gtest.h>

#include "pkg/logging/recording_logger.h"

namespace vusk::downloader {
namespace {

// A disk missing from the map answers nullopt, which is how a row without a manual mode reaches
// the parallel fallback.
class Settings final : public work::SettingsManager {
 public:
  uint32_t DiskWriteCalibrationMode() override { return calibration; }
  std::optional<disk::DiskWriteMode> DiskWriteMode(const std::string& diskID) override {
    auto it = manual.find(diskID);
    return it == manual.end() ? std::nullopt : std::optional(it->second);
  }
  uint32_t calibration = work::kDiskWriteCalibrationManual;
  std::map<std::string, disk::DiskWriteMode> manual;
};

TEST(GetWriteMode, ManualAutomaticAndUnknownCalibrationModes) {
  struct Case {
    uint32_t calibration;
    std::optional<disk::DiskWriteMode> manual;
    disk::DiskStatus status;
    bool calibrationFails;
    disk::DiskWriteMode want;
    int calibrations;
  };
  // The stored mode is serial while a successful calibration below answers parallel, so the
  // returned mode shows which of the two was used.
  const disk::DiskStatus due{
      .Label = "/", .CalibratedWriteMode = disk::kDiskWriteModeSerial, .RequiresWriteModeCalibration = true};
  const disk::DiskStatus calibrated{.Label = "/", .CalibratedWriteMode = disk::kDiskWriteModeSerial};
  // The last row sets a serial manual mode and a disk that is due, yet wants parallel and no
  // calibrations: an unknown mode must consult neither.
  for (const auto& c : std::vector<Case>{
           {work::kDiskWriteCalibrationManual, std::nullopt, {}, false, disk::kDiskWriteModeParallel, 0},
           {work::kDiskWriteCalibrationManual,
            disk::kDiskWriteModeSerial,
            {},
            false,
            disk::kDiskWriteModeSerial,
            0},
           {work::kDiskWriteCalibrationAutomatic, std::nullopt, calibrated, false, disk::kDiskWriteModeSerial,
            0},
           {work::kDiskWriteCalibrationAutomatic, std::nullopt, due, false, disk::kDiskWriteModeParallel, 1},
           // A failed calibration keeps the disk's previous mode, which it answers.
           {work::kDiskWriteCalibrationAutomatic, std::nullopt, due, true, disk::kDiskWriteModeSerial, 1},
           {7, disk::kDiskWriteModeSerial, due, false, disk::kDiskWriteModeParallel, 0},
       }) {
    auto settings = std::make_shared<Settings>();
    settings->calibration = c.calibration;
    if (c.manual) settings->manual["disk"] = *c.manual;
    int calibrations = 0;
    std::string testFile;
    // The lambdas capture the row and the counters by reference, which holds because the sources
    // end with the same iteration.
    WriteModeSources sources{
        .settings = settings,
        .status = [&](const std::string&) { return c.status; },
        .calibrate = [&](const base::Context&, const std::string&,
                         const std::string& path) -> errors::Result<disk::DiskWriteMode> {
          ++calibrations;
          testFile = path;
          if (c.calibrationFails) {
            // Mode and error are returned together, since GetWriteMode passes the mode on after
            // logging the error.
            return errors::Result<disk::DiskWriteMode>{disk::kDiskWriteModeSerial,
                                                       errors::New("slow", 0x4005a)};
          }
          return disk::kDiskWriteModeParallel;
        }};
    logging::RecordingLogger logger;
    EXPECT_EQ(GetWriteMode(sources, logger, base::Background(), "disk", "/dst/vusk_disk_calibration_file"),
              c.want)
        << c.calibration;
    EXPECT_EQ(calibrations, c.calibrations);
    if (calibrations > 0) {
      EXPECT_EQ(testFile, "/dst/vusk_disk_calibration_file");
    }
    // Compared with the flag rather than just expected, so a row that does not fail also proves
    // that this warning is absent. The second "disk" in the text is the disk's ID.
    EXPECT_EQ(logger.Contains(logging::Level::kWarning, "failed to calibrate disk disk: slow"),
              c.calibrationFails);
  }
}

}  // namespace
}  // namespace vusk::downloader
