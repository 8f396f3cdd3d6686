/*
 * Keeps a table of the interfaces that reach the internet and reports how it differs from scan to
 * scan. A scan lists the interfaces, keeps those with a gateway route, proves one IPv4 address for
 * each by racing TCP connects to test servers, and compares the outcome with the stored table.
 * Both the table and the cache of proven addresses are keyed by hardware address text, so
 * interfaces with the same text share one entry. The table's lock is held through the callbacks;
 * the cache has its own lock, taken briefly, so probe tasks can use it side by side.
 */
#include "net/multiconnect/mpiface/manager.h"

#include <net/route.h>

#include <thread>

#include "net/multiconnect/helpers/dialer.h"
#include "pkg/base/channel.h"

namespace vusk::multiconnect::mpiface {

// Decides whether a scan reports an update: the same address with an mtu that went from 1500 to
// 9000 counts as a change.
bool ifaceInfosEqual(const IfaceInfo& a, const IfaceInfo& b) {
  return a.Addr == b.Addr && a.Iface.flags == b.Iface.flags && a.Iface.index == b.Iface.index &&
         a.Iface.mtu == b.Iface.mtu && a.Iface.name == b.Iface.name &&
         HardwareAddrText(a.Iface.hardware_addr) == HardwareAddrText(b.Iface.hardware_addr);
}

const std::vector<std::string>& DefaultTestServers() {
  static const std::vector<std::string> servers = {"1.1.1.1:443", "8.8.8.8:443", "9.9.9.9:443"};
  return servers;
}

Manager::Manager(Options opts) : opts_(std::move(opts)) {
  // Later code uses the system pointer without a null check, so the default has to be filled in
  // here.
  if (!opts_.system) opts_.system = LinuxSystem();
  if (opts_.test_servers.empty()) opts_.test_servers = DefaultTestServers();
}

base::Result<std::map<std::string, Interface>> Manager::FindGatewayInterfaces(
    const std::set<std::string>& ids) {
  std::map<std::string, Interface> out;
  auto [routes, err] = opts_.system->RouteList();
  if (err) return {out, err};
  for (const auto& route : routes) {
    // Up, through a gateway, not a host route.
    if ((route.flags & (RTF_UP | RTF_GATEWAY | RTF_HOST)) != (RTF_UP | RTF_GATEWAY)) continue;
    if (!route.gateway || !route.gateway->To4() || route.gateway->IsUnspecified() ||
        route.gateway->IsLoopback()) {
      continue;
    }
    auto [iface, ierr] = opts_.system->InterfaceByName(route.iface);
    // The table can name an interface that is already gone; that route is skipped and the scan
    // goes on.
    if (ierr) continue;
    auto [addrs, aerr] = opts_.system->Addrs(iface);
    if (aerr || addrs.empty()) continue;
    for (const auto& addr : addrs) {
      if (!addr.To4()) continue;
      std::string id = InterfaceID(iface);
      // One IPv4 address is enough, hence the break. Writing by id folds several routes of one
      // interface into one entry; where different interfaces share an id, the last route wins.
      if (ids.count(id) > 0) out[id] = iface;
      break;
    }
  }
  return {out, nullptr};
}

std::optional<std::string> Manager::getCachedValidIP(const std::string& id) {
  std::lock_guard lk(validIPCacheLock_);
  auto it = validIfaceIPCache_.find(id);
  if (it == validIfaceIPCache_.end()) return std::nullopt;
  return it->second;
}

void Manager::cacheValidIP(const std::string& id, const std::string& addr) {
  std::lock_guard lk(validIPCacheLock_);
  validIfaceIPCache_[id] = addr;
}

void Manager::invalidateCachedValidIP(const std::string& id) {
  std::lock_guard lk(validIPCacheLock_);
  validIfaceIPCache_.erase(id);
}

std::optional<std::string> Manager::getFirstIPv4Addr(const base::Context& ctx, const Interface& iface) {
  std::string id = InterfaceID(iface);
  // A proven address is trusted until a dial through it fails.
  if (auto cached = getCachedValidIP(id)) return cached;
  auto [addrs, err] = opts_.system->Addrs(iface);
  if (err || addrs.empty()) return std::nullopt;

  std::vector<std::string> candidates;
  std::vector<helpers::Dialer> dialers;
  for (const auto& addr : addrs) {
    auto v4 = addr.To4();
    if (!v4) continue;
    candidates.push_back(FormatIPv4(*v4));
    dialers.push_back(helpers::CreateDialer(candidates.back(), iface.name));
  }
  // Every probe of every candidate at once; the first to connect names the address.
  std::vector<helpers::RaceEntry> entries;
  std::vector<size_t> owner;
  // The entries hold pointers into dialers, so they are built after that vector has stopped
  // growing; a later push_back could move its elements. owner maps an entry back to its candidate:
  // with 2 candidates and 3 servers, winner 4 gives owner[4] = 1, the second address.
  for (size_t c = 0; c < candidates.size(); ++c) {
    for (const auto& server : opts_.test_servers) {
      entries.push_back({&dialers[c], server});
      owner.push_back(c);
    }
  }
  if (entries.empty()) return std::nullopt;
  auto [probe_ctx, cancel] = base::WithCancel(ctx);
  auto result = helpers::RaceConnect(probe_ctx, entries, opts_.probe_timeout);
  cancel();
  // A failed race is not cached, so the next scan probes again.
  if (result.winner < 0) return std::nullopt;
  const std::string& winner = candidates[owner[static_cast<size_t>(result.winner)]];
  cacheValidIP(id, winner);
  return winner;
}

base::Result<std::map<std::string, IfaceInfo>> Manager::getGatewayInterfaceInfo(const base::Context& ctx) {
  std::map<std::string, IfaceInfo> out;
  auto [ifaces, err] = opts_.system->Interfaces();
  if (err) return {out, err};
  std::set<std::string> ids;
  for (const auto& iface : ifaces) ids.insert(InterfaceID(iface));
  auto [gateways, gerr] = FindGatewayInterfaces(ids);
  if (gerr) return {out, base::WrapFailure("FindGateways " + gerr->Message(), gerr)};

  // Unproven interfaces may each take the whole probe time; prove them side by side.
  base::Channel<std::shared_ptr<IfaceInfo>> answers;
  // Declared after the channel on purpose: the threads are joined first on destruction, while the
  // channel they refer to still exists.
  std::vector<std::jthread> tasks;
  tasks.reserve(gateways.size());
  for (const auto& [id, iface] : gateways) {
    tasks.emplace_back([this, &answers, ctx, iface = iface] {
      auto addr = getFirstIPv4Addr(ctx, iface);
      // A task sends one answer even when it proved nothing, because the loop below receives
      // exactly as many answers as there are gateways.
      answers.Send(addr ? std::make_shared<IfaceInfo>(IfaceInfo{iface, *addr}) : nullptr);
    });
  }
  for (size_t i = 0; i < gateways.size(); ++i) {
    auto answer = answers.Recv();
    if (answer && *answer) out[InterfaceID((*answer)->Iface)] = **answer;
  }
  return {out, nullptr};
}

base::FailurePtr Manager::UpdateNetworkInterfaces(const base::Context& ctx, const Callback& onConnect,
                                                  const Callback& onUpdate, const Callback& onDisconnect) {
  // The slow probing happens before the lock is taken, and a failed scan returns before the table
  // is touched.
  auto [scanned, err] = getGatewayInterfaceInfo(ctx);
  if (err) return base::WrapFailure("get gateway interfaces: " + err->Message(), err);

  std::lock_guard lk(mu_);
  for (const auto& [id, info] : scanned) {
    auto it = ifaceInfo_.find(id);
    if (it != ifaceInfo_.end()) {
      if (!ifaceInfosEqual(it->second, info)) {
        it->second = info;
        // The callback runs under mu_, which is not recursive, so it must not start another scan
        // on this manager. Invalidating a proven address from here is possible, as that takes the
        // other lock.
        if (onUpdate) onUpdate(info);
      }
      continue;
    }
    ifaceInfo_[id] = info;
    if (onConnect) onConnect(info);
  }
  for (auto it = ifaceInfo_.begin(); it != ifaceInfo_.end();) {
    if (scanned.count(it->first) > 0) {
      ++it;
      continue;
    }
    // Copied because the erase destroys the entry before the callback needs it.
    IfaceInfo removed = it->second;
    it = ifaceInfo_.erase(it);
    if (onDisconnect) onDisconnect(removed);
  }
  return nullptr;
}

}  // namespace vusk::multiconnect::mpiface
