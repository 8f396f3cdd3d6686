#include "config_dir.h"

#include <fmt/core.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vusk {

std::pair<std::string, base::FailurePtr> CurrentUserHome() {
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
      return {"", base::NewFailure(fmt::format("user: lookup userid {}: {}", uid, std::strerror(rc)))};
    if (!found) return {"", base::NewFailure(fmt::format("user: unknown userid {}", uid))};
    return {pw.pw_dir ? pw.pw_dir : "", nullptr};
  }
}

base::FailurePtr MakeConfigDir(const std::string& dir) {
  if (dir.empty()) return nullptr;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return base::NewFailure(fmt::format("mkdir {}: {}", dir, std::strerror(ENOTDIR)));
  }
  if (size_t slash = dir.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (auto err = MakeConfigDir(dir.substr(0, slash))) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::NewFailure(fmt::format("mkdir {}: {}", dir, std::strerror(errno)));
  }
  return nullptr;
}

}  // namespace vusk
