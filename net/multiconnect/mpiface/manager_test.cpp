/*
 * Checks route parsing, interface ids, the choice of gateway interfaces, address proving and the
 * differences between scans. Most tests set up a fake system, while the probes are real TCP
 * connects over loopback: 127.0.0.x addresses play the interface addresses, a listening port plays
 * a reachable server and a closed port an unreachable one. The last test asks the running Linux
 * system instead.
 */
#include "net/multiconnect/mpiface/manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "test/multiconnect/mpiface/fake_system.h"

namespace vusk::multiconnect::mpiface {
namespace {

using namespace std::chrono_literals;

// A loopback port that completes TCP handshakes (the kernel's backlog does it; nothing reads).
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    // The bind left the port at 0, so the kernel picked a free one; it has to be read back before
    // an endpoint can be named.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening: connects are refused at once.
std::string RefusingEndpoint() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Without a bound port the text would name port 0, and the dial would fail for another reason.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  // The socket was bound just to learn a free port number and never listened.
  if (fd >= 0) ::close(fd);
  if (!bound) ADD_FAILURE() << "no loopback port to refuse connects on";
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// On a little-endian machine the word 010200C0 lies in memory as C0 00 02 01, which is 192.0.2.1.
// The header is dropped by its position, and the last line because it has two fields where four
// are needed.
TEST(Mpiface, ParsesProcNetRoute) {
  const std::string text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "garbage line\n";
  auto routes = ParseProcNetRoute(text);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].iface, "eth0");
  EXPECT_EQ(routes[0].flags, 3u);
  EXPECT_EQ(routes[0].gateway->bytes, (std::vector<uint8_t>{192, 0, 2, 1}));
  EXPECT_TRUE(routes[1].gateway->IsUnspecified());
}

// 0xAB checks the lower case and 0x09 the leading zero; no bytes at all give an empty id.
TEST(Mpiface, InterfaceIDIsLowerHexPairs) {
  EXPECT_EQ(HardwareAddrText({0x02, 0xAB, 0x00, 0x1f, 0xc0, 0x09}), "02:ab:00:1f:c0:09");
  EXPECT_EQ(HardwareAddrText({}), "");
}

// Apart from the good one and the two tunnels, each interface breaks one rule: an unspecified or
// loopback gateway, a host route, a route that is not up, no IPv4 address, or an id that was not
// asked for. The last route names an interface that was never added.
TEST(Mpiface, GatewayInterfacesFollowTheRouteRules) {
  auto sys = std::make_shared<FakeSystem>();
  sys->Add("good", {1, 2, 3, 4, 5, 6}, {V6Loopback(), V4(127, 0, 0, 2)});
  sys->Add("zero-gw", {1, 1, 1, 1, 1, 1}, {V4(127, 0, 0, 3)});
  sys->Add("loop-gw", {2, 2, 2, 2, 2, 2}, {V4(127, 0, 0, 4)});
  sys->Add("host", {3, 3, 3, 3, 3, 3}, {V4(127, 0, 0, 5)});
  sys->Add("down", {4, 4, 4, 4, 4, 4}, {V4(127, 0, 0, 6)});
  sys->Add("v6only", {5, 5, 5, 5, 5, 5}, {V6Loopback()});
  sys->Add("tun0", {}, {V4(127, 0, 0, 7)});
  sys->Add("tun1", {}, {V4(127, 0, 0, 8)});
  sys->Add("not-listed", {6, 6, 6, 6, 6, 6}, {V4(127, 0, 0, 9)});
  sys->DefaultRoute("good");
  sys->DefaultRoute("good");  // several routes, one record
  sys->AddRoute({"zero-gw", RTF_UP | RTF_GATEWAY, V4(0, 0, 0, 0)});
  sys->AddRoute({"loop-gw", RTF_UP | RTF_GATEWAY, V4(127, 0, 0, 1)});
  sys->AddRoute({"host", RTF_UP | RTF_GATEWAY | RTF_HOST, V4(10, 0, 0, 1)});
  sys->AddRoute({"down", RTF_GATEWAY, V4(10, 0, 0, 1)});
  sys->DefaultRoute("v6only");
  sys->DefaultRoute("tun0");
  sys->DefaultRoute("tun1");
  sys->DefaultRoute("not-listed");
  sys->DefaultRoute("vanished");

  // The empty server list selects the public defaults, yet nothing is dialed: this test ends
  // before any address is probed.
  Manager m({sys, {}, 1s});
  std::set<std::string> ids;
  for (auto& i : sys->Interfaces().value) {
    // Leaving this id out makes the id filter the sole reason for dropping an interface whose
    // route and address are fine.
    if (i.name != "not-listed") ids.insert(InterfaceID(i));
  }
  auto [found, err] = m.FindGatewayInterfaces(ids);
  ASSERT_EQ(err, nullptr);
  std::set<std::string> names;
  for (auto& [id, iface] : found) names.insert(iface.name);
  // The two interfaces without a hardware address share the empty id: one of them stays.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(names.count("good"));
  EXPECT_TRUE(names.count("tun0") || names.count("tun1"));
  EXPECT_TRUE(found.count(""));

  // The interface listing still works here, so the failure comes from the second step of the scan
  // and carries that step's prefix.
  sys->SetRouteFailure(base::NewFailure("route dump failed"));
  auto [none, err2] = m.getGatewayInterfaceInfo(base::Background());
  EXPECT_TRUE(none.empty());
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Message(), "FindGateways route dump failed");
}

TEST(Mpiface, ProvesTheAddressThatReachesATestServer) {
  Listener server;
  auto sys = std::make_shared<FakeSystem>();
  // 203.0.113.9 is not an address of this machine: its probes fail at bind, before any packet.
  sys->Add("wifi", {0xaa, 0, 0, 0, 0, 1}, {V4(203, 0, 113, 9), V6Loopback(), V4(127, 0, 0, 2)});
  Manager m({sys, {RefusingEndpoint(), server.Endpoint()}, 2s});
  auto iface = sys->Interfaces().value[0];
  EXPECT_EQ(m.getFirstIPv4Addr(base::Background(), iface), "127.0.0.2");

  // Cached: answered without probing and without looking at the interface's addresses.
  sys->SetAddrs("wifi", {V4(127, 0, 0, 3)});
  Manager unreachable({sys, {RefusingEndpoint()}, 2s});
  unreachable.cacheValidIP("aa:00:00:00:00:01", "127.0.0.2");
  EXPECT_EQ(unreachable.getFirstIPv4Addr(base::Background(), iface), "127.0.0.2");
  unreachable.InvalidateIfaceIP("aa:00:00:00:00:01");
  EXPECT_EQ(unreachable.getFirstIPv4Addr(base::Background(), iface), std::nullopt);

  // An ended context stops the probes.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // Another empty cache, this time with a server that accepts, so the ended context is what leaves
  // the result empty.
  Manager m2({sys, {server.Endpoint()}, 2s});
  EXPECT_EQ(m2.getFirstIPv4Addr(ctx, iface), std::nullopt);
}

// Runs one manager through a series of scans; each step builds on the table and the cached
// addresses left by the step before, so their order matters.
TEST(Mpiface, ScansReportConnectUpdateAndDisconnect) {
  Listener server;
  auto sys = std::make_shared<FakeSystem>();
  sys->Add("en0", {0xbb, 0, 0, 0, 0, 1}, {V4(127, 0, 0, 2)});
  sys->Add("en1", {0xbb, 0, 0, 0, 0, 2}, {V4(127, 0, 0, 3)});
  sys->DefaultRoute("en0");
  sys->DefaultRoute("en1");
  Manager m({sys, {server.Endpoint()}, 2s});

  std::vector<std::string> events;
  auto record = [&](const char* kind) {
    // kind is captured by value because the returned callback outlives the call to record; events
    // is shared by reference and outlives the callbacks.
    return [&events, kind](const IfaceInfo& info) {
      events.push_back(std::string(kind) + " " + info.Iface.name + " " + info.Addr);
    };
  };
  auto scan = [&] {
    // Cleared first, so each expectation covers the events of a single scan.
    events.clear();
    return m.UpdateNetworkInterfaces(base::Background(), record("connect"), record("update"),
                                     record("disconnect"));
  };

  ASSERT_EQ(scan(), nullptr);
  // Sorted so that the expectation does not rest on the order of the reports.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"connect en0 127.0.0.2", "connect en1 127.0.0.3"}));

  ASSERT_EQ(scan(), nullptr);
  EXPECT_TRUE(events.empty());

  // A new address is not seen while the old one is cached; a failed dial invalidates it.
  sys->SetAddrs("en0", {V4(127, 0, 0, 4)});
  ASSERT_EQ(scan(), nullptr);
  EXPECT_TRUE(events.empty());
  m.InvalidateIfaceIP("bb:00:00:00:00:01");
  // en0 changes by its address and en1 by its mtu alone; en1 keeps its cached address, and both
  // must come out as updates.
  sys->SetMTU("en1", 9000);
  ASSERT_EQ(scan(), nullptr);
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"update en0 127.0.0.4", "update en1 127.0.0.3"}));

  // Without a gateway route en1 drops out of the scan, and the report carries its last known
  // address.
  sys->RemoveRoutes("en1");
  ASSERT_EQ(scan(), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"disconnect en1 127.0.0.3"}));

  // A failed listing changes nothing and reports nothing.
  sys->SetListFailure(base::NewFailure("route ip+net: netlinkrib: boom"));
  auto err = scan();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "get gateway interfaces: route ip+net: netlinkrib: boom");
  EXPECT_TRUE(events.empty());
  sys->SetListFailure(nullptr);

  // No callbacks given: the scan still updates the table.
  EXPECT_EQ(m.UpdateNetworkInterfaces(base::Background(), nullptr, nullptr, nullptr), nullptr);
}

// Needs a machine with an interface named lo. The route list is checked for failure only, since a
// machine may have no routes at all.
TEST(Mpiface, LinuxSystemListsLoopback) {
  auto sys = LinuxSystem();
  auto [ifaces, err] = sys->Interfaces();
  ASSERT_EQ(err, nullptr);
  auto lo = std::find_if(ifaces.begin(), ifaces.end(), [](const Interface& i) { return i.name == "lo"; });
  ASSERT_NE(lo, ifaces.end());
  EXPECT_TRUE(lo->hardware_addr.empty());
  EXPECT_GT(lo->mtu, 0);
  auto [addrs, aerr] = sys->Addrs(*lo);
  ASSERT_EQ(aerr, nullptr);
  EXPECT_TRUE(
      std::any_of(addrs.begin(), addrs.end(), [](const IPAddr& a) { return a.IsLoopback() && a.To4(); }));
  auto [routes, rerr] = sys->RouteList();
  EXPECT_EQ(rerr, nullptr);
}

}  // namespace
}  // namespace vusk::multiconnect::mpiface
