/*
 * Looks up creation times, folder emptiness and disk ids, and hands out locks for changing a
 * folder's entries. The lookups return their value together with a failure, and where a system
 * call fails that is a PathError naming the call. Paths holding a NUL byte are refused before
 * statx or opendir could see them cut short.
 */
#include "pkg/files/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "pkg/blacklist/blacklist.h"
#include "pkg/disk/mounts.h"
#include "pkg/files/file.h"
#include "pkg/files/path.h"

namespace vusk::files {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

base::Result<base::Time> GetFileCreationTime(const std::string& path) {
  if (HasNul(path)) return {base::Time(), NewPathError("statx", path, EINVAL)};
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) {
    return {base::Time(), NewPathError("statx", path, errno)};
  }
  // stx_mask tells which fields the file system really filled in.
  const struct statx_timestamp& ts = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  return {base::Time::Unix(ts.tv_sec, ts.tv_nsec).Local(), nullptr};
}

base::Result<bool> IsDirEmpty(const std::string& dir,
                              const std::function<bool(const std::string&)>& isBlacklisted) {
  if (HasNul(dir)) return {false, NewPathError("open", dir, EINVAL)};
  // The names are copied out, since an entry's storage belongs to the stream, and the folder is
  // closed before the callback runs.
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d) return {false, NewPathError("open", dir, errno)};
    for (;;) {
      // readdir gives null both at the end and on a failure; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      struct dirent* e = readdir(d.get());
      if (e == nullptr) {
        if (errno != 0) return {false, NewPathError("readdirent", dir, errno)};
        break;
      }
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
  for (const std::string& name : names) {
    if (blacklist::IsBlacklisted(name)) continue;
    if (isBlacklisted) {
      std::string path = dir;
      if (!path.empty()) path += '/';
      path += name;
      if (isBlacklisted(CleanPath(path))) continue;
    }
    return {false, nullptr};
  }
  return {true, nullptr};
}

base::Result<std::string> GetDiskIdentifier(const std::string& path) {
  auto [id, err] = disk::PathDiskID(path);
  return {std::move(id), std::move(err)};
}

std::unique_lock<std::mutex> LockFolderEntries(std::string_view folder) {
  // Folders whose hashes agree modulo 64 share a mutex, so a thread must not take a second
  // folder's lock while holding one: it could wait for itself.
  static std::array<std::mutex, 64> locks;
  return std::unique_lock(locks[std::hash<std::string_view>{}(folder) % locks.size()]);
}

}  // namespace vusk::files
