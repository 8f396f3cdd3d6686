/*
 * Owns a listening descriptor and, for a unix socket, notes the device and inode of its file, so
 * that Close removes the file only while it is still the same one.
 */
#include "restapi/listener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace vusk::restapi {

Listener::Listener(int fd, Kind kind, std::string address, uint16_t port, bool loopback,
                   std::string host_name)
    : fd_(fd),
      kind_(kind),
      address_(std::move(address)),
      port_(port),
      loopback_(loopback),
      host_name_(std::move(host_name)) {
  struct stat st {};
  // lstat does not follow links: with a symlink at the path ino_ stays 0 and Close leaves it.
  if (kind_ == Kind::kUnix && ::lstat(address_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

int Listener::Release() { return std::exchange(fd_, -1); }

void Listener::Close() {
  // The destructor calls Close again, so a second call must do nothing.
  if (closed_) return;
  closed_ = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (kind_ == Kind::kUnix) {
    // Only our own socket file: never one another process bound there since.
    struct stat st {};
    if (ino_ != 0 && ::lstat(address_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_) {
      ::unlink(address_.c_str());
    }
  }
}

}  // namespace vusk::restapi
