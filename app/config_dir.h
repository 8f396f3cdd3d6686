#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::app {

// The home folder of the account the process runs as, from the system's account record.
base::Result<std::string> CurrentUserHome();

// The configuration folder when -config-dir is not given: ".vusksrv" in the home folder, which
// is $HOME (home_env) when that is an absolute path, else the account record's.
base::Result<std::string> DefaultConfigDir(const char* home_env);

// Creates dir and its missing parents, owner-only (0700): the folder holds the state
// database with its session tokens. Existing folders are left as they are.
[[nodiscard]] base::FailurePtr MakeConfigDir(const std::string& dir);

}  // namespace vusk::app
