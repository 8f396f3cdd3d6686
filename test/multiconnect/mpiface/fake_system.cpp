/*
 * Answers interface, address and route queries from tables in memory that a test fills and
 * changes. Queries and setters take the same mutex, so the tables can change while another thread
 * reads them. Failures can be set for listing interfaces and for listing routes.
 */
#include "test/multiconnect/mpiface/fake_system.h"

#include <net/route.h>

#include <algorithm>

namespace vusk::multiconnect::mpiface {

IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {{a, b, c, d}}; }

IPAddr V6Loopback() {
  std::vector<uint8_t> b(16, 0);
  b[15] = 1;
  return {b};
}

base::Result<std::vector<Interface>> FakeSystem::Interfaces() {
  std::lock_guard lk(mu_);
  // A set failure is returned along with the list, not in place of it.
  return {ifaces_, list_err_};
}

base::Result<Interface> FakeSystem::InterfaceByName(const std::string& name) {
  std::lock_guard lk(mu_);
  for (auto& i : ifaces_) {
    if (i.name == name) return {i, nullptr};
  }
  return {{}, base::NewFailure("no such network interface")};
}

base::Result<std::vector<IPAddr>> FakeSystem::Addrs(const Interface& iface) {
  std::lock_guard lk(mu_);
  auto it = addrs_.find(iface.name);
  // An unknown name gives an empty list without a failure, unlike InterfaceByName.
  return {it == addrs_.end() ? std::vector<IPAddr>{} : it->second, nullptr};
}

base::Result<std::vector<Route>> FakeSystem::RouteList() {
  std::lock_guard lk(mu_);
  return {routes_, route_err_};
}

void FakeSystem::Add(const std::string& name, std::vector<uint8_t> hw, std::vector<IPAddr> addrs, int mtu) {
  std::lock_guard lk(mu_);
  // The first field counts from 2: the first interface added gets 2, the next 3.
  ifaces_.push_back({static_cast<int>(ifaces_.size() + 2), mtu, name, std::move(hw), 0x43});
  addrs_[name] = std::move(addrs);
}

void FakeSystem::DefaultRoute(const std::string& name) {
  // AddRoute takes the lock, so none is taken here.
  AddRoute({name, RTF_UP | RTF_GATEWAY, V4(10, 0, 0, 1)});
}

void FakeSystem::AddRoute(Route r) {
  std::lock_guard lk(mu_);
  routes_.push_back(std::move(r));
}

void FakeSystem::RemoveRoutes(const std::string& name) {
  std::lock_guard lk(mu_);
  std::erase_if(routes_, [&](const Route& r) { return r.iface == name; });
}

void FakeSystem::SetAddrs(const std::string& name, std::vector<IPAddr> addrs) {
  std::lock_guard lk(mu_);
  addrs_[name] = std::move(addrs);
}

void FakeSystem::SetMTU(const std::string& name, int mtu) {
  std::lock_guard lk(mu_);
  for (auto& i : ifaces_) {
    // An unknown name changes nothing.
    if (i.name == name) i.mtu = mtu;
  }
}

void FakeSystem::SetListFailure(base::FailurePtr err) {
  std::lock_guard lk(mu_);
  // A null `err` makes the listing succeed again.
  list_err_ = std::move(err);
}

void FakeSystem::SetRouteFailure(base::FailurePtr err) {
  std::lock_guard lk(mu_);
  route_err_ = std::move(err);
}

}  // namespace vusk::multiconnect::mpiface
