#include "net/multiconnect/manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "pkg/logging/recording_logger.h"
#include "test/http_server.h"
#include "test/multiconnect/mpiface/fake_system.h"
#include "test/wait.h"

namespace vusk::multiconnect {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using mpiface::V4;
using test::WaitFor;

constexpr const char* kA = "02:00:00:00:00:0a";
constexpr const char* kB = "02:00:00:00:00:0b";

class FakeStatus : public NetworkInterfaceStatus {
 public:
  std::map<std::string, int64_t> NetworkInterfaceFlowCount() override {
    std::lock_guard lk(mu);
    return counts;
  }
  std::map<std::string, double> Rates() override {
    std::lock_guard lk(mu);
    return rates;
  }
  void Set(std::map<std::string, int64_t> c, std::map<std::string, double> r = {}) {
    std::lock_guard lk(mu);
    counts = std::move(c);
    rates = std::move(r);
  }

 private:
  std::mutex mu;
  std::map<std::string, int64_t> counts;
  std::map<std::string, double> rates;
};

// Loop periods the tests never reach unless they ask for shorter ones.
struct Periods {
  base::Duration scan = std::chrono::hours(1000);
  base::Duration ratios = std::chrono::hours(1000);
};

// A manager over fake interfaces on loopback addresses (127.0.0.10, .11, ...), with its loop
// running on a fake clock so the first scan is done. The probes reach the test server, nothing
// else.
struct Rig {
  test::Server server;
  std::shared_ptr<mpiface::FakeSystem> sys = std::make_shared<mpiface::FakeSystem>();
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<FakeStatus> out = std::make_shared<FakeStatus>();
  std::shared_ptr<FakeStatus> in = std::make_shared<FakeStatus>();
  std::shared_ptr<Manager> m;
  base::Context ctx;
  base::CancelFunc cancel;
  std::jthread loop;
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();

  Rig(const std::vector<std::string>& ids, bool enabled = true, std::map<std::string, bool> switches = {},
      Options opts = {}, Periods every = {}) {
    uint8_t n = 10;
    for (const auto& id : ids) {
      std::vector<uint8_t> hw;
      for (size_t i = 0; i < id.size(); i += 3)
        hw.push_back(static_cast<uint8_t>(std::stoi(id.substr(i, 2), nullptr, 16)));
      std::string name = "fake" + std::to_string(n);
      sys->Add(name, hw, {V4(127, 0, 0, n)});
      sys->DefaultRoute(name);
      if (!switches.count(id)) switches[id] = true;
      ++n;
    }
    opts.iface = {sys, {"127.0.0.1:" + std::to_string(server.Port())}, 2s};
    if (opts.ifaces) {
      // A prepared interface manager (with a seeded cache) scans this rig's system.
      auto seeded = opts.ifaces;
      opts.ifaces = std::make_shared<mpiface::Manager>(opts.iface);
      for (const auto& id : ids) {
        if (auto ip = seeded->getCachedValidIP(id)) opts.ifaces->cacheValidIP(id, *ip);
      }
    }
    opts.clock = clock;
    m = NewManager(enabled, switches, logger, opts);
    m->SetOutgoingStatusInterface(out);
    m->SetIncomingStatusInterface(in);
    auto [c, cancel_fn] = base::WithCancel(base::Background());
    ctx = c;
    cancel = cancel_fn;
    loop = std::jthread([this, every] { m->Start(ctx, every.scan, every.ratios); });
    EXPECT_TRUE(m->WaitForInitialScan(base::Background()));
  }
  ~Rig() {
    cancel();
    loop.join();
  }

  // One dial; answers the interface id the callback got ("-" when it was not called).
  std::string Dial(int64_t index = -1, int64_t queued = -1, bool values = true) {
    transport::ChunkValues chunk;
    chunk.chunk_index = index;
    chunk.queued_chunks = queued;
    std::string got = "-";
    chunk.iface_id_callback = [&got](const std::string& id) { got = id; };
    transport::DialRequest req;
    req.family = AF_INET;
    req.socktype = SOCK_STREAM;
    req.network = "tcp4";
    req.address = "127.0.0.1:9";
    req.chunk = values ? &chunk : nullptr;
    auto d = m->DialOutgoing(req);
    EXPECT_EQ(d.err, nullptr) << base::Message(d.err);
    if (d.conn) d.conn->Close(true);
    if (!values) return d.iface ? mpiface::InterfaceID(d.iface->Iface) : "-";
    EXPECT_EQ(got == "-", !d.iface);
    return got;
  }
};

TEST(Weights, ConvertRatesToRatioMap) {
  struct Case {
    std::map<std::string, double> rates;
    std::map<std::string, int64_t> want;
  };
  std::vector<Case> cases = {
      {{{"a", 10}, {"b", 35}}, {{"a", 2}, {"b", 7}}},
      {{{"a", 30}, {"b", 20}, {"c", 10}}, {{"a", 3}, {"b", 2}, {"c", 1}}},
      {{{"a", 10}, {"b", 13}}, {{"a", 3}, {"b", 4}}},
      {{{"a", 10}, {"b", 25}}, {{"a", 2}, {"b", 5}}},
      {{{"a", 7}}, {{"a", 1}}},
      {{{"a", 0}, {"b", 0}}, {{"a", 0}, {"b", 0}}},
      {{{"a", -5}, {"b", 10}}, {{"a", 0}, {"b", 1}}},
      {{{"a", 100}, {"b", 33}}, {{"a", 3}, {"b", 1}}},
      {{{"a", -1}, {"b", 12.5}}, {{"a", 0}, {"b", 1}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertRatesToRatioMap(c.rates), c.want);
}

TEST(Weights, LiveRatesUpdateWeightsOnlyWhenEveryInterfaceCarriedTraffic) {
  std::map<std::string, double> smoothed;
  updateRateAvgs(smoothed, {{"a", 100}, {"b", 50}});
  updateRateAvgs(smoothed, {{"a", 200}});
  EXPECT_EQ(smoothed, (std::map<std::string, double>{{"a", 0.3 * 200 + 0.7 * 100}}));

  Rig rig({kA, kB});
  EXPECT_EQ(rig.m->GetOutgoingRatios(), (std::map<std::string, int64_t>{{kA, 0}, {kB, 0}}));
  std::map<std::string, double> in, out;
  rig.out->Set({}, {{kA, 10}, {"", 999}});
  rig.m->updateRatios(in, out);
  EXPECT_EQ(rig.m->GetOutgoingRatios(), (std::map<std::string, int64_t>{{kA, 0}, {kB, 0}}));
  rig.out->Set({}, {{kA, 10}, {kB, 35}, {"", 1}});
  rig.m->updateRatios(in, out);
  EXPECT_EQ(rig.m->GetOutgoingRatios(), (std::map<std::string, int64_t>{{kA, 2}, {kB, 7}}));
  EXPECT_EQ(rig.m->GetIncomingRatios(), (std::map<std::string, int64_t>{{kA, 0}, {kB, 0}}));
}

// The loop scans and updates the weights on its own ticks of the clock it was given.
TEST(Loop, ScansAndWeightUpdatesComeOnTheirTicks) {
  Rig rig({kA, kB}, true, {}, {}, Periods{.scan = 10s, .ratios = 3s});
  rig.out->Set({}, {{kA, 10}, {kB, 35}});
  rig.sys->RemoveRoutes("fake11");
  ASSERT_TRUE(rig.clock->WaitForSleepers(1, 10s));
  rig.clock->Advance(2999ms);
  EXPECT_EQ(rig.m->GetOutgoingRatios(), (std::map<std::string, int64_t>{{kA, 0}, {kB, 0}}));

  rig.clock->Advance(1ms);
  ASSERT_TRUE(WaitFor([&] {
    return rig.m->GetOutgoingRatios() == std::map<std::string, int64_t>{{kA, 2}, {kB, 7}};
  }));
  EXPECT_EQ(rig.m->Interfaces().count(kB), 1u) << "no scan before its own tick";

  rig.clock->Advance(7s);
  EXPECT_TRUE(WaitFor([&] { return rig.m->Interfaces().count(kB) == 0; })) << "the scan at 10s dropped it";
}

TEST(Switches, ChangesAreReportedAndAskForCalibration) {
  Rig rig({kA}, true, {{kA, true}});
  rig.m->SetOutgoingRatios({{kA, 5}});
  rig.m->SetIncomingRatios({{kA, 4}});
  // Clear the flags a first calibration would clear (no interface enabled: nothing to measure).
  rig.m->SetEnabledDialers({{kA, false}});
  EXPECT_EQ(rig.m->Interfaces().at(kA).OutgoingWeight, 0);
  EXPECT_EQ(rig.m->Interfaces().at(kA).IncomingWeight, 0);
  auto [done, err] =
      rig.m->CalibrateOutgoingInterfaceRatios(base::Background(), "PUT", rig.server.URL("/x"), {});
  EXPECT_TRUE(done);
  EXPECT_EQ(err, nullptr);
  EXPECT_FALSE(rig.m->RequiresOutgoingCalibration());

  EXPECT_TRUE(rig.m->SetEnabledDialers({{kA, false}}).empty());
  EXPECT_FALSE(rig.m->RequiresOutgoingCalibration());
  EXPECT_EQ(rig.m->SetEnabledDialers({{"02:00:00:00:00:99", true}, {kA, false}}),
            (std::map<std::string, bool>{{"02:00:00:00:00:99", true}}));
  EXPECT_TRUE(rig.m->RequiresOutgoingCalibration());
  EXPECT_EQ(rig.m->EnabledDialers().at("02:00:00:00:00:99"), true);
}

TEST(Choice, RoundRobinByWeightWhileNothingIsOpen) {
  Rig rig({kA, kB});
  rig.m->SetOutgoingRatios({{kA, 3}, {kB, 1}});
  std::map<std::string, int> got;
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(rig.Dial(0, 10));
  for (auto& id : order) ++got[id];
  EXPECT_EQ(got[kA], 3);
  EXPECT_EQ(got[kB], 1);
  EXPECT_NE(order[0], order[1]);  // one each first
  EXPECT_EQ(order[2], kA);
  EXPECT_EQ(order[3], kA);
}

TEST(Choice, SlowInterfacesDropOutNearTheEndOfAFile) {
  Rig rig({kA, kB});
  rig.m->SetOutgoingRatios({{kA, 4}, {kB, 1}});
  std::set<std::string> early, late, bare;
  for (int i = 0; i < 4; ++i) early.insert(rig.Dial(6, 10));  // bound 5: 4 stays within it
  rig.m->roundRobinClearHistory(direction::outgoing);
  for (int i = 0; i < 4; ++i) late.insert(rig.Dial(8, 10));          // bound 3
  for (int i = 0; i < 4; ++i) bare.insert(rig.Dial(-1, -1, false));  // no values: bound 1
  EXPECT_EQ(early, (std::set<std::string>{kA, kB}));
  EXPECT_EQ(late, (std::set<std::string>{kA}));
  EXPECT_EQ(bare, (std::set<std::string>{kA}));
}

TEST(Choice, OpenConnectionsSteerTheChoice) {
  Rig rig({kA, kB});
  rig.m->SetOutgoingRatios({{kA, 6}, {kB, 2}});
  // Open on the default route only: no round robin, the idle fastest.
  rig.out->Set({{"", 1}});
  EXPECT_EQ(rig.Dial(0, 100), kA);
  EXPECT_TRUE(rig.m->roundRobinHistory(direction::outgoing).empty());
  rig.out->Set({{kA, 1}});
  EXPECT_EQ(rig.Dial(0, 100), kB);
  rig.out->Set({{kA, 2}, {kB, 1}});
  EXPECT_EQ(rig.Dial(0, 100), kA);  // 3 per connection against 2
  // A switched-off interface is no candidate, unless it is the fastest.
  rig.m->SetEnabledDialers({{kB, false}});
  rig.m->SetOutgoingRatios({{kA, 6}, {kB, 2}});
  rig.out->Set({{kA, 1}});
  EXPECT_EQ(rig.Dial(0, 100), kA);
}

TEST(Choice, WithoutWeightsEveryEnabledInterfaceServes) {
  Rig rig({kA, kB});
  std::set<std::string> got;
  for (int i = 0; i < 4; ++i) got.insert(rig.Dial(0, 10));
  EXPECT_EQ(got, (std::set<std::string>{kA, kB}));
}

TEST(Choice, TheDefaultRouteWhenOffOrWithoutInterfaces) {
  {
    Rig rig({kA}, false);
    EXPECT_EQ(rig.Dial(0, 10), "-");
  }
  {
    Rig rig({});
    EXPECT_EQ(rig.Dial(0, 10), "-");
  }
  // A single interface is always chosen, whatever its switch and weight.
  Rig rig({kA}, true, {{kA, false}});
  EXPECT_EQ(rig.Dial(0, 10), kA);
}

TEST(Choice, AFailedDialMakesTheNextScanProveTheAddressAgain) {
  Rig rig({kA});
  rig.sys->SetAddrs("fake10", {V4(127, 0, 0, 20)});
  rig.m->scanNetworkInterfaces(base::Background());
  EXPECT_EQ(rig.m->Interfaces().at(kA).IP, "127.0.0.10");  // still the cached address

  transport::DialRequest req;
  req.family = AF_INET;
  req.socktype = SOCK_STREAM;
  auto d = rig.m->DialOutgoing(req);
  ASSERT_NE(d.conn, nullptr);
  d.conn->Close(false);  // it never connected
  rig.m->scanNetworkInterfaces(base::Background());
  auto iface = rig.m->Interfaces().at(kA);
  EXPECT_EQ(iface.IP, "127.0.0.20");
  EXPECT_EQ(iface.Dialer.LocalAddr(), "127.0.0.20");

  // An IPv6 peer is refused without a choice.
  req.family = AF_INET6;
  auto v6 = rig.m->DialOutgoing(req);
  EXPECT_EQ(v6.err, helpers::ErrNoSuitableAddress());
}

// The factories' transports choose first and dial on the chosen lane later (or reuse a connection
// of that lane): the chosen interface carries the dial, and a lane whose interface went is dead.
TEST(Choice, AChosenLaneIsDialledOnItsInterfaceUntilItGoes) {
  Rig rig({kA, kB});
  auto f = rig.m->OutgoingDialContext();
  ASSERT_TRUE(f.choose && f.alive);
  std::string told = "-";
  transport::ChunkValues chunk;
  chunk.iface_id_callback = [&told](const std::string& id) { told = id; };
  transport::DialRequest req;
  req.family = AF_INET;
  req.socktype = SOCK_STREAM;
  req.chunk = &chunk;
  std::map<std::string, std::string> lanes;  // by interface
  for (int i = 0; i < 4; ++i) {
    told = "-";
    std::string lane = f.choose(req);
    ASSERT_NE(told, "-");
    lanes[told] = lane;
    EXPECT_TRUE(f.alive(lane));
    req.lane = lane;
    told = "-";
    auto d = f(req);
    req.lane.reset();
    ASSERT_EQ(d.err, nullptr) << base::Message(d.err);
    EXPECT_EQ(told, "-");  // told once, at the choice
    const std::string ip = rig.m->Interfaces().at(d.iface_id).IP;
    EXPECT_EQ(lane, d.iface_id + "@" + ip);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(::getsockname(d.conn->Fd(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    char text[INET_ADDRSTRLEN] = {};
    EXPECT_EQ(std::string(inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)), ip);
    d.conn->Close(true);
  }
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_TRUE(f.alive(""));

  rig.sys->SetAddrs("fake10", {});
  rig.m->scanNetworkInterfaces(base::Background());
  ASSERT_EQ(rig.m->Interfaces().count(kA), 0u);
  EXPECT_FALSE(f.alive(lanes[kA]));
  EXPECT_TRUE(f.alive(lanes[kB]));
  req.lane = lanes[kA];
  auto gone = f(req);
  EXPECT_EQ(gone.conn, nullptr);
  ASSERT_NE(gone.err, nullptr);
  EXPECT_NE(gone.err->Message().find("is gone"), std::string::npos) << gone.err->Message();
}

// Calibration against the test server: small flows in a short window.
Options Calibration() {
  Options o;
  o.calibration_window = 3s;
  o.calibration_flows = 4;
  o.calibration_bytes = 256 * 1024;
  return o;
}

TEST(Calibration, MeasuresEnabledInterfacesAndSendsZeros) {
  Rig rig({kA, kB}, true, {{kA, true}, {kB, false}}, Calibration());
  rig.server.Route("PUT", "/cal", test::Response(200));
  EXPECT_TRUE(rig.m->RequiresOutgoingCalibration());
  auto [done, err] = rig.m->CalibrateOutgoingInterfaceRatios(
      base::Background(), "PUT", rig.server.URL("/cal"), {{"x-ms-blob-type", "BlockBlob"}});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_TRUE(done);
  EXPECT_EQ(rig.m->GetOutgoingRatios(), (std::map<std::string, int64_t>{{kA, 1}, {kB, 0}}));
  EXPECT_FALSE(rig.m->RequiresOutgoingCalibration());
  EXPECT_TRUE(rig.m->RequiresIncomingCalibration());
  auto reqs = rig.server.Requests();
  ASSERT_FALSE(reqs.empty());
  for (const auto& r : reqs) {
    if (r.path != "/cal") continue;
    EXPECT_EQ(r.Header("X-Ms-Blob-Type"), "BlockBlob");
    EXPECT_EQ(r.body.find_first_not_of('\0'), std::string::npos);
  }

  // Due again only when the weights are more than an hour old.
  rig.clock->Advance(3600s);
  EXPECT_FALSE(rig.m->RequiresOutgoingCalibration());
  rig.clock->Advance(1s);
  EXPECT_TRUE(rig.m->RequiresOutgoingCalibration());

  // The window closes when the first flow is done, so which interfaces got a rate is a race;
  // the calibration is done either way.
  rig.server.Route("GET", "/file", test::Response(200, std::string(100000, 'f')));
  rig.m->SetEnabledDialers({{kB, true}});
  auto [in_done, in_err] =
      rig.m->CalibrateIncomingInterfaceRatios(base::Background(), rig.server.URL("/file"));
  ASSERT_EQ(in_err, nullptr) << base::Message(in_err);
  EXPECT_TRUE(in_done);
  EXPECT_FALSE(rig.m->RequiresIncomingCalibration());
}

TEST(Calibration, AFailingInterfaceKeepsItsWeight) {
  // kB's proven address is not this machine's: its flows fail at bind, before any packet.
  Options o = Calibration();
  auto sys = std::make_shared<mpiface::FakeSystem>();
  o.ifaces = std::make_shared<mpiface::Manager>(mpiface::Options{sys, {"127.0.0.1:9"}, 2s});
  o.ifaces->cacheValidIP(kB, "203.0.113.9");
  Rig rig({kA, kB}, true, {}, o);
  rig.server.Route("PUT", "/cal", test::Response(200));
  ASSERT_EQ(rig.m->Interfaces().at(kB).IP, "203.0.113.9");

  // A failing flow closes the window at once, so here the failure comes only once the others
  // have moved their bytes (as a connect that times out would), and they close the window only
  // once it has come.
  auto [window, cancel] = base::WithTimeout(base::Background(), 60s);  // ended by the flows, not by time
  base::OneShot<bool> failed;
  CalibrationTest test = [&](const transport::Client& client) -> base::Result<int64_t> {
    auto req = transport::NewRequest("PUT", rig.server.URL("/cal"), std::string(10000, '\0'));
    req.ctx = window;
    auto [resp, err] = client.Do(req);
    if (err) {
      failed.Set(true);
      base::SleepFor(window, 300ms);
      return {0, err};
    }
    EXPECT_EQ(resp->body->Close(), nullptr);
    failed.Wait(window);
    cancel();
    return {10000, nullptr};
  };
  auto [weights, err] = rig.m->calibrate(window, test);
  EXPECT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(weights, (std::map<std::string, int64_t>{{kA, 1}}));  // kB keeps what it had
  EXPECT_TRUE(rig.logger->Contains(Level::kWarning, std::string("failed to calibrate iface ") + kB + ": "));
  EXPECT_TRUE(rig.logger->Contains(Level::kWarning, "calibration flow failure: "));

  // Alone, its failure is the answer and the calibration stays due.
  rig.m->SetEnabledDialers({{kA, false}});
  auto [done, err2] =
      rig.m->CalibrateOutgoingInterfaceRatios(base::Background(), "PUT", rig.server.URL("/cal"), {});
  EXPECT_FALSE(done);
  ASSERT_NE(err2, nullptr);
  EXPECT_NE(err2->Message().find("bind 203.0.113.9"), std::string::npos) << err2->Message();
  EXPECT_TRUE(rig.m->RequiresOutgoingCalibration());
}

TEST(Calibration, OnlyFailuresGiveTheFailureAndKeepTheFlag) {
  Rig rig({kA}, true, {}, Calibration());
  rig.server.Route("PUT", "/cal", test::Response(403, "<Error>signed parts</Error>"));
  auto start = base::Clock::now();
  auto [done, err] =
      rig.m->CalibrateOutgoingInterfaceRatios(base::Background(), "PUT", rig.server.URL("/cal"), {});
  EXPECT_FALSE(done);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "non 200 (403) status: 403 Forbidden");
  EXPECT_LT(base::Clock::now() - start, 2s);  // the first answer closed the window for all
  EXPECT_TRUE(rig.m->RequiresOutgoingCalibration());
  EXPECT_TRUE(rig.logger->Contains(Level::kWarning, "failed to calibrate iface "));
  EXPECT_TRUE(rig.logger->Contains(Level::kWarning, "calibration flow failure: non 200 (403) status"));
  EXPECT_FALSE(rig.logger->Contains(Level::kWarning, "signed parts"));

  auto [bad, bad_err] = rig.m->CalibrateIncomingInterfaceRatios(base::Background(), "not a url");
  EXPECT_FALSE(bad);
  EXPECT_EQ(base::Message(bad_err),
            "failed to create incoming calibration request: parse \"not a url\": invalid URL");
}

TEST(Calibration, NotWhenSwitchedOffAndOneAtATime) {
  {
    Rig rig({kA}, false, {}, Calibration());
    EXPECT_FALSE(rig.m->RequiresOutgoingCalibration());
    auto [done, err] =
        rig.m->CalibrateOutgoingInterfaceRatios(base::Background(), "PUT", rig.server.URL("/cal"), {});
    EXPECT_FALSE(done);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(rig.server.RequestCount(), 0u);
  }
  Rig rig({kA}, true, {}, Calibration());
  rig.server.Route("GET", "/file", test::Response(200, std::string(50000, 'f')).Delay(200ms));
  base::Result<bool> first, second;
  std::jthread a(
      [&] { first = rig.m->CalibrateIncomingInterfaceRatios(base::Background(), rig.server.URL("/file")); });
  std::jthread b(
      [&] { second = rig.m->CalibrateIncomingInterfaceRatios(base::Background(), rig.server.URL("/file")); });
  a.join();
  b.join();
  EXPECT_EQ(first.err, nullptr);
  EXPECT_EQ(second.err, nullptr);
  EXPECT_NE(first.value, second.value);  // the one that waited found nothing left to do
}

}  // namespace
}  // namespace vusk::multiconnect
