/*
 * Turns a listen address into a Listener with an open, listening socket. createListener picks the
 * way by prefix: "http" addresses are parsed and go to CreateTCPListener, "unix" ones to
 * createIPCListener. Both build the socket step by step, close it again when a step fails, and
 * hand the descriptor to the Listener only at the end. Failures come back as a null listener with
 * a message, to which the outer function may add its own prefix.
 */
#include "restapi/listener_posix.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pkg/base/text.h"
#include "pkg/logging/logger.h"
#include "pkg/urls/url.h"

namespace vusk::restapi {
namespace {

// "host:port" as addresses are written, IPv6 hosts in brackets.
std::string JoinHostPort(const std::string& host, uint16_t port) {
  // A colon in the host can only be IPv6, so "::1" with port 8080 becomes "[::1]:8080".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

struct HostAndPort {
  std::string host;
  std::string port;
};

// Returns the parts and an error text, which is empty on success. "[::1]:80" gives "::1" and "80",
// ":80" gives an empty host, and "localhost" gives an empty port.
std::pair<HostAndPort, std::string> SplitHostPort(std::string_view hostport) {
  HostAndPort out;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return {{}, "missing ']' in address"};
    out.host = std::string(hostport.substr(1, close - 1));
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {{}, "unexpected text after ']' in address"};
      out.port = std::string(rest.substr(1));
    }
    return {out, ""};
  }
  auto colon = hostport.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(hostport);
  } else {
    // The first and last colon differ, as in "::1": without brackets the end of the host would be
    // unclear.
    if (hostport.find(':') != colon) return {{}, "too many colons in address"};
    out.host = std::string(hostport.substr(0, colon));
    out.port = std::string(hostport.substr(colon + 1));
  }
  return {out, ""};
}

bool IsLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

base::Result<ListenerPtr> CreateTCPListener(const std::string& hostport) {
  auto fail = [&](std::string why) -> base::Result<ListenerPtr> {
    return {nullptr, base::NewFailure(fmt::format("create tcp listener: listen tcp {}: {}", hostport, why))};
  };
  auto [hp, bad] = SplitHostPort(hostport);
  if (!bad.empty()) return fail(bad);
  // Port 0 lets the system choose a free port, and it is also used when the address gives none.
  uint16_t port = 0;
  if (!hp.port.empty()) {
    char* end = nullptr;
    long p = std::strtol(hp.port.c_str(), &end, 10);
    // The range is checked before the cast, which would turn 65536 into 0. The test on end refuses
    // trailing text such as "80x".
    if (*end != '\0' || p < 0 || p > 65535) return fail(fmt::format("unknown port \"{}\"", hp.port));
    port = static_cast<uint16_t>(p);
  }

  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  if (hp.host.empty()) {
    // All addresses: IPv6 and IPv4 on one dual-stack socket.
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(port);
    addr_len = sizeof(sockaddr_in6);
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(hp.host.c_str(), nullptr, &hints, &res); rc != 0) {
      return fail(fmt::format("lookup {}: {}", hp.host, gai_strerror(rc)));
    }
    const addrinfo* pick = res;
    for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) {
        pick = ai;
        break;
      }
    }
    // The address is copied out because the list it belongs to is freed next.
    std::memcpy(&addr, pick->ai_addr, pick->ai_addrlen);
    addr_len = pick->ai_addrlen;
    ::freeaddrinfo(res);
    // The look-up was made without a service, so the port still has to be filled in for the family
    // that was picked.
    if (addr.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(port);
    }
  }

  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + base::ErrnoText(errno));
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // The default for IPV6_V6ONLY depends on the system, and it must be turned off before bind for
  // IPv4 callers to be served too.
  if (addr.ss_family == AF_INET6 && hp.host.empty())
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return fail("bind: " + base::ErrnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return fail("listen: " + base::ErrnoText(err));
  }
  // Asks the system what was really bound: with port 0 the chosen number is known only now.
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len);
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t bound_port = 0;
  if (bound.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    bound_port = ntohs(in->sin_port);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    bound_port = ntohs(in6->sin6_port);
  }
  // hp.host keeps the host as it was written, for example "localhost", while the address holds the
  // numeric form.
  return {std::make_unique<Listener>(fd, Listener::Kind::kTCP, JoinHostPort(text, bound_port), bound_port,
                                     IsLoopback(reinterpret_cast<sockaddr*>(&bound)), hp.host),
          nullptr};
}

}  // namespace

// createListener sends "http" and "https" down the same TCP path, so this prefix is what tells
// them apart.
bool IsSecureListenAddr(std::string_view addr) { return addr.starts_with("https"); }

base::Result<ListenerPtr> createIPCListener(std::string_view path_view) {
  const std::string path(path_view);
  auto fail = [&](std::string why) -> base::Result<ListenerPtr> {
    return {nullptr, base::NewFailure(fmt::format("listen unix {}: {}", path, why))};
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since one byte must stay for the closing zero. The
  // zeroed struct supplies that byte.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return fail("invalid socket path");
  std::memcpy(addr.sun_path, path.data(), path.size());

  // A socket left by an earlier run goes; a live one (it takes a connection) belongs to another
  // agent, and anything else at the path stays: both are refused.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("a file that is not a socket is in the way");
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only a refused connection proves that nobody listens. With another error, or without a probe
    // socket, the path counts as in use. errno is read right after connect, before close can
    // change it.
    const bool stale = probe >= 0 &&
                       ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 &&
                       errno == ECONNREFUSED;
    if (probe >= 0) ::close(probe);
    if (!stale) return fail("bind: " + base::ErrnoText(EADDRINUSE));
    ::unlink(path.c_str());
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + base::ErrnoText(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int err = errno;
    ::close(fd);
    return fail("bind: " + base::ErrnoText(err));
  }
  // Nobody can connect before listen, so the mode is right before the first caller.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // bind has already made the file, so a failure here removes it along with the socket.
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return fail("listen: " + base::ErrnoText(err));
  }
  // A unix socket has no port and is not counted as loopback, hence 0 and false.
  return {std::make_unique<Listener>(fd, Listener::Kind::kUnix, path, 0, false), nullptr};
}

base::Result<ListenerPtr> createListener(std::string_view addr) {
  if (addr.starts_with("http")) {
    auto [u, err] = urls::ParseURL(addr);
    if (err) return {nullptr, base::NewFailure(fmt::format("parse listen addr: {}", err))};
    std::string host = u.host;
    auto [hp, bad] = SplitHostPort(host);
    if (bad.empty() && hp.port.empty()) host += ":0";
    return CreateTCPListener(host);
  }
  if (addr.starts_with("unix")) {
    auto [u, err] = urls::ParseURL(addr);
    if (err) return {nullptr, base::NewFailure(fmt::format("parse listen addr: {}", err))};
    auto [listener, ipc_err] = createIPCListener(u.path);
    if (ipc_err) return {nullptr, base::NewFailure(fmt::format("create IPC listener: {}", ipc_err))};
    return {std::move(listener), nullptr};
  }
  return {nullptr, base::NewFailure(fmt::format("invalid listen addr: {}", addr))};
}

}  // namespace vusk::restapi
