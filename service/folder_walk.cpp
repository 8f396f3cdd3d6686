/*
 * Turns named local paths into upload items. ScanUploadPaths feeds the paths in order to one Scan;
 * Path skips, refuses or adds a single file or an empty folder itself, and hands a folder with
 * content to Walk. Walk first sets the two fields that package paths and link checks are measured
 * against, then Visit recurses through the tree using them. Both fields belong to the current
 * walk, so one Scan cannot run two walks at a time. Items enter through AddItem, which keeps the
 * upload and the scan's own list in step.
 */
#include "service/folder_walk.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/base/uuid.h"
#include "pkg/blacklist/blacklist.h"
#include "pkg/files/file.h"
#include "pkg/files/fs.h"
#include "pkg/files/path.h"

namespace vusk::service {
namespace {

using base::FailurePtr;

// The folder part of a path: everything before its last "/", cleaned ("." when there is none).
std::string DirOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the part to be cleaned, so "/x" yields "/" and not an empty string. A path
  // ending in a slash yields itself: "/u/P/" gives "/u/P", not "/u".
  return files::CleanPath(path.substr(0, slash + 1));
}

// The last element, trailing slashes ignored.
std::string BaseOf(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above stops at one character, so "///" arrives here as "/".
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined.push_back('/');
  joined.append(name);
  // A named folder may end in a slash, which makes the raw join "P//a". Cleaning gives an entry
  // one spelling, the one HasItem then looks up.
  return files::CleanPath(joined);
}

// targ relative to base, formed lexically from the cleaned paths.
base::Result<std::string> RelPath(std::string_view basePath, std::string_view targPath) {
  std::string base = files::CleanPath(basePath);
  const std::string targ = files::CleanPath(targPath);
  // Equal paths must leave here: the loop below ends on the first differing element, and identical
  // strings would never give it one.
  if (targ == base) return {".", nullptr};
  // "." has no elements to match. Emptied, it differs from the target at once, and "a/b" comes
  // back whole.
  if (base == ".") base.clear();
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  auto refuse = [&] {
    return base::Result<std::string>{
        "", base::NewFailure("Rel: can't make " + targ + " relative to " + std::string(basePath))};
  };
  // An absolute and a relative path have no common starting point that the text alone could show.
  if (baseSlashed != targSlashed) return refuse();
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Compares element by element; b0 and t0 mark where the current elements start. For "/a/b" and
  // "/a/c/d" the empty first elements and "a" match, then "b" against "c" breaks with both marks
  // at 3.
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Coming back from a ".." would need the name of the folder it left, which the text does not
  // hold.
  if (base.compare(b0, bi - b0, "..") == 0) return refuse();
  // What remains of base must be climbed: one ".." for its first element and one more for each
  // slash. A rest of "b" gives "..", so the example above ends as "../c/d". With no rest, the tail
  // of targ is the answer.
  if (b0 != bl) {
    const auto seps = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), '/');
    std::string rel = "..";
    for (int i = 0; i < seps; ++i) rel += "/..";
    if (t0 != tl) {
      rel += '/';
      rel.append(targ, t0);
    }
    return {rel, nullptr};
  }
  return {targ.substr(t0), nullptr};
}

base::Time ModTimeOf(const struct stat& st) {
  return base::Time::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).Local();
}

// Judges the last element alone, so an entry is not ignored because a folder above it is.
bool IsIgnoredName(std::string_view path) { return blacklist::IsBlacklisted(BaseOf(path)); }

// The names inside a folder, in byte order.
base::Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return {{}, files::NewPathError("open", dir, errno)};
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno before each call is what
    // tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return {{}, files::NewPathError("readdirent", dir, errno)};
      break;
    }
    std::string_view name(e->d_name);
    // Kept, these two would send Visit back into the same folder or up to its parent.
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // readdir promises no order; sorting makes the order of the items repeatable.
  std::sort(names.begin(), names.end());
  return {std::move(names), nullptr};
}

std::string RealPath(const std::string& path) {
  // realpath allocates the buffer when given null, and it must go back through free. A failure
  // shows as an empty string.
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  return real ? std::string(real.get()) : std::string();
}

// Holds references to the upload, the blacklist function and the logger, so all three must outlive
// it. TakeItems moves the list out and belongs after the last Path call.
class Scan {
 public:
  Scan(transfer::Upload& upload, const BlacklistFunc& isBlacklisted, logging::Logger& logger)
      : upload_(upload), isBlacklisted_(isBlacklisted), logger_(logger) {}

  errors::ErrorPtr Path(const std::string& path);
  std::vector<transfer::ItemPtr> TakeItems() { return std::move(items_); }

 private:
  // One entry of a walk below root; false with a failure ends the walk.
  FailurePtr Visit(const std::string& path, bool isRoot);
  FailurePtr Walk(const std::string& root);
  // The size and time that a link inside the walked folder stands for, or false when the link
  // must be passed over (its target is missing, is no regular file, or lies outside).
  bool ResolveLink(const std::string& path, struct stat& target);

  bool HasItem(const std::string& path) const { return upload_.ItemByPath(path).err == nullptr; }
  FailurePtr AddItem(const std::string& path, const std::string& packagePath, transfer::State state,
                     const struct stat& st, std::string_view kind, int64_t size);
  FailurePtr AddEmptyFolder(const std::string& path, const std::string& packagePath, const struct stat& st);

  transfer::Upload& upload_;
  const BlacklistFunc& isBlacklisted_;
  logging::Logger& logger_;
  std::vector<transfer::ItemPtr> items_;
  // Of the walk in progress.
  std::string walkBase_;
  // The walked folder with its links resolved. ResolveLink compares resolved targets with it, so
  // both sides must come from RealPath.
  std::string walkRealRoot_;
};

FailurePtr Scan::AddItem(const std::string& path, const std::string& packagePath, transfer::State state,
                         const struct stat& st, std::string_view kind, int64_t size) {
  auto item = transfer::NewItem(base::NewUUID(), path, packagePath, "", state, ModTimeOf(st),
                                transfer::FileKind(kind), size);
  // The upload takes the item first; if it refuses, items_ stays as it was and lists nothing the
  // upload lacks.
  if (auto err = upload_.AddItem(item)) return err;
  items_.push_back(std::move(item));
  return nullptr;
}

FailurePtr Scan::AddEmptyFolder(const std::string& path, const std::string& packagePath,
                                const struct stat& st) {
  // With no bytes to send, the item starts out complete with size 0.
  if (auto err =
          AddItem(path, packagePath, transfer::State::kComplete, st, transfer::kFileKindDirectory, 0)) {
    return err;
  }
  // "Photos/sub/Empty" is held by "Photos/sub"; a package path without a slash, such as "E", has
  // an empty holder.
  const size_t slash = packagePath.rfind('/');
  const std::string holder = slash == std::string::npos ? std::string() : packagePath.substr(0, slash);
  upload_.AddEmptyDirectory(holder, BaseOf(path), ModTimeOf(st));
  return nullptr;
}

errors::ErrorPtr Scan::Path(const std::string& path) {
  if (IsIgnoredName(path)) return nullptr;
  // An empty function means no blacklist; calling one would throw.
  if (isBlacklisted_) {
    auto [reason, blacklisted] = isBlacklisted_(path);
    if (blacklisted) {
      logger_.Debugf("file {} blacklisted, not adding to upload ({})", path, reason);
      return nullptr;
    }
  }
  struct stat st {};
  // stat follows links, so a named link stands for its target.
  if (::stat(path.c_str(), &st) != 0) {
    return errors::New(
        fmt::format("Error getting file stat {}: {}", path, files::NewPathError("stat", path, errno)),
        kCodeFileStat);
  }
  // A size of exactly 5 << 40 bytes passes. Folders are exempt, as their st_size does not measure
  // their content.
  if (!S_ISDIR(st.st_mode) && st.st_size > kMaxUploadFileSize) {
    return errors::New(fmt::format("file {} exceeds 5TiB maximum", path), kCodeFileTooLarge);
  }
  // A file named twice gives one item. A folder with content has no item of its own, so it is
  // walked again and Visit stops the duplicates.
  if (HasItem(path)) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    if (auto err =
            AddItem(path, BaseOf(path), transfer::State::kPaused, st, transfer::kFileKindFile, st.st_size)) {
      return errors::New(err, kCodeFileStat);
    }
    return nullptr;
  }
  auto [empty, emptyErr] = files::IsDirEmpty(path, nullptr);
  if (emptyErr) {
    return errors::New(fmt::format("check if directory {} is empty: {}", path, emptyErr), kCodeFileStat);
  }
  // Visit adds nothing for the root itself, so an empty named folder has to be recorded here.
  if (empty) {
    if (auto err = AddEmptyFolder(path, BaseOf(path), st)) return errors::New(err, kCodeFileStat);
    return nullptr;
  }
  if (auto err = Walk(path)) {
    return errors::New(fmt::format("traversing directory {}: {}", path, err), kCodeTraverseDirectory);
  }
  return nullptr;
}

FailurePtr Scan::Walk(const std::string& root) {
  // The base is the folder holding root, so package paths start with root's name:
  // "/u/Photos/a.jpg" becomes "Photos/a.jpg".
  walkBase_ = DirOf(root);
  walkRealRoot_ = RealPath(root);
  if (walkRealRoot_.empty()) return files::NewPathError("realpath", root, errno);
  return Visit(root, true);
}

bool Scan::ResolveLink(const std::string& path, struct stat& target) {
  const std::string real = RealPath(path);
  // An empty result means a missing target or a link loop. A link back to the root itself is
  // refused as well.
  if (real.empty() || !files::DirHasPrefix(real, walkRealRoot_) || real == walkRealRoot_) {
    logger_.Debugf("symbolic link {} leads outside the folder or nowhere, not adding to upload", path);
    return false;
  }
  if (::stat(real.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
    logger_.Debugf("symbolic link {} is not a file, not adding to upload", path);
    return false;
  }
  return true;
}

FailurePtr Scan::Visit(const std::string& path, bool isRoot) {
  // The named folder itself was chosen by the user and is entered even through a link; below
  // it nothing is followed, so a link cycle cannot loop the walk.
  struct stat st {};
  const int rc = isRoot ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return files::NewPathError("lstat", path, errno);
  const bool isDir = S_ISDIR(st.st_mode);

  // Passing over withholds only the entry's own item; a folder is still entered below and its
  // children are judged by their own paths.
  bool passOver = IsIgnoredName(path);
  if (!passOver && isBlacklisted_) {
    auto [reason, blacklisted] = isBlacklisted_(path);
    if (blacklisted) {
      logger_.Debugf("child file {} blacklisted, not adding to upload ({})", path, reason);
      passOver = true;
    }
  }
  if (!passOver && !isRoot) {
    auto [packagePath, relErr] = RelPath(walkBase_, path);
    if (relErr) return relErr;
    if (!HasItem(path)) {
      if (isDir) {
        auto [empty, emptyErr] = files::IsDirEmpty(path, nullptr);
        if (emptyErr) return emptyErr;
        // A folder with content gets no item; its name survives in the package paths of its
        // children.
        if (empty) {
          if (auto err = AddEmptyFolder(path, packagePath, st)) return err;
        }
      } else if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (ResolveLink(path, target)) {
          // The item keeps the link's path but takes the target's size and time, since lstat gives
          // the length of the link text as size.
          if (auto err = AddItem(path, packagePath, transfer::State::kPaused, target, transfer::kFileKindFile,
                                 target.st_size)) {
            return err;
          }
        }
      } else if (S_ISREG(st.st_mode)) {
        if (auto err = AddItem(path, packagePath, transfer::State::kPaused, st, transfer::kFileKindFile,
                               st.st_size)) {
          return err;
        }
      } else {
        // A FIFO, socket or device has no content to send: reading one would block or never end.
        logger_.Debugf("{} is not a regular file, not adding to upload", path);
      }
    }
  }
  // Below the root isDir comes from lstat, so a link to a folder ends here.
  if (!isDir) return nullptr;
  auto [names, readErr] = ReadDirNames(path);
  if (readErr) return readErr;
  // The names are complete and the folder is closed before the recursion, so a deep tree does not
  // pile up open descriptors.
  for (const auto& name : names) {
    if (auto err = Visit(JoinPath(path, name), false)) return err;
  }
  return nullptr;
}

}  // namespace

errors::Result<std::vector<transfer::ItemPtr>> ScanUploadPaths(transfer::Upload& upload,
                                                               const std::vector<std::string>& paths,
                                                               const BlacklistFunc& isBlacklisted,
                                                               logging::Logger& logger) {
  Scan scan(upload, isBlacklisted, logger);
  for (const auto& path : paths) {
    // The first failing path ends the scan; those after it are not looked at.
    if (auto err = scan.Path(path)) return err;
  }
  return scan.TakeItems();
}

}  // namespace vusk::service
