#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::multiconnect::mpiface {

// The system's description of a network interface.
struct Interface {
  int index = 0;
  int mtu = 0;
  std::string name;
  std::vector<uint8_t> hardware_addr;  // empty when the interface has none (a tunnel, loopback)
  uint32_t flags = 0;                  // IFF_* bits

  bool operator==(const Interface&) const = default;
};

// The interface id: the hardware address as lower-case hex byte pairs joined by ":"; empty when
// the interface has no hardware address.
std::string HardwareAddrText(const std::vector<uint8_t>& hw);
inline std::string InterfaceID(const Interface& iface) { return HardwareAddrText(iface.hardware_addr); }

// One address of an interface: 4 bytes for IPv4, 16 for IPv6.
struct IPAddr {
  std::vector<uint8_t> bytes;
  // The IPv4 address of the 4-byte form or of the IPv4-mapped 16-byte form, else nullopt.
  std::optional<std::array<uint8_t, 4>> To4() const;
  bool IsUnspecified() const;
  bool IsLoopback() const;
};
std::string FormatIPv4(const std::array<uint8_t, 4>& ip);

// One IPv4 route of the kernel's table.
struct Route {
  std::string iface;   // the interface's name
  uint32_t flags = 0;  // RTF_* bits
  std::optional<IPAddr> gateway;
};

// The routes of /proc/net/route text; lines that do not parse are skipped.
std::vector<Route> ParseProcNetRoute(const std::string& text);

// What a scan asks of the system; tests give a fake.
class System {
 public:
  virtual ~System() = default;
  virtual base::Result<std::vector<Interface>> Interfaces() = 0;
  virtual base::Result<Interface> InterfaceByName(const std::string& name) = 0;
  virtual base::Result<std::vector<IPAddr>> Addrs(const Interface& iface) = 0;
  virtual base::Result<std::vector<Route>> RouteList() = 0;
};

// The running system: getifaddrs, SIOCGIFMTU and /proc/net/route.
std::shared_ptr<System> LinuxSystem();

}  // namespace vusk::multiconnect::mpiface
