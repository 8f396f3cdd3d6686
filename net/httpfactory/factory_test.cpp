#include "net/httpfactory/factory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/transport/transport.h"
#include "pkg/base/time_source.h"
#include "pkg/logging/recording_logger.h"
#include "test/http_server.h"
#include "test/wait.h"

namespace vusk::httpfactory {
namespace {

using namespace std::chrono_literals;

class PlainConn : public transport::Conn {
 public:
  explicit PlainConn(int fd) : fd_(fd) {}
  int Fd() const override { return fd_; }
  void Close(bool) override {}  // the transport closes the socket

 private:
  int fd_;
};

// Dials plain sockets and reports the interface the test names.
std::shared_ptr<MulticonnectInterface> FakeManager(std::string* iface) {
  return NewMulticonnectInterface([iface](const transport::DialRequest& req) -> MulticonnectDial {
    int fd = ::socket(req.family, req.socktype | SOCK_CLOEXEC, req.protocol);
    return {std::make_unique<PlainConn>(fd), *iface, nullptr};
  });
}

transport::DialRequest Loopback() {
  transport::DialRequest req;
  req.family = AF_INET;
  req.socktype = SOCK_STREAM;
  req.network = "tcp4";
  req.address = "127.0.0.1:9";
  return req;
}

TEST(Factory, FlowsAreFiledUnderTheirInterfaceWhileOpen) {
  test::Server srv;
  // Three bytes of a hundred: the connection stays open until the body is closed.
  srv.Route("GET", "/obj", test::Response(200, "abc").Header("Content-Length", "100"));
  std::string iface = "aa:bb:cc:dd:ee:01";
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>());
  transport::TransportOptions o;
  o.disable_keep_alives = true;
  o.dial = f->Dialer();
  auto t = transport::NewHTTPTransport(o);

  auto req = transport::NewRequest("GET", srv.URL("/obj"));
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(f->NetworkInterfaceFlowCount(), (std::map<std::string, int64_t>{{iface, 1}}));
  iface = "";
  auto req2 = transport::NewRequest("GET", srv.URL("/obj"));
  auto [resp2, err2] = t->RoundTrip(req2);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(f->NetworkInterfaceFlowCount(),
            (std::map<std::string, int64_t>{{"", 1}, {"aa:bb:cc:dd:ee:01", 1}}));

  char buf[10];
  EXPECT_EQ(resp->body->Read(buf).n, 3u);
  EXPECT_EQ(resp2->body->Read(buf).n, 3u);
  EXPECT_EQ(resp->body->Close(), nullptr);
  EXPECT_EQ(f->NetworkInterfaceFlowCount(), (std::map<std::string, int64_t>{{"", 1}}));
  // The closed flow's bytes wait for a tick at which its interface has a flow again.
  f->calculateRates(1s);
  EXPECT_EQ(f->Rates(), (std::map<std::string, double>{{"", 24}}));
  EXPECT_EQ(resp2->body->Close(), nullptr);
  f->calculateRates(1s);
  EXPECT_TRUE(f->Rates().empty());
}

TEST(Factory, RatesAreSmoothedPerInterface) {
  std::string iface = "01:02:03:04:05:06";
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>());
  auto a = f->DialContext(Loopback());
  ASSERT_EQ(a.err, nullptr);
  iface = "";
  auto b = f->DialContext(Loopback());
  ASSERT_EQ(b.err, nullptr);

  // The larger direction counts.
  a.conn->AfterRead(1000000);
  a.conn->AfterWrite(2000);
  f->calculateRates(1s);
  EXPECT_DOUBLE_EQ(f->Rates()["01:02:03:04:05:06"], 8000000);
  EXPECT_DOUBLE_EQ(f->Rates()[""], 0);
  a.conn->AfterRead(2000000);
  f->calculateRates(1s);
  EXPECT_DOUBLE_EQ(f->Rates()["01:02:03:04:05:06"], 9600000);
  f->calculateRates(1s);
  EXPECT_DOUBLE_EQ(f->Rates()["01:02:03:04:05:06"], 0);
  a.conn->AfterRead(1000000);
  f->calculateRates(500ms);
  EXPECT_DOUBLE_EQ(f->Rates()["01:02:03:04:05:06"], 0.2 * 16000000);

  // A connection closed before the tick shows 0 while its interface has no flow left; its bytes
  // count at the next tick with one. A second close adds nothing.
  a.conn->AfterWrite(500000);
  a.conn->Close(true);
  a.conn->Close(true);
  f->calculateRates(1s);
  EXPECT_DOUBLE_EQ(f->Rates()["01:02:03:04:05:06"], 0);
  iface = "01:02:03:04:05:06";
  auto c = f->DialContext(Loopback());
  f->calculateRates(1s);
  EXPECT_DOUBLE_EQ(f->Rates()["01:02:03:04:05:06"], 0.2 * 4000000);
  b.conn->Close(true);
  c.conn->Close(true);
  f->calculateRates(1s);
  EXPECT_TRUE(f->Rates().empty());
}

// The totals keep both directions apart, outlive the connections and survive the rate ticks
// that reset the measurement counts.
TEST(Factory, BytesCarriedAccumulatePerInterfaceAndDirection) {
  std::string iface = "01:02:03:04:05:06";
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>());
  auto a = f->DialContext(Loopback());
  ASSERT_EQ(a.err, nullptr);
  a.conn->AfterRead(1000);
  a.conn->AfterWrite(20);
  f->calculateRates(1s);
  a.conn->AfterRead(5);
  a.conn->Close(true);
  iface = "";
  auto b = f->DialContext(Loopback());
  ASSERT_EQ(b.err, nullptr);
  b.conn->AfterWrite(7);
  iface = "01:02:03:04:05:06";
  auto c = f->DialContext(Loopback());
  ASSERT_EQ(c.err, nullptr);
  c.conn->AfterWrite(3);

  auto carried = f->BytesCarried();
  ASSERT_EQ(carried.size(), 2u);
  EXPECT_EQ(carried["01:02:03:04:05:06"].received, 1005);
  EXPECT_EQ(carried["01:02:03:04:05:06"].sent, 23);
  EXPECT_EQ(carried[""].received, 0);
  EXPECT_EQ(carried[""].sent, 7);
  // Open: the one still open per interface; a kept idle one is still open.
  EXPECT_EQ(carried["01:02:03:04:05:06"].open, 1);
  EXPECT_EQ(carried[""].open, 1);
  c.conn->Detach();
  EXPECT_EQ(f->BytesCarried()["01:02:03:04:05:06"].open, 1);
  b.conn->Close(true);
  c.conn->Close(true);
  carried = f->BytesCarried();
  EXPECT_EQ(carried["01:02:03:04:05:06"].open, 0);
  EXPECT_EQ(carried[""].open, 0);
  EXPECT_EQ(carried[""].sent, 7);
}

// The rate loop ticks on the factory's clock: moving it makes a tick, and the elapsed time is its.
TEST(Factory, RatesAreCalculatedOnTheFactorysClock) {
  std::string iface = "01:02:03:04:05:06";
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>(), clock);
  auto a = f->DialContext(Loopback());
  ASSERT_EQ(a.err, nullptr);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread loop([&, ctx = ctx] { f->PeriodicallyCalculateRates(ctx, 1s); });

  a.conn->AfterRead(1000000);
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  clock->Advance(1s);
  EXPECT_TRUE(test::WaitFor([&] { return f->Rates()[iface] == 8000000; }));
  cancel();
  loop.join();
  a.conn->Close(true);
}

// A kept connection is a flow of its interface only while it carries an exchange: idle, it must
// not steer the choice of interfaces.
TEST(Factory, AKeptConnectionIsAFlowOnlyWhileItCarriesAnExchange) {
  test::Server srv;
  srv.Route("GET", "/obj", test::Response(200, "abc"));
  std::string iface = "aa:bb:cc:dd:ee:02";
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>());
  transport::TransportOptions o;
  o.dial = f->Dialer();
  auto t = transport::NewHTTPTransport(o);
  for (int i = 0; i < 2; ++i) {
    auto req = transport::NewRequest("GET", srv.URL("/obj"));
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(f->NetworkInterfaceFlowCount(), (std::map<std::string, int64_t>{{iface, 1}}));
    EXPECT_EQ(transport::ReadAll(*resp->body).value, "abc");
    EXPECT_EQ(resp->body->Close(), nullptr);
    EXPECT_TRUE(f->NetworkInterfaceFlowCount().empty());
  }
  EXPECT_EQ(srv.ConnectionCount(), 1u);
}

// A kept connection carries later exchanges: their bytes wait for the interface's limit under
// their own context, not under the one that dialled it (ended by then).
TEST(Factory, AKeptConnectionWaitsForTheLimitUnderTheExchangeItCarries) {
  std::string iface = "01:02:03:04:05:07";
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>(), clock);
  f->SetMaxDownloadRate(iface, 8000);  // 1,000 bytes a second
  auto [first, endFirst] = base::WithCancel(base::Background());
  auto req = Loopback();
  req.ctx = first;
  auto d = f->DialContext(req);
  ASSERT_EQ(d.err, nullptr);
  endFirst();
  d.conn->Attach(base::Background());
  std::atomic<bool> done = false;
  std::thread reader([&] {
    for (int i = 0; i < 4; ++i) d.conn->BeforeRead(transport::Conn::kMaxSlice);
    done = true;
  });
  // Past the first burst the read sleeps on the clock until it is moved.
  ASSERT_TRUE(clock->WaitForSleepers(1, 30s));
  EXPECT_FALSE(done);
  while (!done) {
    clock->Advance(10s);
    std::this_thread::yield();
  }
  reader.join();
  d.conn->Close(true);
}

TEST(Factory, LimitsMakeThrottlersAndApplyToTheirInterface) {
  std::string iface = "";
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>());
  EXPECT_EQ(f->MaxDownloadRate("aa:00:00:00:00:01"), 0);
  f->SetMaxUploadRate("aa:00:00:00:00:01", 8e6);
  EXPECT_EQ(f->MaxUploadRate("aa:00:00:00:00:01"), 8e6);
  EXPECT_EQ(f->MaxDownloadRate("aa:00:00:00:00:01"), 0);
  f->SetMaxDownloadRates({{"", 1e6}, {"aa:00:00:00:00:01", 2e6}});
  EXPECT_EQ(f->MaxDownloadRate(""), 1e6);
  EXPECT_EQ(f->MaxDownloadRate("aa:00:00:00:00:01"), 2e6);
  EXPECT_EQ(f->MaxUploadRate("aa:00:00:00:00:01"), 8e6);
  f->SetMaxUploadRates({{"aa:00:00:00:00:01", 0}});
  EXPECT_EQ(f->MaxUploadRate("aa:00:00:00:00:01"), 0);
}

// Real time on loopback: a limit holds over a few seconds, both ways. Never more than 10 % faster
// than the limit; the slow side only catches a stall, since a loaded machine (sanitizers, parallel
// tests) can lag behind any limit.
TEST(Factory, LimitsHoldOnLoopback) {
  test::Server srv;
  constexpr size_t kBytes = 2500000;
  constexpr double kLimit = 8e6;  // 1,000,000 bytes per second
  srv.Route("GET", "/down", test::Response(200, std::string(kBytes, 'd')));
  srv.Route("PUT", "/up", test::Response(200));
  std::string iface = "02:00:00:00:00:07";
  auto f = New(FakeManager(&iface), std::make_shared<logging::RecordingLogger>());
  f->SetMaxDownloadRate(iface, kLimit);
  f->SetMaxUploadRate(iface, kLimit);
  transport::TransportOptions o;
  o.disable_keep_alives = true;
  o.dial = f->Dialer();
  auto t = transport::NewHTTPTransport(o);
  // The buckets start full with one burst (65,536 bytes here).
  double expected = (kBytes - 65536) / (kLimit / 8);

  auto start = base::Clock::now();
  auto req = transport::NewRequest("GET", srv.URL("/down"));
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(transport::ReadAll(*resp->body).value.size(), kBytes);
  EXPECT_EQ(resp->body->Close(), nullptr);
  double took = std::chrono::duration<double>(base::Clock::now() - start).count();
  EXPECT_GE(took, expected * 0.9);
  EXPECT_LE(took, expected * 2);

  start = base::Clock::now();
  auto put = transport::NewRequest("PUT", srv.URL("/up"), std::string(kBytes, 'u'));
  auto [resp2, err2] = t->RoundTrip(put);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(resp2->body->Close(), nullptr);
  took = std::chrono::duration<double>(base::Clock::now() - start).count();
  EXPECT_GE(took, expected * 0.9);
  EXPECT_LE(took, expected * 2);
  EXPECT_EQ(srv.Requests().back().body.size(), kBytes);
}

}  // namespace
}  // namespace vusk::httpfactory
