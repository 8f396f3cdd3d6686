#include "pkg/base/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pkg/base/text.h"

namespace vusk::base {

namespace {

FailurePtr MkdirFailure(const std::string& path, int err) {
  return NewFailure("mkdir " + path + ": " + base::ErrnoText(err));
}

}  // namespace

FailurePtr MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return nullptr;
  // One buffer; each prefix is read by ending it in place, so no prefix is copied.
  std::string path = dir;
  std::vector<size_t> missing;  // ends of the prefixes to create, deepest first
  for (size_t end = path.size();;) {
    const char saved = path[end];
    path[end] = '\0';
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    path[end] = saved;
    if (exists) {
      if (S_ISDIR(st.st_mode)) break;
      return MkdirFailure(path.substr(0, end), ENOTDIR);
    }
    missing.push_back(end);
    const size_t slash = path.find_last_of('/', end - 1);
    if (slash == std::string::npos || slash == 0) break;
    end = slash;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const size_t end = *it;
    const char saved = path[end];
    path[end] = '\0';
    const int rc = ::mkdir(path.c_str(), mode);
    const int err = errno;
    path[end] = saved;
    if (rc != 0 && err != EEXIST) return MkdirFailure(path.substr(0, end), err);
  }
  return nullptr;
}

}  // namespace vusk::base
