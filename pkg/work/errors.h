#pragma once

#include "pkg/errors/error.h"

namespace vusk::work {

// "job cancelled" (0x4003a): a job's result channel closed without a result. Compared by identity.
const errors::ErrorPtr& ErrJobCancelled();

// "network interface was disabled" (0x40057): the result error of a job cancelled because its
// network interface was switched off. Compared by identity.
const errors::ErrorPtr& ErrIfaceDisabled();

}  // namespace vusk::work
