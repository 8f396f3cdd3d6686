#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/text.h"

namespace vusk::disk {

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// "<op> <path>: <system message>" ("<op>: <system message>" without a path).
inline base::FailurePtr ErrnoFailure(const std::string& op, const std::string& path, int err) {
  std::string text = op;
  if (!path.empty()) text += " " + path;
  return base::NewFailure(text + ": " + base::ErrnoText(err));
}

}  // namespace vusk::disk
