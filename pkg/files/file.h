#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/readers/reader.h"

namespace vusk::files {

// A failed system call: the errno value and its text ("no such file or directory").
class ErrnoError : public base::Failure {
 public:
  explicit ErrnoError(int code) : code_(code) {}
  int Code() const { return code_; }
  std::string Message() const override;

 private:
  int code_;
};

// A failed operation on a path, "mkdir /a/b: permission denied"; Unwrap gives the ErrnoError.
class PathError : public base::Failure {
 public:
  PathError(std::string op, std::string path, int code)
      : op_(std::move(op)), path_(std::move(path)), cause_(std::make_shared<ErrnoError>(code)) {}
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Errno() const { return cause_->Code(); }
  std::string Message() const override;
  base::FailurePtr Unwrap() const override { return cause_; }

 private:
  std::string op_;
  std::string path_;
  std::shared_ptr<const ErrnoError> cause_;
};

base::FailurePtr NewPathError(std::string op, std::string path, int code);

// An open file descriptor, closed when the File goes. Reads and writes go from the current
// position; a read at the end gives readers::Eof().
class File : public readers::Reader, public readers::Writer {
 public:
  File() = default;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }

  readers::IOResult Read(std::span<char> buf) override;
  // Writes all of buf unless the system refuses.
  readers::IOResult Write(std::span<const char> buf) override;
  // Moves the position to offset bytes from the start.
  base::FailurePtr Seek(int64_t offset);
  // Flushes the file's data to the disk.
  base::FailurePtr Sync();
  base::FailurePtr Close();

 private:
  int fd_ = -1;
  std::string name_;
};

// open(2) with O_CLOEXEC added; the failure is a PathError of "open". With O_NOFOLLOW the path
// must name a regular file itself: a link (ELOOP), a FIFO, a device or a folder (EINVAL) is
// refused, and a FIFO without a reader never blocks the open.
base::Result<File> OpenFile(const std::string& path, int flags, mode_t mode);

}  // namespace vusk::files
