/*
 * Moves the calling thread into a network namespace that holds only loopback, trying a plain
 * unshare first and one with a new user namespace second. In the second case the user and group
 * maps are written before loopback is brought up. At the end the interfaces are listed, and a name
 * besides lo turns the call into a failure. Failures come back as text, an empty string meaning
 * success.
 */
#include "test/netns.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "pkg/base/text.h"

namespace vusk::test {
namespace {

// The stream buffers the text, so a refusal by the kernel shows only at the flush, whose result is
// returned.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + base::ErrnoText(errno);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (::ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
    why = std::string("reading the flags of lo: ") + base::ErrnoText(errno);
  } else {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &req) != 0) why = std::string("setting lo up: ") + base::ErrnoText(errno);
  }
  ::close(fd);
  return why;
}

}  // namespace

std::string EnterLoopbackNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Kept now, since the second unshare can overwrite errno and the message reports the first
    // refusal.
    const int first = errno;
    // Without the right to make one, a user namespace of our own grants it (unprivileged runs).
    const uid_t uid = ::geteuid();
    // Both ids are read before the unshare: inside the new user namespace they have no mapping yet
    // and would read as the overflow id.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string(
                 "this runs only inside a network namespace of its own (loopback only), and "
                 "unshare(CLONE_NEWNET) was refused: ") +
             base::ErrnoText(first) + "; run as root (as CI does) or where user namespaces are allowed";
    }
    // An unprivileged process may write gid_map only once setgroups is denied, so this write comes
    // first.
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into the new user namespace";
    }
  }
  if (std::string why = BringLoopbackUp(); !why.empty()) return why;
  for (const auto& name : InterfaceNames()) {
    if (name != "lo") return "the network namespace has an interface besides lo: " + name;
  }
  return {};
}

std::vector<std::string> InterfaceNames() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) names.insert(a->ifa_name);
    ::freeifaddrs(list);
  }
  // Interfaces without an address still show in the kernel's list.
  std::ifstream dev("/proc/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    size_t colon = line.find(':');
    // The heading lines hold no colon; a line such as "    lo: 0" gives "lo" once its padding is
    // cut.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    names.insert(name);
  }
  return {names.begin(), names.end()};
}

}  // namespace vusk::test
