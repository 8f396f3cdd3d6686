/*
 * Holds the parts of the system layer that need no system calls: address text, address
 * classification and parsing of the kernel's route text. The classifiers go through To4 first, so
 * an IPv4 address gets the same answer in its 4-byte and its IPv4-mapped form.
 */
#include "net/multiconnect/mpiface/system.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vusk::multiconnect::mpiface {

std::string HardwareAddrText(const std::vector<uint8_t>& hw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < hw.size(); ++i) {
    if (i > 0) out += ':';
    out += kHex[hw[i] >> 4];
    out += kHex[hw[i] & 0xF];
  }
  return out;
}

std::optional<std::array<uint8_t, 4>> IPAddr::To4() const {
  std::array<uint8_t, 4> v4{};
  if (bytes.size() == 4) {
    std::copy(bytes.begin(), bytes.end(), v4.begin());
    return v4;
  }
  if (bytes.size() == 16 &&
      std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return b == 0; }) && bytes[10] == 0xFF &&
      bytes[11] == 0xFF) {
    std::copy(bytes.begin() + 12, bytes.end(), v4.begin());
    return v4;
  }
  return std::nullopt;
}

bool IPAddr::IsUnspecified() const {
  if (auto v4 = To4()) return *v4 == std::array<uint8_t, 4>{0, 0, 0, 0};
  // The empty check matters because all_of is true for no bytes, which would make a missing
  // address count as unspecified.
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool IPAddr::IsLoopback() const {
  if (auto v4 = To4()) return (*v4)[0] == 127;
  if (bytes.size() != 16) return false;
  return std::all_of(bytes.begin(), bytes.begin() + 15, [](uint8_t b) { return b == 0; }) && bytes[15] == 1;
}

std::string FormatIPv4(const std::array<uint8_t, 4>& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::vector<Route> ParseProcNetRoute(const std::string& text) {
  std::vector<Route> out;
  std::istringstream in(text);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, dest, gateway, flags;
    if (!(fields >> iface >> dest >> gateway >> flags)) continue;
    char* end = nullptr;
    uint32_t gw = static_cast<uint32_t>(std::strtoul(gateway.c_str(), &end, 16));
    // end must have moved and must stand at the end of the text: "12zz" stops at the first z and
    // the line is skipped.
    if (end == gateway.c_str() || *end != '\0') continue;
    uint32_t fl = static_cast<uint32_t>(std::strtoul(flags.c_str(), &end, 16));
    if (end == flags.c_str() || *end != '\0') continue;
    Route r;
    r.iface = iface;
    r.flags = fl;
    // The kernel prints the address as the 32-bit word it stores, in network byte order.
    in_addr a{};
    a.s_addr = gw;
    // Reading the stored word byte by byte gives the address in written order, so no byte swap is
    // needed.
    auto* b = reinterpret_cast<const uint8_t*>(&a);
    r.gateway = IPAddr{std::vector<uint8_t>(b, b + 4)};
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vusk::multiconnect::mpiface
