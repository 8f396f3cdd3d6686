#include "e2e/power_cut.h"

#include <fcntl.h>
#include <linux/types.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "e2e/harness.h"
#include "pkg/base/text.h"
#include "test/wait.h"

// The shutdown call and its flag that skips the journal's flush: ext4 took XFS's going-down call
// (XFS_IOC_GOINGDOWN, XFS_FSOP_GOING_FLAGS_NOLOGFLUSH) with the same number and flag
// (linux/ext4.h is not installed with the kernel headers everywhere).
#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, __u32)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace vusk::e2e {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tool's path, or "" when it is not installed.
std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

struct Ran {
  int code = -1;
  std::string output;
};

Ran Run(std::vector<std::string> argv) {
  const std::string tool = Tool(argv[0]);
  if (tool.empty()) return {-1, argv[0] + " is not installed"};
  argv[0] = tool;
  auto [child, why] = Child::Start({.argv = argv});
  if (!child) return {-1, why};
  const int code = child->Wait(120s);
  return {code, child->Output()};
}

std::string Failed(const std::string& what, const Ran& r) {
  return what + " failed (" + std::to_string(r.code) + "): " + r.output;
}

// What each kind needs: its package, its tools, and how an image of it is made.
struct Kind {
  const char* name;
  const char* package;
  std::vector<std::string> tools;
  std::vector<std::string> mkfs;  // the image's path follows
};

const Kind& KindOf(FileSystem fs) {
  static const Kind ext4{
      "ext4", "e2fsprogs", {"mkfs.ext4", "fsck.ext4", "e2fsck"}, {"mkfs.ext4", "-q", "-F"}};
  static const Kind xfs{"xfs", "xfsprogs", {"mkfs.xfs", "xfs_repair"}, {"mkfs.xfs", "-q", "-f"}};
  return fs == FileSystem::kXfs ? xfs : ext4;
}

}  // namespace

const char* Name(FileSystem fs) { return KindOf(fs).name; }

std::pair<std::unique_ptr<PowerCutDisk>, std::string> PowerCutDisk::Make(FileSystem fs,
                                                                         const std::string& image,
                                                                         const std::string& root,
                                                                         int sizeMiB) {
  if (::geteuid() != 0) return {nullptr, "a power cut needs root (a loop mount and the shutdown call)"};
  if (::access("/dev/loop-control", R_OK | W_OK) != 0)
    return {nullptr, "no loop devices here (/dev/loop-control: " + base::ErrnoText(errno) + ")"};
  const Kind& kind = KindOf(fs);
  std::vector<std::string> tools = kind.tools;
  tools.insert(tools.end(), {"losetup", "mount", "umount"});
  for (const std::string& tool : tools) {
    if (Tool(tool).empty()) return {nullptr, tool + " is not installed (" + kind.package + ", mount)"};
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  fs::create_directories(fs::path(image).parent_path(), ec);
  if (Ran r = Run({"truncate", "-s", std::to_string(sizeMiB) + "M", image}); r.code != 0)
    return {nullptr, Failed("truncate", r)};
  std::vector<std::string> mkfs = kind.mkfs;
  mkfs.push_back(image);
  if (Ran r = Run(mkfs); r.code != 0) return {nullptr, Failed(mkfs[0], r)};
  std::unique_ptr<PowerCutDisk> disk(new PowerCutDisk(fs, image, root));
  if (std::string why = disk->mount(); !why.empty()) return {nullptr, "the image cannot be mounted: " + why};
  return {std::move(disk), ""};
}

PowerCutDisk::~PowerCutDisk() {
  if (mounted_) unmount();
  std::error_code ec;
  fs::remove(image_, ec);
}

// Each mount takes a loop device of its own. `mount -o loop` reuses a device still attached to
// the image, and a mount namespace made meanwhile by another process (a browser's sandbox) keeps
// the cut file system's device and its shut-down superblock alive after our unmount: the next
// mount then got that superblock back, and every read failed with EIO.
std::string PowerCutDisk::mount() {
  Ran attached = Run({"losetup", "--find", "--show", image_});
  if (attached.code != 0) return Failed("losetup", attached);
  loop_ = attached.output.substr(0, attached.output.find_first_of("\r\n"));
  // XFS refuses a second file system of the same id while the cut one lingers elsewhere.
  std::vector<std::string> argv = {"mount", "-t", Name(fs_), loop_, root_};
  if (fs_ == FileSystem::kXfs) argv.insert(argv.begin() + 3, {"-o", "nouuid"});
  if (Ran r = Run(argv); r.code != 0) {
    Run({"losetup", "-d", loop_});
    return Failed("mount", r);
  }
  mounted_ = true;
  return "";
}

std::string PowerCutDisk::unmount() {
  Ran r = Run({"umount", root_});
  if (r.code != 0) return Failed("umount", r);
  mounted_ = false;
  // Detached now, or once another namespace lets go of it.
  Run({"losetup", "-d", loop_});
  return released();
}

// A mount namespace made meanwhile by another process (a test that mounts a disk of its own, a
// browser's sandbox) holds a copy of the mount: the cut file system then lives on after our
// unmount, and when that process ends its last close writes the device's dirty buffers and
// superblock into the image, over the next mount's blocks. So the image is checked and mounted
// again only once its loop device has let go of it.
std::string PowerCutDisk::released() const {
  const std::string backing = "/sys/block/" + fs::path(loop_).filename().string() + "/loop/backing_file";
  std::error_code ec;
  const std::string image = fs::weakly_canonical(image_, ec).string();
  // The device may meanwhile be attached by another test to another image.
  auto holds = [&] {
    std::ifstream in(backing);
    std::string path;
    return std::getline(in, path) && path == image;
  };
  if (!test::WaitFor([&] { return !holds(); }, 300s))
    return loop_ + " still holds the image 300 s after its unmount (a mount namespace elsewhere keeps it)";
  return "";
}

std::string PowerCutDisk::Cut() const {
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "open " + root_ + ": " + base::ErrnoText(errno);
  __u32 flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
  const int rc = ::ioctl(fd, EXT4_IOC_SHUTDOWN, &flags);
  const int err = errno;
  ::close(fd);
  return rc == 0 ? "" : "the shutdown call: " + base::ErrnoText(err);
}

std::string PowerCutDisk::Restart() {
  if (std::string why = unmount(); !why.empty()) return why;
  // Replayed here as the next mount would, so that the check sees the file system the machine
  // comes back with (a check of an image whose journal is still to replay finds its counts
  // behind). XFS replays its log only in a mount.
  if (fs_ == FileSystem::kXfs) {
    if (std::string why = mount(); !why.empty()) return "the log's replay: " + why;
    if (std::string why = unmount(); !why.empty()) return why;
    if (Ran r = Run({"xfs_repair", "-n", "-f", image_}); r.code != 0) return Failed("xfs_repair -n", r);
    return mount();
  }
  if (Ran r = Run({"e2fsck", "-E", "journal_only", "-p", image_}); r.code != 0 && r.code != 1)
    return Failed("the journal's replay", r);
  if (Ran r = Run({"fsck.ext4", "-fn", image_}); r.code != 0) return Failed("fsck.ext4 -fn", r);
  return mount();
}

std::string IntegrityOfCopy(const std::string& db, const std::string& scratch) {
  fs::create_directories(scratch);
  const fs::path copy = fs::path(scratch) / "copy.db";
  for (const char* suffix : {"", "-wal"}) {
    const fs::path from = db + suffix;
    if (fs::exists(from)) fs::copy_file(from, copy.string() + suffix, fs::copy_options::overwrite_existing);
  }
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open(copy.c_str(), &h) == SQLITE_OK) {
    sqlite3_exec(
        h, "PRAGMA integrity_check",
        [](void* text, int, char** values, char**) {
          *static_cast<std::string*>(text) += values[0] ? values[0] : "";
          return 0;
        },
        &out, nullptr);
  } else {
    out = sqlite3_errmsg(h);
  }
  sqlite3_close(h);
  fs::remove_all(scratch);
  return out;
}

}  // namespace vusk::e2e
