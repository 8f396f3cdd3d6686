/*
 * Parses numeric socket addresses, opens sockets bound to a chosen local address and device, and
 * races TCP connects to find which path answers first. Dialer::OpenSocket is the common step: Dial
 * wraps its descriptor, still unconnected, in a SocketConn, while RaceConnect puts it into
 * non-blocking mode and connects it to an address from ParseHostPort. Inside these functions a
 * descriptor is held by an Fd, so an early return closes it unless release has handed it on.
 * Failures come back as values beside the result.
 */
#include "net/multiconnect/helpers/dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "pkg/base/text.h"

namespace vusk::multiconnect::helpers {

namespace {

base::FailurePtr ErrnoFailure(const std::string& op, int err) {
  return base::NewFailure(op + ": " + base::ErrnoText(err));
}

// Closes a descriptor when dropped.
struct Fd {
  // A negative value means that nothing is held, and the destructor then closes nothing.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swapping hands the old descriptor to the right-hand object, which closes it when dropped. So
  // `fds[i] = Fd()` closes the socket at the end of that statement.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

// Takes numeric addresses and does no name lookup. On failure the SockAddr beside the error has
// length 0 and must not be used.
base::Result<SockAddr> ParseHostPort(const std::string& address) {
  SockAddr out;
  std::string host;
  std::string port;
  if (!address.empty() && address[0] == '[') {
    auto close = address.find(']');
    // The closing bracket must be followed directly by a colon; the size test comes first so that
    // the index stays within the string.
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      return {out, base::NewFailure("address " + address + ": missing port in address")};
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // The last colon separates the port, so an unbracketed "::1:80" gives host "::1" and port 80.
    auto colon = address.rfind(':');
    if (colon == std::string::npos)
      return {out, base::NewFailure("address " + address + ": missing port in address")};
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  char* end = nullptr;
  errno = 0;
  unsigned long p = std::strtoul(port.c_str(), &end, 10);
  // strtoul reports no error for empty text, hence the separate test. A port of 70000 parses but
  // exceeds 65535 and is refused; port 0 passes.
  if (port.empty() || *end != '\0' || errno != 0 || p > 65535) {
    return {out, base::NewFailure("address " + address + ": invalid port")};
  }
  // Both pointers view the same zeroed storage; the family and length are filled in once one of
  // the parses succeeds.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(p));
    out.len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(p));
    out.len = sizeof(sockaddr_in6);
  } else {
    return {out, base::NewFailure("address " + address + ": not an IP address")};
  }
  return {out, nullptr};
}

const base::FailurePtr& ErrNoSuitableAddress() {
  static const base::FailurePtr err = base::NewFailure("no suitable address found");
  return err;
}

// A constructor has no result to carry a failure, so a malformed address is remembered here and
// reported by each OpenSocket call.
Dialer::Dialer(std::string local_addr, std::string device)
    : local_addr_(std::move(local_addr)), device_(std::move(device)) {
  if (!local_addr_.empty() && inet_pton(AF_INET, local_addr_.c_str(), &local_) != 1) bad_addr_ = true;
}

// Without an address the interface name is dropped too, so a device alone never binds a socket.
Dialer CreateDialer(const std::string& local_addr, const std::string& iface_name) {
  if (local_addr.empty()) return Dialer();
  return Dialer(local_addr, iface_name);
}

base::Result<int> Dialer::OpenSocket(int family, int socktype, int protocol) const {
  if (!local_addr_.empty()) {
    if (bad_addr_) return {-1, base::NewFailure("invalid local address " + local_addr_)};
    // The bound address is IPv4, so another family is refused before a socket is created.
    if (family != AF_INET) return {-1, ErrNoSuitableAddress()};
  }
  Fd fd(::socket(family, socktype | SOCK_CLOEXEC, protocol));
  if (fd.fd < 0) return {-1, ErrnoFailure("socket", errno)};
  if (local_addr_.empty()) return {fd.release(), nullptr};
  // Without the device the kernel routes by destination, and the packets would leave through
  // the default route whatever their source address. Binding to a device needs a privilege
  // the agent may lack; the source address still holds then.
  if (!device_.empty()) {
    (void)::setsockopt(fd.fd, SOL_SOCKET, SO_BINDTODEVICE, device_.c_str(),
                       static_cast<socklen_t>(device_.size()));
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = local_;
  local.sin_port = 0;
  if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // The failure is built before fd's destructor runs, so closing the socket cannot overwrite
    // errno first.
    return {-1, ErrnoFailure("bind " + local_addr_, errno)};
  }
  return {fd.release(), nullptr};
}

transport::DialResult Dialer::Dial(const transport::DialRequest& req) const {
  auto [fd, err] = OpenSocket(req.family, req.socktype, req.protocol);
  if (err) {
    return {nullptr, base::NewFailure("dial " + req.network + " " + req.address + ": " + err->Message())};
  }
  return {std::make_unique<SocketConn>(fd), nullptr};
}

// Each entry ends in one of three ways: winner, failure in errs, or cut off with a null error. The
// sockets serve only to find the winner and are all closed on return.
RaceResult RaceConnect(const base::Context& ctx, const std::vector<RaceEntry>& entries,
                       base::Duration timeout) {
  RaceResult out;
  out.errs.resize(entries.size());
  std::vector<Fd> fds(entries.size());
  std::vector<bool> pending(entries.size(), false);
  // Counts the true flags in pending; the two must change together or the wait loop ends at the
  // wrong time.
  size_t open = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [addr, perr] = ParseHostPort(entries[i].endpoint);
    if (perr) {
      out.errs[i] = perr;
      continue;
    }
    auto [fd, err] = entries[i].dialer->OpenSocket(addr.family(), SOCK_STREAM, 0);
    if (err) {
      out.errs[i] = err;
      continue;
    }
    fds[i] = Fd(fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A connect that completes at once settles the race, and later entries are not started.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr.storage), addr.len) == 0) {
      out.winner = static_cast<int>(i);
      return out;
    }
    if (errno != EINPROGRESS) {
      out.errs[i] = ErrnoFailure("dial tcp " + entries[i].endpoint, errno);
      fds[i] = Fd();
      continue;
    }
    pending[i] = true;
    ++open;
  }
  if (open == 0) return out;

  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Declared after wake, so it is destroyed before the eventfd is closed.
  auto reg = ctx.OnCancel([w = wake.fd] {
    uint64_t one = 1;
    (void)!::write(w, &one, sizeof one);  // a full counter wakes the poll just the same
  });
  auto deadline = base::Clock::now() + timeout;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now());
    // The cast truncates, so less than one millisecond left counts as timed out.
    if (left.count() <= 0 || ctx.Done()) break;
    std::vector<pollfd> pfds;
    std::vector<size_t> which;
    // Slot 0 is the wake-up descriptor, which shifts the sockets by one: pfds[k] belongs to entry
    // which[k - 1].
    pfds.push_back({wake.fd, POLLIN, 0});
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!pending[i]) continue;
      pfds.push_back({fds[i].fd, POLLOUT, 0});
      which.push_back(i);
    }
    // The extra millisecond makes up for truncation: 1.7 ms left becomes 1, and poll waits up to 2
    // rather than waking early.
    int n = ::poll(pfds.data(), pfds.size(), static_cast<int>(left.count()) + 1);
    // After an interrupted poll the revents are still 0, so the scan below does nothing and the
    // loop recomputes the time left.
    if (n < 0 && errno != EINTR) break;
    for (size_t k = 1; k < pfds.size(); ++k) {
      if (pfds[k].revents == 0) continue;
      size_t i = which[k - 1];
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      pending[i] = false;
      --open;
      fds[i] = Fd();
      // A finished non-blocking connect leaves its outcome in SO_ERROR, with 0 meaning connected.
      // If several sockets are ready in one poll, the lowest index wins.
      if (soerr == 0) {
        out.winner = static_cast<int>(i);
        return out;
      }
      out.errs[i] = ErrnoFailure("dial tcp " + entries[i].endpoint, soerr);
    }
  }
  return out;
}

}  // namespace vusk::multiconnect::helpers
