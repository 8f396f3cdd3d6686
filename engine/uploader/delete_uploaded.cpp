/*
 * Deletes the files of a finished upload from the watch folder, then the folders that this leaves
 * empty. removeUploadedFiles takes the top folder from the first item's package path, checks and
 * unlinks each file, and removes folders from the deepest up. Paths are walked from one open
 * descriptor of the watch folder, one name at a time and without following links, so a link below
 * it can't lead the deletion elsewhere. Problems with single files don't stop the run; the first
 * one is returned with the folder's path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "engine/uploader/chunk_reader.h"
#include "engine/uploader/run_helpers.h"
#include "pkg/files/file.h"
#include "pkg/files/path.h"

namespace vusk::uploader {

namespace {

// Owns one descriptor and closes it on leaving the scope; copying is disabled because two owners
// would close it twice. A negative value is allowed and means the open failed.
class fileDesc {
 public:
  explicit fileDesc(int fd) : fd_(fd) {}
  fileDesc(const fileDesc&) = delete;
  fileDesc& operator=(const fileDesc&) = delete;
  ~fileDesc() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

using Parts = std::vector<std::string>;

// One name inside a folder: no separator, not empty, not "." or "..", no NUL.
bool Plain(const std::string& part) {
  // The NUL check matters because names are passed on as C strings, which would end at it and name
  // a different file.
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

// Gives at least one part, even for an empty path, so parts[0] exists. Empty parts are kept:
// "a//b" gives "a", "" and "b", which Plain then refuses.
Parts Split(const std::string& path) {
  Parts out;
  size_t at = 0;
  while (true) {
    size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) return out;
    at = slash + 1;
  }
}

std::string Joined(const std::string& root, const Parts& parts, size_t n) {
  std::string out = root;
  for (size_t i = 0; i < n; ++i) out += "/" + parts[i];
  return out;
}

// The folder made of the first n parts below root, opened step by step without following a
// symbolic link; -1 with errno set when a step fails.
int OpenBelow(int root, const Parts& parts, size_t n) {
  // Working on a duplicate lets the loop close each step's descriptor while the caller's root
  // stays open. With n of 0 the result is just that duplicate.
  int cur = ::dup(root);
  for (size_t i = 0; i < n && cur >= 0; ++i) {
    int next = ::openat(cur, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may change errno, and callers tell a missing folder from other failures by it.
    int saved = errno;
    ::close(cur);
    errno = saved;
    cur = next;
  }
  return cur;
}

}  // namespace

base::Result<std::string> removeUploadedFiles(const std::string& watchDir,
                                              const std::vector<transfer::ItemPtr>& items,
                                              const std::map<std::string, fileIdentity>& sent) {
  // The list must not be empty. For "trip/day1/a.jpg" the segment is "trip"; a path without a
  // slash is the segment as a whole.
  const std::string first = items.front()->PackagePath();
  const std::string segment = first.substr(0, first.find('/'));
  const std::string folder = watchDir + "/" + segment;
  if (!Plain(segment)) {
    return {folder,
            errors::New(fmt::format("refusing to delete {}: not a folder inside {}", folder, watchDir),
                        errors::kCodeUnsafeDeletePath)};
  }
  fileDesc root(::open(watchDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return {folder, files::NewPathError("open", watchDir, errno)};
  struct stat st;
  // The check doesn't follow links, so a link in the folder's place isn't taken for a folder and
  // is refused below.
  if (::fstatat(root.get(), segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {folder, files::NewPathError("lstat", folder, errno)};
  }
  if (!S_ISDIR(st.st_mode)) {
    return {folder, errors::New(fmt::format("refusing to delete {}: not a folder", folder),
                                errors::kCodeUnsafeDeletePath)};
  }

  base::FailurePtr failure;
  // Only the first failure is kept, so a later, more general one can't hide it.
  auto note = [&failure](base::FailurePtr f) {
    if (!failure) failure = std::move(f);
  };
  std::set<Parts> folders;
  for (const auto& item : items) {
    const std::string packagePath = item->PackagePath();
    Parts parts = Split(packagePath);
    if (parts[0] != segment || !std::all_of(parts.begin(), parts.end(), Plain)) continue;
    // Only what the upload read: the item's own file at its place below the watch folder.
    if (files::CleanPath(item->Path()) != files::CleanPath(fmt::format("{}/{}", watchDir, packagePath)))
      continue;
    // Collects the folders between the top one and the file: "trip/a/b/f.jpg" adds "trip/a" and
    // "trip/a/b". The top folder is left out because it is removed separately at the end.
    for (size_t n = 2; n < parts.size(); ++n) folders.insert(Parts(parts.begin(), parts.begin() + n));
    if (item->FileKind() == transfer::kFileKindDirectory) {
      if (parts.size() > 1) folders.insert(parts);
      continue;
    }
    if (parts.size() < 2) continue;
    fileDesc dir(OpenBelow(root.get(), parts, parts.size() - 1));
    if (dir.get() < 0) {
      // A missing folder or file means there is nothing left to delete, so ENOENT isn't noted.
      if (errno != ENOENT)
        note(files::NewPathError("open", Joined(watchDir, parts, parts.size() - 1), errno));
      continue;
    }
    struct stat fst;
    if (::fstatat(dir.get(), parts.back().c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(files::NewPathError("lstat", Joined(watchDir, parts, parts.size()), errno));
      continue;
    }
    // A link, or a file changed or replaced since it was sent, stays.
    if (!S_ISREG(fst.st_mode)) continue;
    auto id = sent.find(item->ID());
    // Size and modification time have to match in any case. Device and inode are compared only
    // when an identity was recorded for the item, and they catch a replacement with equal size and
    // time.
    if (fst.st_size != item->Size() || !modTimeMatches(fst, item->ModTime()) ||
        (id != sent.end() && (fst.st_dev != id->second.device || fst.st_ino != id->second.inode))) {
      note(base::NewFailure(
          fmt::format("kept {}: it changed after it was sent", Joined(watchDir, parts, parts.size()))));
      continue;
    }
    if (::unlinkat(dir.get(), parts.back().c_str(), 0) != 0 && errno != ENOENT) {
      note(files::NewPathError("remove", Joined(watchDir, parts, parts.size()), errno));
    }
  }

  // Deepest folders first; a folder that still holds something stays.
  std::vector<Parts> order(folders.begin(), folders.end());
  // A parent can only be removed once its subfolders are gone, so "trip/a/b" has to come before
  // "trip/a".
  std::stable_sort(order.begin(), order.end(),
                   [](const Parts& a, const Parts& b) { return a.size() > b.size(); });
  for (const auto& parts : order) {
    fileDesc parent(OpenBelow(root.get(), parts, parts.size() - 1));
    // Failures on inner folders go unreported here. A folder that stays keeps the top folder from
    // being empty, and that is noted below.
    if (parent.get() < 0) continue;
    ::unlinkat(parent.get(), parts.back().c_str(), AT_REMOVEDIR);
  }
  if (::unlinkat(root.get(), segment.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) {
      note(base::NewFailure(fmt::format("{} still holds files the upload did not send", folder)));
    } else if (errno != ENOENT) {
      note(files::NewPathError("remove", folder, errno));
    }
  }
  return {folder, failure};
}

}  // namespace vusk::uploader
