/*
 * Answers a scan's questions from the running kernel: interfaces and addresses through getifaddrs,
 * the mtu through an ioctl, routes from the proc file system. Nothing is kept between calls, so
 * each answer is a fresh snapshot and two calls in one scan may disagree when an interface comes
 * or goes. Failures are returned as values, except that an unreadable mtu becomes 0.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "net/multiconnect/mpiface/system.h"
#include "pkg/base/text.h"

namespace vusk::multiconnect::mpiface {

namespace {

// getifaddrs returns one linked list that is freed as a whole, so its entries and the addresses
// they point to are valid only while the owning pointer lives.
struct IfaddrsDeleter {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};
using IfaddrsPtr = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

base::Result<IfaddrsPtr> List(const char* op) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return {nullptr, base::NewFailure(std::string("route ip+net: ") + op + ": " + base::ErrnoText(errno))};
  }
  // Ownership starts here, after success; on failure there is no list to free.
  return {IfaddrsPtr(raw), nullptr};
}

int Mtu(const char* name) {
  // The ioctl needs some socket to act on; this one is never connected and carries no traffic.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  ifreq req{};
  // Copies at most IFNAMSIZ - 1 bytes into a zeroed struct, so the name stays terminated even when
  // it is cut.
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  int mtu = ::ioctl(fd, SIOCGIFMTU, &req) == 0 ? req.ifr_mtu : 0;
  ::close(fd);
  return mtu;
}

class Linux : public System {
 public:
  base::Result<std::vector<Interface>> Interfaces() override {
    auto [list, err] = List("getifaddrs");
    if (err) return {{}, err};
    std::vector<Interface> out;
    for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
      // The list has separate entries for link-level, IPv4 and IPv6 addresses. Taking just the
      // AF_PACKET ones avoids repeating an interface per address, and they carry the index and
      // hardware address. Entries without an address must be skipped before the family is read.
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
      auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      Interface iface;
      iface.index = ll->sll_ifindex;
      iface.name = a->ifa_name;
      iface.flags = a->ifa_flags;
      iface.mtu = Mtu(a->ifa_name);
      // An all-zero address (loopback) and the IP-sized addresses of tunnels are no hardware
      // addresses.
      size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
      bool nonzero = std::any_of(ll->sll_addr, ll->sll_addr + len, [](unsigned char b) { return b != 0; });
      if (nonzero && len != 4 && len != 16) iface.hardware_addr.assign(ll->sll_addr, ll->sll_addr + len);
      out.push_back(std::move(iface));
    }
    std::sort(out.begin(), out.end(),
              [](const Interface& x, const Interface& y) { return x.index < y.index; });
    return {out, nullptr};
  }

  base::Result<Interface> InterfaceByName(const std::string& name) override {
    // Lists all interfaces again for each lookup, so a name that has gone since the routes were
    // read ends in the failure below.
    auto [all, err] = Interfaces();
    if (err) return {{}, err};
    for (auto& iface : all) {
      if (iface.name == name) return {iface, nullptr};
    }
    return {{}, base::NewFailure("route ip+net: no such network interface")};
  }

  base::Result<std::vector<IPAddr>> Addrs(const Interface& iface) override {
    auto [list, err] = List("getifaddrs");
    if (err) return {{}, err};
    std::vector<IPAddr> out;
    for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || iface.name != a->ifa_name) continue;
      if (a->ifa_addr->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        auto* b = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
        out.push_back({std::vector<uint8_t>(b, b + 4)});
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        auto* b = reinterpret_cast<const uint8_t*>(&v6->sin6_addr);
        out.push_back({std::vector<uint8_t>(b, b + 16)});
      }
    }
    return {out, nullptr};
  }

  base::Result<std::vector<Route>> RouteList() override {
    std::ifstream in("/proc/net/route");
    if (!in)
      return {{}, base::NewFailure(std::string("route dump: /proc/net/route: ") + base::ErrnoText(errno))};
    std::stringstream ss;
    // Reads the whole text before parsing; an empty text gives an empty route list, not a failure.
    ss << in.rdbuf();
    return {ParseProcNetRoute(ss.str()), nullptr};
  }
};

}  // namespace

std::shared_ptr<System> LinuxSystem() { return std::make_shared<Linux>(); }

}  // namespace vusk::multiconnect::mpiface
