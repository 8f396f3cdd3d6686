#pragma once

// TCP sockets on free ports of 127.0.0.1, for the peers the benches run themselves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vusk::bench {

struct LoopbackSocket {
  int fd = -1;  // -1 when no socket could be had
  uint16_t port = 0;
};

// Bound to a port the kernel picks, and listening when backlog > 0.
inline LoopbackSocket BindLoopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (backlog > 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return {};
  }
  return {fd, ntohs(addr.sin_port)};
}

// A port that was free a moment ago, for a peer that binds it itself; 0 when none was found.
inline uint16_t FreeLoopbackPort() {
  const LoopbackSocket s = BindLoopback(0);
  if (s.fd >= 0) ::close(s.fd);
  return s.port;
}

}  // namespace vusk::bench
