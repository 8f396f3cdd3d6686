/*
 * Reads the Linux mount table, device numbers and free space for the disk code. ListMounts opens
 * the table afresh and passes its text to ParseMountTable, while MountsVersion polls a descriptor
 * kept open from construction. Stat gives raw device numbers; DiskID turns such a number into the
 * text id that PathDiskID also returns, so ids from both routes compare equal.
 */
#include "pkg/disk/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include "pkg/disk/fd.h"

namespace vusk::disk {

namespace {

// The table writes blanks, tabs, line feeds and backslashes in names as three octal digits.
std::string Unescape(const std::string& field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied unchanged. "\040" gives 0*64 + 4*8
    // + 0 = 32, a blank.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out.push_back(
          static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform() : mounts_(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC)) {}

  base::Result<std::vector<Mount>> ListMounts() const override {
    std::ifstream in("/proc/self/mounts");
    // A failed stream may leave errno at 0, so ENOENT stands in.
    if (!in) return {{}, ErrnoFailure("open", "/proc/self/mounts", errno ? errno : ENOENT)};
    std::stringstream text;
    text << in.rdbuf();
    return {ParseMountTable(text.str()), nullptr};
  }

  bool Stat(const std::string& path, uint64_t& dev, uint64_t& rdev) const override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    dev = st.st_dev;
    rdev = st.st_rdev;
    return true;
  }

  // The kernel marks the open table with POLLPRI once after each change of the mount table.
  uint64_t MountsVersion() const override {
    // Poll uses up the change mark, so poll and increment must be one step, or another thread
    // could still return the old number.
    std::lock_guard lk(mu_);
    if (!mounts_.valid()) return ++version_;  // cannot tell: always changed
    struct pollfd p {
      mounts_.get(), POLLPRI, 0
    };
    // The zero timeout never blocks; a failed poll (-1) also counts as a change.
    if (::poll(&p, 1, 0) != 0) ++version_;
    return version_;
  }

 private:
  Fd mounts_;
  mutable std::mutex mu_;
  mutable uint64_t version_ = 0;
};

}  // namespace

std::shared_ptr<const Platform> SystemPlatform() {
  static const auto platform = std::make_shared<const LinuxPlatform>();
  return platform;
}

std::vector<Mount> ParseMountTable(const std::string& text) {
  std::vector<Mount> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Mount m;
    if (!(fields >> m.Source >> m.MountPoint >> m.Type)) continue;
    // Unescaping comes after the split, so a blank within a name cannot break its field.
    m.Source = Unescape(m.Source);
    m.MountPoint = Unescape(m.MountPoint);
    m.Type = Unescape(m.Type);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::string DiskID(uint64_t device) {
  // Only the low 32 bits count: 0x100000001 gives "1", 0xffffffff gives "-1".
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(device)));
}

base::Result<std::string> PathDiskID(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {"", ErrnoFailure("stat", path, errno)};
  return {DiskID(st.st_dev), nullptr};
}

base::Result<uint64_t> FreeSpace(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return {0, ErrnoFailure("statvfs", path, errno)};
  // f_bavail counts in f_frsize units; f_bsize serves when that is zero.
  uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  return {static_cast<uint64_t>(vfs.f_bavail) * block, nullptr};
}

}  // namespace vusk::disk
