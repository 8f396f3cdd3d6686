#include "pkg/files/beneath.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "pkg/files/path.h"

namespace vusk::files {

namespace {

// Cleared once the kernel says it has no openat2: every later lookup walks.
std::atomic<bool> kernelLookup{true};

int Openat2(int dirfd, const std::string& rel, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  // The kernel refuses a mode without a creation (O_TMPFILE holds O_DIRECTORY's bit).
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

int OpenatRetry(int dirfd, const char* name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The errno of a failed open of part below at: a link where a folder was wanted reads as a
// link (ELOOP), as the kernel's own lookup says, not as "not a directory".
int OpenErrno(int at, const std::string& part, int err) {
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return ELOOP;
  return err;
}

// One element at a time: every folder with O_NOFOLLOW | O_DIRECTORY, the last element with
// O_NOFOLLOW. ".." is refused as the kernel's lookup refuses a way out.
int Walk(int dirfd, std::string_view rel, int flags, mode_t mode) {
  if (!rel.empty() && rel.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  std::vector<std::string> parts;
  for (size_t start = 0; start <= rel.size();) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string part(rel.substr(start, slash - start));
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (parts.empty()) return OpenatRetry(dirfd, ".", flags & ~(O_CREAT | O_EXCL), 0);
  File held;  // the folder reached so far, once below dirfd
  int at = dirfd;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int fd = last ? OpenatRetry(at, parts[i].c_str(), flags | O_NOFOLLOW, mode)
                        : OpenatRetry(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0) {
      errno = OpenErrno(at, parts[i], errno);
      return -1;
    }
    if (last) return fd;
    held = File(fd, parts[i]);
    at = fd;
  }
  return -1;  // not reached
}

}  // namespace

base::Result<File> OpenBeneath(int dirfd, std::string_view rel, int flags, mode_t mode,
                               const std::string& name, Lookup how) {
  if (rel.find('\0') != std::string_view::npos) return {File(), NewPathError("open", name, EINVAL)};
  int fd = -1;
  if (how != Lookup::kWalk && kernelLookup.load(std::memory_order_relaxed)) {
    fd = Openat2(dirfd, std::string(rel.empty() ? "." : rel),
                 rel.empty() ? flags & ~(O_CREAT | O_EXCL) : flags, mode);
    // A kernel without openat2, or a sandbox that refuses it (EPERM): walk from now on. A real
    // EPERM fails the walk as well and leaves the kernel's lookup in use.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM) && how == Lookup::kAuto) {
      const bool missing = errno == ENOSYS;
      fd = Walk(dirfd, rel, flags, mode);
      if (missing || fd >= 0) kernelLookup.store(false, std::memory_order_relaxed);
    }
  } else {
    fd = Walk(dirfd, rel, flags, mode);
  }
  if (fd < 0) return {File(), NewPathError("open", name, errno)};
  return {File(fd, name), nullptr};
}

base::Result<std::shared_ptr<const Beneath>> Beneath::Open(const std::string& root, Lookup how) {
  const std::string clean = CleanPath(root);
  auto [dir, err] = files::OpenFile(clean, O_RDONLY | O_DIRECTORY, 0);
  if (err) return {nullptr, err};
  return {std::shared_ptr<const Beneath>(new Beneath(clean, std::move(dir), how)), nullptr};
}

base::Result<std::shared_ptr<const Beneath>> Beneath::OpenMade(const std::string& root, Lookup how) {
  const std::string clean = CleanPath(root);
  const size_t slash = clean.rfind('/');
  if (slash == std::string::npos || slash + 1 == clean.size()) return Open(clean, how);
  const std::string parent = slash == 0 ? "/" : clean.substr(0, slash);
  auto [up, upErr] = files::OpenFile(parent, O_RDONLY | O_DIRECTORY, 0);
  if (upErr) return {nullptr, upErr};
  auto [dir, err] = OpenBeneath(up.Fd(), clean.substr(slash + 1), O_RDONLY | O_DIRECTORY, 0, clean, how);
  if (err) return {nullptr, err};
  return {std::shared_ptr<const Beneath>(new Beneath(clean, std::move(dir), how)), nullptr};
}

std::optional<std::string> Beneath::Relative(const std::string& path) const {
  const std::string clean = CleanPath(path);
  if (!DirHasPrefix(clean, root_)) return std::nullopt;
  if (clean.size() == root_.size()) return std::string();
  return clean.substr(root_ == "/" ? 1 : root_.size() + 1);
}

base::Result<File> Beneath::OpenFile(const std::string& path, int flags, mode_t mode) const {
  const auto rel = Relative(path);
  if (!rel) return {File(), NewPathError("open", path, EXDEV)};
  return OpenBeneath(Fd(), *rel, flags, mode, path, how_);
}

base::Result<File> Beneath::OpenParent(const std::string& path, std::string& name) const {
  const auto rel = Relative(path);
  if (!rel || rel->empty()) return {File(), NewPathError("open", path, EXDEV)};
  const size_t slash = rel->rfind('/');
  name = slash == std::string::npos ? *rel : rel->substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "" : rel->substr(0, slash);
  return OpenBeneath(Fd(), folder, O_RDONLY | O_DIRECTORY, 0, path.substr(0, path.rfind('/')), how_);
}

base::FailurePtr Beneath::Stat(const std::string& path, struct statx& st, unsigned mask) const {
  std::string name;
  auto [dir, err] = OpenParent(path, name);
  if (err) return err;
  if (::statx(dir.Fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &st) != 0)
    return NewPathError("stat", path, errno);
  return nullptr;
}

base::FailurePtr Beneath::Unlink(const std::string& path) const { return UnlinkAt(path, 0); }

base::FailurePtr Beneath::RemoveFolder(const std::string& path) const { return UnlinkAt(path, AT_REMOVEDIR); }

base::FailurePtr Beneath::UnlinkAt(const std::string& path, int flags) const {
  std::string name;
  auto [dir, err] = OpenParent(path, name);
  if (err) return err;
  if (::unlinkat(dir.Fd(), name.c_str(), flags) != 0) return NewPathError("remove", path, errno);
  return nullptr;
}

int ErrnoOf(const base::FailurePtr& f) {
  const auto e = base::As<ErrnoError>(f);  // a PathError's cause too
  return e ? e->Code() : 0;
}

}  // namespace vusk::files
