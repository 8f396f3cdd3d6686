#pragma once

// A file system of its own for the agent's files, whose power can be cut: an ext4 or XFS image
// on a loop device, mounted below a scratch folder. A cut stops the file system at once without
// writing its journal out, so whatever had not been made durable is lost, as on a power cut.

#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace vusk::e2e {

enum class FileSystem { kExt4, kXfs };
const char* Name(FileSystem fs);
inline void PrintTo(FileSystem fs, std::ostream* os) { *os << Name(fs); }

class PowerCutDisk {
 public:
  // A new image of sizeMiB at image, mounted at root; null and why when none can be had (not
  // root, no loop device, no tools for the file system, a mount refused): the caller skips.
  static std::pair<std::unique_ptr<PowerCutDisk>, std::string> Make(FileSystem fs, const std::string& image,
                                                                    const std::string& root, int sizeMiB);
  ~PowerCutDisk();
  PowerCutDisk(const PowerCutDisk&) = delete;
  PowerCutDisk& operator=(const PowerCutDisk&) = delete;

  const std::string& Root() const { return root_; }
  // The file system stops now: every later access fails, nothing more reaches the image. "" or
  // what failed.
  std::string Cut() const;
  // The machine back up: unmounted, the journal replayed as a mount would, the image checked
  // ("fsck.ext4 -fn", "xfs_repair -n": either must find nothing), mounted again. "" or what
  // failed, with the tools' output.
  std::string Restart();

 private:
  PowerCutDisk(FileSystem fs, std::string image, std::string root)
      : fs_(fs), image_(std::move(image)), root_(std::move(root)) {}
  std::string mount();
  std::string unmount();
  std::string released() const;

  FileSystem fs_;
  std::string image_, root_;
  std::string loop_;  // the loop device of the current mount
  bool mounted_ = false;
};

// What "PRAGMA integrity_check" says of a copy of the database at db and its journal, made in
// scratch (the agent keeps its files open and writes ahead in its journal).
std::string IntegrityOfCopy(const std::string& db, const std::string& scratch);

}  // namespace vusk::e2e
