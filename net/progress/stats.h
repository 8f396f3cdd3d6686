#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/failure.h"

namespace vusk::progress {

// The progress message of an upload.
struct ProgressStats {
  int64_t Completed = 0;  // "completed": bytes done, saved and in flight
  int64_t Total = 0;      // "total": bytes of the whole upload
  float ETA = 0;          // "eta": seconds left
  float Speed = 0;        // "speed_bps": bits per second
};

// {"completed":…,"total":…,"eta":…,"speed_bps":…}: keys in that order, floats in their
// shortest single-precision text (exponent form below 1e-6 and from 1e21 on). A value that is
// not a finite number cannot be written and fails.
base::FailurePtr MarshalJSON(const ProgressStats& stats, std::string& out);

}  // namespace vusk::progress
