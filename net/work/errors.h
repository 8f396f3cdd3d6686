#pragma once

#include "pkg/errors/error.h"

namespace vusk::work {

// A job's result channel closed without a result. Compared by identity.
// NOLINTNEXTLINE(cert-err58-cpp): one small allocation at start-up; failing it ends the agent anyway
inline const errors::ErrorPtr ErrJobCancelled = errors::New("job cancelled", errors::kCodeJobCancelled);

}  // namespace vusk::work
