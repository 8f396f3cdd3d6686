#include "restapi/listener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace vusk::restapi {

Listener::Listener(int fd, Kind kind, std::string address, uint16_t port, bool loopback)
    : fd_(fd), kind_(kind), address_(std::move(address)), port_(port), loopback_(loopback) {}

int Listener::Release() { return std::exchange(fd_, -1); }

void Listener::Close() {
  if (closed_) return;
  closed_ = true;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (kind_ == Kind::kUnix) {
    // Only our own socket file: never a file someone put there since.
    struct stat st {};
    if (::lstat(address_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(address_.c_str());
  }
}

}  // namespace vusk::restapi
