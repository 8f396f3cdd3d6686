#pragma once

#include <sys/types.h>

#include <string>

#include "pkg/base/failure.h"

namespace vusk::base {

// Creates dir and its missing parents with the given permission bits (the process's mask
// applies); "" and existing folders succeed, an existing non-folder fails with "mkdir <path>:
// Not a directory". Iterative, so a path of any depth is only as costly as its length.
[[nodiscard]] FailurePtr MakeDirs(const std::string& dir, mode_t mode);

}  // namespace vusk::base
