#pragma once

// Settings records: rate limits (global and per network interface, with a weekly schedule), the
// multi-interface switches and status, the FIFO mode and the worker count. Rates are in bits per
// second, held as 32-bit floats.

#include "pkg/models/common.h"

namespace vusk::models {

// One weekday's window; the times are "HH:MM" texts, checked by the settings layer, not here.
struct RateLimitScheduleDay {
  bool Enabled = false;
  std::string End;
  std::string Start;
  VUSK_JSON_RECORD(RateLimitScheduleDay)
};

struct RateLimitSchedule {
  std::optional<RateLimitScheduleDay> Fri;
  std::optional<RateLimitScheduleDay> Mon;
  std::optional<RateLimitScheduleDay> Sat;
  std::optional<RateLimitScheduleDay> Sun;
  std::optional<RateLimitScheduleDay> Thu;
  std::optional<RateLimitScheduleDay> Tue;
  std::optional<RateLimitScheduleDay> Wed;
  VUSK_JSON_RECORD(RateLimitSchedule)
};

struct RateLimitRequest {
  bool Enabled = false;
  float RateLimitBps = 0;
  std::optional<RateLimitSchedule> Schedule;
  bool ScheduleEnabled = false;
  VUSK_JSON_RECORD(RateLimitRequest)
};

struct RateLimitResp {
  bool Enabled = false;
  bool RateLimitActive = false;
  float RateLimitBps = 0;
  std::optional<RateLimitSchedule> Schedule;
  bool ScheduleEnabled = false;
  VUSK_JSON_RECORD(RateLimitResp)
};

// Limits by network interface id, the empty id standing for the global limit; an all-zero entry
// fails as missing.
struct RateLimitsRequest : std::map<std::string, RateLimitRequest> {
  using map::map;
  VUSK_JSON_CONTAINER(RateLimitsRequest)
};

struct RateLimitsResp : std::map<std::string, RateLimitResp> {
  using map::map;
  VUSK_JSON_CONTAINER(RateLimitsResp)
};

struct EnabledStatus {
  bool Enabled = false;
  VUSK_JSON_RECORD(EnabledStatus)
};

struct InterfaceStatus {
  int64_t ActiveDownloadingChunks = 0;
  int64_t ActiveUploadingChunks = 0;
  bool Available = false;
  float DownloadRate = 0;
  int64_t DownloadWeight = 0;
  bool Enabled = false;
  std::string ID;  // the hardware address text
  std::string IP;
  std::string Name;
  float UploadRate = 0;
  int64_t UploadWeight = 0;
  VUSK_JSON_RECORD(InterfaceStatus)
};

struct MulipathStatus {
  bool Enabled = false;
  RecordList<InterfaceStatus> Interfaces;
  VUSK_JSON_RECORD(MulipathStatus)
};

struct FifoModeStatus {
  int64_t ActiveDownloadCount = 0;
  int64_t ActiveUploadCount = 0;
  bool Enabled = false;
  VUSK_JSON_RECORD(FifoModeStatus)
};

struct WorkerCountResp {
  uint32_t Count = 0;
  VUSK_JSON_RECORD(WorkerCountResp)
};

}  // namespace vusk::models
