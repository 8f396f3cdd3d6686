#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/multiconnect/mpiface/system.h"

namespace vusk::multiconnect::mpiface {

// A system whose interfaces, addresses and routes a test sets; safe for the scan's tasks.
class FakeSystem : public System {
 public:
  base::Result<std::vector<Interface>> Interfaces() override;
  base::Result<Interface> InterfaceByName(const std::string& name) override;
  base::Result<std::vector<IPAddr>> Addrs(const Interface& iface) override;
  base::Result<std::vector<Route>> RouteList() override;

  // An interface with these addresses (an index of its own, MTU 1500 unless given).
  void Add(const std::string& name, std::vector<uint8_t> hw, std::vector<IPAddr> addrs, int mtu = 1500);
  // An up route through a gateway over the interface.
  void DefaultRoute(const std::string& name);
  void AddRoute(Route r);
  void RemoveRoutes(const std::string& name);
  void SetAddrs(const std::string& name, std::vector<IPAddr> addrs);
  void SetMTU(const std::string& name, int mtu);
  void SetListFailure(base::FailurePtr err);
  void SetRouteFailure(base::FailurePtr err);

 private:
  std::mutex mu_;
  std::vector<Interface> ifaces_;
  std::map<std::string, std::vector<IPAddr>> addrs_;
  std::vector<Route> routes_;
  base::FailurePtr list_err_;
  base::FailurePtr route_err_;
};

IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
IPAddr V6Loopback();

}  // namespace vusk::multiconnect::mpiface
