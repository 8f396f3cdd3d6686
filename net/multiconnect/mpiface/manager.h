#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/multiconnect/mpiface/system.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::multiconnect::mpiface {

// One usable interface as a scan found it, with its proven IPv4 address.
struct IfaceInfo {
  Interface Iface;
  std::string Addr;
};

bool ifaceInfosEqual(const IfaceInfo& a, const IfaceInfo& b);

// Three public endpoints that accept TCP on port 443; a connection to one of them proves that
// an address reaches the internet.
const std::vector<std::string>& DefaultTestServers();

struct Options {
  std::shared_ptr<System> system;         // null: the running system
  std::vector<std::string> test_servers;  // empty: DefaultTestServers()
  base::Duration probe_timeout = std::chrono::seconds(3);
};

// Finds the interfaces that reach the internet through a gateway and reports, scan by scan,
// which appeared, changed or went away.
class Manager {
 public:
  using Callback = std::function<void(const IfaceInfo&)>;

  explicit Manager(Options opts = {});

  // One scan; differences to the previous one go to the callbacks (each may be empty), which
  // run under this manager's lock.
  base::FailurePtr UpdateNetworkInterfaces(const base::Context& ctx, const Callback& onConnect,
                                           const Callback& onUpdate, const Callback& onDisconnect);

  // Forgets the proven address of the interface, so the next scan probes it again.
  void InvalidateIfaceIP(const std::string& id) { invalidateCachedValidIP(id); }

  // The steps of a scan.
  base::Result<std::map<std::string, Interface>> FindGatewayInterfaces(const std::set<std::string>& ids);
  std::optional<std::string> getFirstIPv4Addr(const base::Context& ctx, const Interface& iface);
  base::Result<std::map<std::string, IfaceInfo>> getGatewayInterfaceInfo(const base::Context& ctx);

  std::optional<std::string> getCachedValidIP(const std::string& id);
  void cacheValidIP(const std::string& id, const std::string& addr);
  void invalidateCachedValidIP(const std::string& id);

 private:
  Options opts_;
  std::mutex mu_;  // guards ifaceInfo_, held for the whole diff
  std::map<std::string, IfaceInfo> ifaceInfo_;
  std::mutex validIPCacheLock_;
  std::map<std::string, std::string> validIfaceIPCache_;
};

}  // namespace vusk::multiconnect::mpiface
