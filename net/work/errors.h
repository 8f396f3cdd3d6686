#pragma once

#include "pkg/errors/error.h"

namespace vusk::work {

// A job's result channel closed without a result. Compared by identity.
inline const errors::ErrorPtr ErrJobCancelled = errors::New("job cancelled", errors::kCodeJobCancelled);

}  // namespace vusk::work
