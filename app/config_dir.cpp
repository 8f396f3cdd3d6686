#include "app/config_dir.h"

#include <fmt/core.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pkg/base/dirs.h"
#include "pkg/base/text.h"

namespace vusk::app {

base::Result<std::string> CurrentUserHome() {
  const uid_t uid = ::getuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0)
      return {"", base::NewFailure(fmt::format("user: lookup userid {}: {}", uid, base::ErrnoText(rc)))};
    if (!found) return {"", base::NewFailure(fmt::format("user: unknown userid {}", uid))};
    return {pw.pw_dir ? pw.pw_dir : "", nullptr};
  }
}

base::Result<std::string> DefaultConfigDir(const char* home_env) {
  std::string home = home_env != nullptr && home_env[0] == '/' ? std::string(home_env) : std::string();
  if (home.empty()) {
    auto [account_home, err] = CurrentUserHome();
    if (err) return {"", err};
    home = std::move(account_home);
  }
  return {home + (home.ends_with('/') ? "" : "/") + ".vusksrv", nullptr};
}

base::FailurePtr MakeConfigDir(const std::string& dir) { return base::MakeDirs(dir, 0700); }

}  // namespace vusk::app
