#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"

namespace vusk::files {

// The birth time of the file at path (a symbolic link is followed), in local time. On a file
// system that records none, the modification time stands in.
base::Result<base::Time> GetFileCreationTime(const std::string& path);

// Whether dir holds nothing that counts: every direct entry is a blacklisted file name (any
// letter case) or a path for which isBlacklisted (when given) answers true. A folder that
// cannot be opened or read gives false and the failure.
base::Result<bool> IsDirEmpty(const std::string& dir,
                              const std::function<bool(const std::string&)>& isBlacklisted);

// The disk id of the file system that holds path (disk::PathDiskID: its device number as a
// signed 32-bit decimal text).
base::Result<std::string> GetDiskIdentifier(const std::string& path);

// Held by this process's threads while they add or rename entries of folder. The kernel's lock
// of a folder spins on the processor while another thread changes it, and a hundred file tasks
// making files side by side in one download folder spent a tenth of their CPU so; waiting here
// sleeps. Folders share a few locks by their path's hash.
std::unique_lock<std::mutex> LockFolderEntries(std::string_view folder);

}  // namespace vusk::files
