/*
 * Turns a package item's path into a place below the download folder and creates it on disk. Files
 * and empty directories share the first two steps: itemFinalPath picks the path, then
 * OpenDirNoFollow walks down to it one directory descriptor at a time. A file then gets an
 * exclusively created ".tmp" under the first free name, returned with its device and inode
 * numbers, which can be written as text and parsed back. An empty directory only has its times
 * set.
 */
#include "pkg/downloader/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "pkg/downloader/errors.h"
#include "pkg/misc/file.h"
#include "pkg/misc/path.h"

namespace vusk::downloader {

namespace {

// Owns one descriptor and closes it on destruction; -1 means it holds none. It can be moved but
// not copied, so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // The swap hands the old descriptor to the source object, which closes it when it is
    // destroyed.
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Splits on slashes and drops empty parts: "a//b/" gives "a" and "b", and an empty string gives
// nothing. A ".." is kept as a part, so the path must be cleaned beforehand.
std::vector<std::string> Parts(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Opens dst, then makes and opens every part below it with O_NOFOLLOW: a symbolic link placed
// inside the destination cannot send the download elsewhere.
std::pair<Fd, base::FailurePtr> OpenDirNoFollow(const std::string& dst,
                                                const std::vector<std::string>& parts) {
  // Creates the last component only, so the parent of dst must exist. EEXIST is accepted here
  // because the open below rejects anything that is not a directory.
  if (::mkdir(dst.c_str(), 0777) != 0 && errno != EEXIST)
    return {Fd(), misc::NewPathError("mkdir", dst, errno)};
  Fd dir(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return {Fd(), misc::NewPathError("open", dst, errno)};
  std::string at = dst;
  for (const auto& part : parts) {
    at += "/" + part;
    if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return {Fd(), misc::NewPathError("mkdir", at, errno)};
    }
    Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return {Fd(), misc::NewPathError("open", at, errno)};
    // After the swap, next holds the parent directory and closes it at the end of this round, so
    // the walk keeps at most two descriptors open.
    dir = std::move(next);
  }
  return {std::move(dir), nullptr};
}

// 1: something is there (a link too), 0: free, -1: cannot tell (errno says why).
int Taken(int dirfd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

// Access time now, modification time modTime; false with errno set when refused.
bool SetTimes(int fd, const base::Time& modTime) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  // UTIME_NOW makes the kernel ignore the seconds field set above.
  ts[0].tv_nsec = UTIME_NOW;
  ts[1].tv_sec = static_cast<time_t>(modTime.UnixSeconds());
  ts[1].tv_nsec = modTime.Nanosecond();
  return ::futimens(fd, ts) == 0;
}

// Splits "a/b/c" into "a/b" and "c". Without a slash the folder is empty, which is also the result
// for "/c".
std::pair<std::string, std::string> SplitLast(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {"", p};
  return {p.substr(0, slash), p.substr(slash + 1)};
}

}  // namespace

errors::Result<std::string> itemFinalPath(const std::string& dstFolder, const std::string& packagePath) {
  auto [folder, base] = SplitLast(packagePath);
  std::string rel = misc::CleanPackagePath(folder.empty() ? base : folder + "/" + base);
  auto [joined, err] = misc::SafeJoin(dstFolder, rel);
  // A result equal to the folder itself names no item, so it is treated like a failed join and the
  // last name component is tried directly below dstFolder.
  if (!err && joined != misc::CleanPath(dstFolder)) return joined;
  auto [flat, flatErr] = misc::SafeJoin(dstFolder, base);
  if (flatErr || flat == misc::CleanPath(dstFolder)) {
    return errors::New(fmt::format("invalid file name {:?} in package", packagePath), errors::kCodeCreateTmp);
  }
  return flat;
}

// The text form, such as "12:345", is what parseIdentity reads back; keep the two in step.
std::string identityText(const fileIdentity& id) { return fmt::format("{}:{}", id.dev, id.ino); }

std::optional<fileIdentity> parseIdentity(std::string_view text) {
  fileIdentity id;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s, uint64_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole piece must be consumed, so "12:", "12:3x" and "1:2:3" are all refused, as is a
    // number too large for 64 bits.
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
  };
  if (!number(text.substr(0, colon), id.dev) || !number(text.substr(colon + 1), id.ino)) return std::nullopt;
  return id;
}

// Only the ".tmp" file is created; the final name is checked but not claimed. The descriptor
// closes on return, leaving the caller with the path and the identity.
errors::Result<reservedFile> reserveNextAvailableItemPath(const base::Context& ctx,
                                                          const transfer::DownloadPtr& download,
                                                          const transfer::ItemPtr& item) {
  const std::string dst = misc::CleanPath(download->DstFolder());
  auto [finalPath, err] = itemFinalPath(dst, item->PackagePath());
  if (err) return err;
  // finalPath lies strictly below dst: its folder part relative to dst and its name.
  auto [dirPath, base] = SplitLast(finalPath);
  // With dst "/dl" and finalPath "/dl/a/b.txt", dirPath is "/dl/a" and relDir is "a". A file
  // directly in dst gives an empty relDir, and OpenDirNoFollow then returns dst itself.
  const std::string relDir = dirPath.size() > dst.size() ? dirPath.substr(dst.size() + 1) : "";
  auto [dir, dirErr] = OpenDirNoFollow(dst, Parts(relDir));
  if (dirErr) {
    return errors::New(fmt::format("failed to create directory {}.tmp: {}", finalPath, dirErr->Message()),
                       errors::kCodeCreateDir);
  }

  // Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz", so its second candidate is
  // "a.tar (1).gz".
  const size_t dot = base.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  const std::string stem = base.substr(0, base.size() - ext.size());
  std::string name = base;
  int failures = 0;
  for (int n = 1;; ++n) {
    // Occupied names do not count as failures, so cancellation is what can stop a long run of
    // them.
    if (ctx.Done()) return errors::ErrContextCancelled;
    const std::string tmpName = name + ".tmp";
    // The larger value wins, so a candidate is skipped when either the final name or its ".tmp"
    // exists.
    const int taken = std::max(Taken(dir.get(), name), Taken(dir.get(), tmpName));
    // The count covers failed checks and failed creations together and is not reset between
    // candidates; the tenth one ends the search.
    if (taken < 0 && ++failures >= 10) {
      return errors::New(
          fmt::format("failed to create tmp file {}/{}: {}", dirPath, tmpName, std::strerror(errno)),
          errors::kCodeCreateTmp);
    }
    if (taken == 0) {
      // O_EXCL makes this call the real reservation: of two downloads that both saw the name free,
      // only one can create it.
      Fd f(::openat(dir.get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (f.ok()) {
        ::fchmod(f.get(), 0666);
        // The file's blocks are reserved up front (its size stays 0): chunk writes at scattered
        // offsets then fill allocated space instead of extending the file as they go. Where the
        // file system cannot, the writes allocate as before.
        if (item->Size() > 0) (void)::fallocate(f.get(), FALLOC_FL_KEEP_SIZE, 0, item->Size());
        (void)SetTimes(f.get(), item->ModTime());  // a courtesy for the temporary file
        // Reading the identity through the open descriptor ties it to the file just created, even
        // if the name is later given to another file.
        struct stat st {};
        if (::fstat(f.get(), &st) != 0) {
          return errors::New(
              fmt::format("failed to create tmp file {}/{}: {}", dirPath, tmpName, std::strerror(errno)),
              errors::kCodeCreateTmp);
        }
        return reservedFile{.path = dirPath + "/" + tmpName,
                            .identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
      }
      // EEXIST: somebody took the name between the check and the creation; try the next one.
      if (errno != EEXIST && ++failures >= 10) {
        return errors::New(
            fmt::format("failed to create tmp file {}/{}: {}", dirPath, tmpName, std::strerror(errno)),
            errors::kCodeCreateTmp);
      }
    }
    // Numbering is always built from the original stem, giving "b (1).txt" and then "b (2).txt",
    // not "b (1) (2).txt".
    name = fmt::format("{} ({}){}", stem, n, ext);
  }
}

errors::Result<std::string> createItemDirectory(const transfer::DownloadPtr& download,
                                                const transfer::ItemPtr& item) {
  const std::string dst = misc::CleanPath(download->DstFolder());
  auto [path, err] = itemFinalPath(dst, item->PackagePath());
  if (err) return err;
  // Here the item's own name is a directory part too: with dst "/dl" and path "/dl/x/y", both "x"
  // and "y" are made. An existing directory is reused, with no numbered alternative.
  auto [dir, dirErr] = OpenDirNoFollow(dst, Parts(path.substr(dst.size() + 1)));
  if (dirErr) {
    return errors::New(fmt::format("failed to create empty directory {}: {}", path, dirErr->Message()),
                       errors::kCodeCreateDir);
  }
  // Unlike for the temporary file, a refused time change is an error here, though the directory
  // stays on disk.
  if (!SetTimes(dir.get(), item->ModTime())) {
    return errors::New(fmt::format("change empty dir {} modified time: {}", path, std::strerror(errno)),
                       errors::kCodeCreateDir);
  }
  return path;
}

}  // namespace vusk::downloader
