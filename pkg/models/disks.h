#pragma once

// Disk records: write modes per disk, the disk speed test and the job counts per disk. Write modes
// are 0 parallel and 1 serial; the calibration mode is 0 manual and 1 automatic.

#include "pkg/models/common.h"

namespace vusk::models {

struct DiskWriteModeStatus {
  std::string DiskLabel;
  bool RequiresAutomaticWriteModeCalibration = false;
  uint32_t WriteModeAutomatic = 0;
  uint32_t WriteModeManual = 0;
  VUSK_JSON_RECORD(DiskWriteModeStatus)
};

// Modes by disk id; a null entry fails as missing.
struct DiskWriteModes : std::map<std::string, std::optional<DiskWriteModeStatus>> {
  using map::map;
  VUSK_JSON_CONTAINER(DiskWriteModes)
};

struct DiskWriteModesStatus {
  std::optional<uint32_t> CalibrationMode;  // unset in a request: unchanged
  models::DiskWriteModes DiskWriteModes;
  VUSK_JSON_RECORD(DiskWriteModesStatus)
};

struct DiskReadWriteTestRequest {
  std::string Path;          // required
  uint32_t WorkerCount = 0;  // required
  VUSK_JSON_RECORD(DiskReadWriteTestRequest)
};

struct DiskReadWriteTestResponse {
  int64_t ChunkSize = 0;
  double ParallelReadSpeedBps = 0;
  double ParallelWriteSpeedBps = 0;
  std::string Path;
  double SerialReadSpeedBps = 0;
  double SerialWriteSpeedBps = 0;
  uint32_t WorkerCount = 0;
  VUSK_JSON_RECORD(DiskReadWriteTestResponse)
};

// Running jobs by disk label (or id), the empty key for jobs tied to no disk: any JSON value.
using DiskJobCountStatus = jsonmodel::Any;

}  // namespace vusk::models
