#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/files/file.h"

namespace vusk::files {

// How a path below a folder is looked up: by the kernel in one call (openat2) where it can, or
// one element at a time with openat.
enum class Lookup { kAuto, kKernel, kWalk };

// Opens rel, a relative path, below the folder open at dirfd. No element is followed as a
// symbolic link, the last one included, and none may leave the folder: a link gives ELOOP, a
// ".." or an absolute rel EXDEV. flags and mode as for open(2); O_CLOEXEC is added. An empty rel
// opens the folder itself again. The failure is a PathError of "open" with name.
base::Result<File> OpenBeneath(int dirfd, std::string_view rel, int flags, mode_t mode,
                               const std::string& name, Lookup how = Lookup::kAuto);

// A folder opened once, and every path below it reached from its descriptor: whatever is put
// in place of a folder below it later (a link to elsewhere) is refused, never followed.
class Beneath {
 public:
  // The folder opened as the path names it, links included: one the user named.
  static base::Result<std::shared_ptr<const Beneath>> Open(const std::string& root,
                                                           Lookup how = Lookup::kAuto);
  // A folder the agent made in a folder the user named: the parent opened as its path names it,
  // root itself below it with no link followed, so a link put in root's place is refused (ELOOP).
  static base::Result<std::shared_ptr<const Beneath>> OpenMade(const std::string& root,
                                                               Lookup how = Lookup::kAuto);

  const std::string& Root() const { return root_; }
  int Fd() const { return dir_.Fd(); }

  // path below the root as a relative path ("" for the root itself); none when path is not at
  // or below it (compared by whole elements of the cleaned paths).
  std::optional<std::string> Relative(const std::string& path) const;

  // Opens path, which must lie below the root.
  base::Result<File> OpenFile(const std::string& path, int flags, mode_t mode) const;
  // The folder that holds path, and path's last element.
  base::Result<File> OpenParent(const std::string& path, std::string& name) const;
  // What is at path, a link not followed; the failure keeps the errno (ENOENT when nothing is).
  base::FailurePtr Stat(const std::string& path, struct statx& st, unsigned mask) const;
  base::FailurePtr Unlink(const std::string& path) const;
  // Removes the folder at path when it is empty (ENOTEMPTY otherwise).
  base::FailurePtr RemoveFolder(const std::string& path) const;

 private:
  Beneath(std::string root, File dir, Lookup how) : root_(std::move(root)), dir_(std::move(dir)), how_(how) {}
  base::FailurePtr UnlinkAt(const std::string& path, int flags) const;

  std::string root_;  // cleaned
  File dir_;
  Lookup how_;
};

using BeneathPtr = std::shared_ptr<const Beneath>;

// The errno a failure carries (PathError or ErrnoError), 0 for any other.
int ErrnoOf(const base::FailurePtr& f);

}  // namespace vusk::files
