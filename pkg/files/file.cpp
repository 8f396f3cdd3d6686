/*
 * Wraps POSIX descriptors in a move-only owner and turns failing system calls into failures that
 * carry the operation, the path and the errno value. OpenFile hands out a File holding the
 * descriptor; reads, writes and seeks then share the kernel's position of that descriptor until
 * Close, a move or the destructor gives it up. A negative descriptor marks a closed or moved-from
 * File, for which Read and Write answer EBADF without a system call.
 */
#include "pkg/files/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/errors/error.h"

namespace vusk::files {

std::string ErrnoError::Message() const {
  char buf[256];
  // This strerror_r returns the text, which may lie outside buf, so the returned pointer is used
  // and not the buffer.
  std::string text = strerror_r(code_, buf, sizeof buf);
  // System texts read "No such file or directory"; failures here are written in lower case.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string PathError::Message() const { return op_ + " " + path_ + ": " + cause_->Message(); }

base::FailurePtr NewPathError(std::string op, std::string path, int code) {
  return std::make_shared<PathError>(std::move(op), std::move(path), code);
}

File& File::operator=(File&& o) noexcept {
  // A self-move would otherwise close the very descriptor it is to keep.
  if (this != &o) {
    errors::Ignore(Close(), "a move has nobody to tell");
    fd_ = std::exchange(o.fd_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

File::~File() { errors::Ignore(Close(), "a file that matters is closed by its owner first"); }

readers::IOResult File::Read(std::span<char> buf) {
  if (fd_ < 0) return {0, NewPathError("read", name_, EBADF)};
  // For an empty buffer read(2) gives 0, which would pass for the end of the file below.
  if (buf.empty()) return {};
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), nullptr};
    if (n == 0) return {0, readers::Eof()};
    if (errno != EINTR) return {0, NewPathError("read", name_, errno)};
  }
}

readers::IOResult File::Write(std::span<const char> buf) {
  if (fd_ < 0) return {0, NewPathError("write", name_, EBADF)};
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, NewPathError("write", name_, errno)};
    }
    // The system may take fewer bytes than offered, so the loop goes on after them; on a failure,
    // done tells how much was written.
    done += static_cast<size_t>(n);
  }
  return {done, nullptr};
}

base::FailurePtr File::Seek(int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return NewPathError("seek", name_, errno);
  return nullptr;
}

base::FailurePtr File::Sync() {
  if (::fsync(fd_) != 0) return NewPathError("sync", name_, errno);
  return nullptr;
}

base::FailurePtr File::Close() {
  if (fd_ < 0) return nullptr;
  // Cleared before the call, so a second Close or the destructor cannot close a number that
  // another open has since been given.
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone after close even when it reports a failure; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return NewPathError("close", name_, errno);
  return nullptr;
}

base::Result<File> OpenFile(const std::string& path, int flags, mode_t mode) {
  // c_str() would end at the NUL and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return {File(), NewPathError("open", path, EINVAL)};
  const bool regularOnly = (flags & O_NOFOLLOW) != 0;
  // Non-blocking first: a FIFO or a device at the path would hold the open before it could be
  // refused.
  const int openFlags = flags | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0);
  for (;;) {
    int fd = ::open(path.c_str(), openFlags, mode);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return {File(), NewPathError("open", path, errno)};
    }
    // Owns fd from here on, so the early returns below close it.
    File file(fd, path);
    if (regularOnly) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return {File(), NewPathError("open", path, errno)};
      if (!S_ISREG(st.st_mode)) return {File(), NewPathError("open", path, EINVAL)};
      // O_NONBLOCK served the open alone; it is taken off again unless the caller asked for it.
      if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return {File(), NewPathError("open", path, errno)};
    }
    return {std::move(file), nullptr};
  }
}

}  // namespace vusk::files
