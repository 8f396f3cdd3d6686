/*
 * Works out where an item of a download goes below the destination folder and creates its
 * temporary file or its folder there. The place is first settled as text, then the folders are
 * walked and made one at a time through open descriptors, so a file is created in the very folder
 * that was checked. A reservation returns the identity of the file it made; that identity can be
 * kept as text and later handed to an opener, which refuses another file found at the same path.
 */
#include "engine/downloader/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "engine/downloader/errors.h"
#include "pkg/base/text.h"
#include "pkg/files/file.h"
#include "pkg/files/fs.h"
#include "pkg/files/path.h"

namespace vusk::downloader {

namespace {

// Owns one descriptor and closes it when destroyed; -1 means it holds none. Declaring the moves
// rules out copies, so two objects cannot close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // The swap leaves the old descriptor in o, which closes it. In OpenDirNoFollow the parent folder
  // is closed this way, when next leaves scope at the end of each round.
  Fd& operator=(Fd&& o) noexcept {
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

// Drops the empty parts that leading, trailing and doubled slashes make: "a//b/" gives "a" and
// "b", and an empty path gives no parts.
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

// "/d/a" gives "/d" and "a". Both "a" and "/a" give an empty folder, so a caller with an absolute
// path must read empty as the root itself.
std::pair<std::string, std::string> SplitLast(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {"", p};
  return {p.substr(0, slash), p.substr(slash + 1)};
}

// Opens the download's folder dst, then makes and opens every part below it with O_NOFOLLOW: a
// symbolic link placed inside the destination cannot send the download elsewhere. A package
// folder the agent made is itself such a part below the user's folder.
base::Result<Fd> OpenDirNoFollow(const transfer::Download& download, const std::string& dst,
                                 std::vector<std::string> parts) {
  std::string top = dst;
  // A folder the agent made gets the link check too, so the walk starts one level up:
  // "/home/u/pkg" with part "sub" becomes top "/home/u" with parts "pkg" and "sub". That upper
  // folder is not made here and must exist.
  if (transfer::MadePackageFolder(download)) {
    auto [up, name] = SplitLast(dst);
    top = up.empty() ? "/" : up;
    parts.insert(parts.begin(), name);
  } else if (::mkdir(dst.c_str(), 0777) != 0 && errno != EEXIST) {
    return {Fd(), files::NewPathError("mkdir", dst, errno)};
  }
  // Links are followed for this one folder. O_DIRECTORY refuses a plain file, which the mkdir
  // above lets by as EEXIST.
  Fd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return {Fd(), files::NewPathError("open", top, errno)};
  // Kept for the error messages alone; it starts empty for the root so that the first part does
  // not get two slashes.
  std::string at = top == "/" ? "" : top;
  for (const auto& part : parts) {
    at += "/" + part;
    // EEXIST does not say what is there; the open below finds out whether it is a real folder.
    if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return {Fd(), files::NewPathError("mkdir", at, errno)};
    }
    // O_NOFOLLOW guards only the last element of a path, which is why the walk opens single names
    // relative to the folder before.
    Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return {Fd(), files::NewPathError("open", at, errno)};
    dir = std::move(next);
  }
  return {std::move(dir), nullptr};
}

// 1: something is there (a link too), 0: free, -1: cannot tell (errno says why).
int Taken(int dirfd, const std::string& name) {
  struct stat st {};
  // Without AT_SYMLINK_NOFOLLOW a link to nowhere would answer ENOENT and its name would look
  // free.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

// Access time now, modification time modTime; false with errno set when refused.
bool SetTimes(int fd, const base::Time& modTime) {
  struct timespec ts[2];
  // With UTIME_NOW in the nanosecond field the kernel ignores the seconds.
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_NOW;
  ts[1].tv_sec = static_cast<time_t>(modTime.UnixSeconds());
  ts[1].tv_nsec = modTime.Nanosecond();
  return ::futimens(fd, ts) == 0;
}

}  // namespace

errors::Result<std::string> itemFinalPath(const std::string& dstFolder, const std::string& packagePath) {
  auto [folder, base] = SplitLast(packagePath);
  // For "/a.bin" the folder is empty and base stands alone, so the leading slash is gone before
  // the cleaning.
  std::string rel = files::CleanPackagePath(folder.empty() ? base : folder + "/" + base);
  auto [joined, err] = files::SafeJoin(dstFolder, rel);
  // A path that comes out as the destination folder itself names no item, so it takes the fallback
  // too.
  if (!err && joined != files::CleanPath(dstFolder)) return joined;
  auto [flat, flatErr] = files::SafeJoin(dstFolder, base);
  // The fallback must pass the same two tests, so a returned path is never the destination folder.
  // The callers rely on that when they cut the folder off the front.
  if (flatErr || flat == files::CleanPath(dstFolder)) {
    return errors::New(fmt::format("invalid file name {:?} in package", packagePath), errors::kCodeCreateTmp);
  }
  return flat;
}

// Nanoseconds are padded to nine digits: device 1, inode 2, born at 7 s and 5 ns gives
// "1:2:7.000000005".
std::string identityText(const fileIdentity& id) {
  if (!id.born) return fmt::format("{}:{}", id.dev, id.ino);
  return fmt::format("{}:{}:{}.{:09}", id.dev, id.ino, id.birthSec, id.birthNsec);
}

// Eats the text from the front, one field for each call of next, so the order of the calls is the
// format. A field counts only when its number fills it completely; signs before an unsigned
// number, blanks, overflow and trailing characters give none.
std::optional<fileIdentity> parseIdentity(std::string_view text) {
  auto number = [](std::string_view s, auto& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
  };
  // Returns the text before sep and whether sep was there. Without it the whole rest is the head
  // and text becomes empty.
  auto next = [&text](char sep) {
    const size_t at = text.find(sep);
    std::string_view head = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    return std::pair{head, at != std::string_view::npos};
  };
  fileIdentity id;
  auto [dev, more] = next(':');
  if (!more || !number(dev, id.dev)) return std::nullopt;
  auto [ino, born] = next(':');
  if (!number(ino, id.ino)) return std::nullopt;
  // "1:2" ends here without a birth time. "1:2:" goes on, because a second colon promises one, and
  // fails for want of the dot.
  if (!born) return id;
  auto [sec, nsec] = next('.');
  // After the cut at the dot, text holds just the nanoseconds, which must stay below one second.
  if (!nsec || !number(sec, id.birthSec) || !number(text, id.birthNsec) || id.birthNsec >= 1000000000)
    return std::nullopt;
  id.born = true;
  return id;
}

// The caller must have asked statx for STATX_INO and STATX_BTIME. The returned mask tells whether
// the file system really supplied the birth time.
fileIdentity identityOf(const struct statx& st) {
  fileIdentity id{.dev = ::makedev(st.stx_dev_major, st.stx_dev_minor), .ino = st.stx_ino};
  if ((st.stx_mask & STATX_BTIME) != 0) {
    id.born = true;
    id.birthSec = st.stx_btime.tv_sec;
    id.birthNsec = st.stx_btime.tv_nsec;
  }
  return id;
}

bool sameFile(const fileIdentity& recorded, const fileIdentity& file) {
  if (recorded.ino != file.ino) return false;
  // Looser than operator==: with equal inode and birth time, device 2049 recorded and 2065 found
  // still match. A record without a birth time is compared by device even if the file has one.
  if (recorded.born && file.born)
    return recorded.birthSec == file.birthSec && recorded.birthNsec == file.birthNsec;
  return recorded.dev == file.dev;
}

base::FailurePtr checkItemFile(const std::string& path, const struct statx& st,
                               const std::optional<fileIdentity>& recorded) {
  // The type comes first, so a folder, FIFO or device is refused even where there is no record.
  // Without a record every regular file passes.
  if (!S_ISREG(st.stx_mode)) return files::NewPathError("open", path, EINVAL);
  if (recorded && !sameFile(*recorded, identityOf(st)))
    return base::NewFailure(fmt::format("open {}: not the file this download made", path));
  return nullptr;
}

// The returned function keeps root and its own copy of the record, so it can be called after this
// one has returned.
transfer::FileOpener itemFileOpener(files::BeneathPtr root, std::optional<fileIdentity> recorded) {
  return [root = std::move(root), recorded](const std::string& path, int flags,
                                            mode_t perm) -> base::Result<files::File> {
    // Non-blocking first: a FIFO put at the path would hold the open before it could be refused.
    auto [file, err] = root->OpenFile(path, flags | O_NONBLOCK, perm);
    if (err) return {files::File(), err};
    struct statx st {};
    // Asks about the open descriptor, not the path: a file swapped in at the path after the open
    // cannot pass for the one checked.
    if (::statx(file.Fd(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0)
      return {files::File(), files::NewPathError("open", path, errno)};
    if (auto e = checkItemFile(path, st, recorded)) return {files::File(), e};
    // Puts back the blocking mode the caller expects. F_SETFL replaces all the status flags, so
    // they are read first and only this bit is cleared.
    if ((flags & O_NONBLOCK) == 0 &&
        ::fcntl(file.Fd(), F_SETFL, ::fcntl(file.Fd(), F_GETFL) & ~O_NONBLOCK) != 0)
      return {files::File(), files::NewPathError("open", path, errno)};
    return {std::move(file), nullptr};
  };
}

std::string temporaryName(const std::string& name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() + kSuffix.size() <= files::kMaxNameBytes) return name + std::string(kSuffix);
  // FNV-1a: the same name gives the same temporary name, two names that share their start do not.
  uint32_t hash = 2166136261u;
  // The unsigned char makes bytes from 0x80 up mix alike whether or not plain char is signed; the
  // product wraps at 32 bits by design.
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  const std::string mark = fmt::format("~{:08x}", hash);
  // The mark takes 9 bytes and the suffix 4, so the name is cut to 13 bytes below the limit.
  return files::CutName(name, files::kMaxNameBytes - mark.size() - kSuffix.size()) + mark +
         std::string(kSuffix);
}

errors::Result<itemPaths> firstItemPaths(const transfer::Download& download, const transfer::Item& item) {
  auto [finalPath, err] = itemFinalPath(files::CleanPath(download.DstFolder()), item.PackagePath());
  if (err) return err;
  auto [dirPath, base] = SplitLast(finalPath);
  std::string temporary = fmt::format("{}/{}", dirPath, temporaryName(base));
  // finalPath can be moved from here because dirPath and base are copies and the temporary path is
  // already built.
  return itemPaths{.final = std::move(finalPath), .temporary = std::move(temporary)};
}

// Looking for a free name only picks a candidate; the exclusive creation decides. The loop ends
// with a file, a cancelled context, a failing beforeCreate, a failed statx or the tenth counted
// failure.
errors::Result<reservedFile> reserveNextAvailableItemPath(
    const base::Context& ctx, const transfer::DownloadPtr& download, const transfer::ItemPtr& item,
    const std::function<errors::ErrorPtr(const std::string& path)>& beforeCreate) {
  const std::string dst = files::CleanPath(download->DstFolder());
  auto [finalPath, err] = itemFinalPath(dst, item->PackagePath());
  if (err) return err;
  // finalPath lies strictly below dst: its folder part relative to dst and its name.
  auto [dirPath, base] = SplitLast(finalPath);
  // With dst "/d", "/d/a/b.bin" gives "a", while "/d/b.bin" gives nothing and the file goes into
  // dst itself.
  const std::string relDir = dirPath.size() > dst.size() ? dirPath.substr(dst.size() + 1) : "";
  auto [dir, dirErr] = OpenDirNoFollow(*download, dst, Parts(relDir));
  if (dirErr) {
    // The folder is named: the file's temporary name is not what could not be made.
    return errors::New(fmt::format("failed to create directory {}: {}", dirPath, dirErr->Message()),
                       errors::kCodeCreateDir);
  }

  std::string name = base;
  // Counted over all names tried and never reset. A taken name is no failure, so any number of
  // those may be passed.
  int failures = 0;
  for (int n = 1;; ++n) {
    if (ctx.Done()) return errors::ErrContextCancelled;
    const std::string tmpName = temporaryName(name);
    // A certain answer outranks a doubtful one: 1 with -1 gives 1 and the next name is tried, 0
    // with -1 gives 0 and the creation is tried. Only two doubtful answers count as a failure.
    const int taken = std::max(Taken(dir.get(), name), Taken(dir.get(), tmpName));
    if (taken < 0 && ++failures >= 10) {
      return errors::New(
          fmt::format("failed to create tmp file {}/{}: {}", dirPath, tmpName, base::ErrnoText(errno)),
          errors::kCodeCreateTmp);
    }
    if (taken == 0) {
      if (beforeCreate) {
        // May run several times, since a lost race leads to another name; on success the last path
        // told is the one made.
        if (auto e = beforeCreate(fmt::format("{}/{}", dirPath, tmpName))) return e;
      }
      auto entries = files::LockFolderEntries(dirPath);
      // Created relative to dir, so the file lands in the folder opened above even if dirPath has
      // been renamed meanwhile.
      Fd f(::openat(dir.get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      const int created = errno;  // before the unlock, which may set errno
      entries.unlock();
      if (f.ok()) {
        ::fchmod(f.get(), 0666);
        // The file's blocks are reserved up front (its size stays 0): chunk writes at scattered
        // offsets then fill allocated space instead of extending the file as they go. Where the
        // file system cannot, the writes allocate as before.
        if (item->Size() > 0) (void)::fallocate(f.get(), FALLOC_FL_KEEP_SIZE, 0, item->Size());
        (void)SetTimes(f.get(), item->ModTime());  // a courtesy for the temporary file
        struct statx st {};
        // Taken from the descriptor, so the identity belongs to the file just created whatever
        // happens to its name.
        if (::statx(f.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) {
          return errors::New(
              fmt::format("failed to create tmp file {}/{}: {}", dirPath, tmpName, base::ErrnoText(errno)),
              errors::kCodeCreateTmp);
        }
        return reservedFile{
            .path = fmt::format("{}/{}", dirPath, tmpName), .name = name, .identity = identityOf(st)};
      }
      // EEXIST: somebody took the name between the check and the creation; try the next one.
      if (created != EEXIST && ++failures >= 10) {
        return errors::New(
            fmt::format("failed to create tmp file {}/{}: {}", dirPath, tmpName, base::ErrnoText(created)),
            errors::kCodeCreateTmp);
      }
    }
    // Numbered from base, not from the last try, so the numbers do not pile up in the name.
    name = files::NumberedName(base, n);
  }
}

// The item's own name is one of the parts here, so "/d/a/b" makes "a" and then "b". A folder
// already there is used as it is, not numbered.
errors::Result<std::string> createItemDirectory(const transfer::DownloadPtr& download,
                                                const transfer::ItemPtr& item) {
  const std::string dst = files::CleanPath(download->DstFolder());
  auto [path, err] = itemFinalPath(dst, item->PackagePath());
  if (err) return err;
  auto [dir, dirErr] = OpenDirNoFollow(*download, dst, Parts(path.substr(dst.size() + 1)));
  if (dirErr) {
    return errors::New(fmt::format("failed to create empty directory {}: {}", path, dirErr->Message()),
                       errors::kCodeCreateDir);
  }
  // Done last, through the descriptor of the innermost folder. Unlike for a temporary file, a
  // refusal here is an error.
  if (!SetTimes(dir.get(), item->ModTime())) {
    return errors::New(fmt::format("change empty dir {} modified time: {}", path, base::ErrnoText(errno)),
                       errors::kCodeCreateDir);
  }
  return path;
}

}  // namespace vusk::downloader
