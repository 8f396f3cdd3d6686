#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"

namespace vusk::app {

// The home folder of the account the process runs as, from the system's account record.
std::pair<std::string, base::FailurePtr> CurrentUserHome();

// Creates dir and its missing parents, owner-only (0700): the folder holds the state
// database with its session tokens. Existing folders are left as they are.
[[nodiscard]] base::FailurePtr MakeConfigDir(const std::string& dir);

}  // namespace vusk::app
