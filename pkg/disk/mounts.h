#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::disk {

// One mounted file system.
struct Mount {
  std::string Source;  // the device (or remote) it was mounted from
  std::string MountPoint;
  std::string Type;  // the file-system type name
};

// What the disk code needs of the system; tests put a fake in its place.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual base::Result<std::vector<Mount>> ListMounts() const = 0;
  // The status of a path, following links: the device it is on and, for a device node, the
  // device it stands for. False when the path cannot be read.
  virtual bool Stat(const std::string& path, uint64_t& dev, uint64_t& rdev) const = 0;
  // A number that changes whenever the mount table may have changed, so a reader can keep what
  // it listed until then.
  virtual uint64_t MountsVersion() const = 0;
};

// Linux: /proc/self/mounts and stat.
std::shared_ptr<const Platform> SystemPlatform();

// Parses the mount table's text (source, mount point, type, ...; "\040"-style escapes).
std::vector<Mount> ParseMountTable(const std::string& text);

// The disk id of a device number: the decimal text of it as a signed 32-bit number.
std::string DiskID(uint64_t device);

// The disk id of the file system that holds `path`.
base::Result<std::string> PathDiskID(const std::string& path);

// The bytes of the file system holding `path` that this process may use.
base::Result<uint64_t> FreeSpace(const std::string& path);

}  // namespace vusk::disk
