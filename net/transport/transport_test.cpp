#include "net/transport/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "net/transport/layers.h"
#include "net/transport/trickle_body_for_tests.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/errors/error.h"
#include "pkg/errors/url_error.h"
#include "pkg/logging/recording_logger.h"
#include "test/http_server.h"

// The writes curl makes to the one socket a test watches (-1: none).
std::atomic<int> gWatchedFd{-1};
std::atomic<int> gWatchedWrites{0};

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
  using Fn = ssize_t (*)(int, const void*, size_t, int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "send"));
  if (fd == gWatchedFd.load()) ++gWatchedWrites;
  return real(fd, buf, n, flags);
}

namespace vusk::transport {
namespace {

using namespace std::chrono_literals;

std::string Body(Response& resp) {
  auto [text, err] = ReadAll(*resp.body);
  EXPECT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(resp.body->Close(), nullptr);
  return text;
}

TEST(HTTPTransport, SendsWhatTheRequestSaysAndKeepsTheConnection) {
  test::Server srv;
  srv.Route("GET", "/a", test::Response(200, "first").Header("X-Kind", "a").Header("X-Kind", "b"));
  srv.Route("POST", "/b", test::Response(201, "second"));
  auto t = NewHTTPTransport({});

  auto req = NewRequest("GET", srv.URL("/a?sig=1"));
  req.header.Add("x-custom", "one");
  req.header.Add("X-Custom", "two");
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(resp->status, "200 OK");
  EXPECT_EQ(resp->content_length, 5);
  EXPECT_EQ(resp->header.Values("x-kind"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Body(*resp), "first");

  auto post = NewRequest("POST", srv.URL("/b"), "payload");
  auto [resp2, err2] = t->RoundTrip(post);
  ASSERT_EQ(err2, nullptr) << base::Message(err2);
  EXPECT_EQ(resp2->status_code, 201);
  EXPECT_EQ(Body(*resp2), "second");

  // An empty POST says so.
  auto empty = NewRequest("POST", srv.URL("/b"));
  auto [resp3, err3] = t->RoundTrip(empty);
  ASSERT_EQ(err3, nullptr);
  Body(*resp3);

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/a?sig=1");
  EXPECT_FALSE(reqs[0].HasHeader("Accept"));
  EXPECT_FALSE(reqs[0].HasHeader("Expect"));
  int custom = 0;
  for (auto& [k, v] : reqs[0].headers) custom += k == "X-Custom" ? 1 : 0;
  EXPECT_EQ(custom, 2);
  EXPECT_EQ(reqs[1].body, "payload");
  EXPECT_EQ(reqs[1].Header("Content-Length"), "7");
  EXPECT_EQ(reqs[2].Header("Content-Length"), "0");
  EXPECT_EQ(srv.ConnectionCount(), 1u);
}

// A ranged reader that knows the length takes exactly that and closes, never asking for the end:
// the connection is kept all the same.
TEST(HTTPTransport, ABodyReadToItsLengthKeepsTheConnection) {
  for (size_t size : {size_t{1}, size_t{4096}, size_t{100000}}) {
    SCOPED_TRACE(size);
    test::Server srv;
    const std::string body(size, 'k');
    srv.Route("GET", "/f", test::Response(200, body));
    auto t = NewHTTPTransport({});
    for (int round = 0; round < 3; ++round) {
      auto req = NewRequest("GET", srv.URL("/f"));
      req.header.Set("Range", "bytes=0-" + std::to_string(size - 1));
      auto [resp, err] = t->RoundTrip(req);
      ASSERT_EQ(err, nullptr) << base::Message(err);
      std::string got(size, '\0');
      for (size_t at = 0; at < size;) {
        auto r = resp->body->Read(std::span<char>(got.data() + at, size - at));
        ASSERT_EQ(r.err, nullptr) << base::Message(r.err);
        at += r.n;
      }
      EXPECT_EQ(got, body);
      EXPECT_EQ(resp->body->Close(), nullptr);
    }
    EXPECT_EQ(srv.ConnectionCount(), 1u);
  }
}

TEST(HTTPTransport, LargeBodiesBothWaysAndChunkedUploads) {
  test::Server srv;
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  srv.Route("GET", "/big", test::Response(200, big));
  srv.Route("PUT", "/up", test::Response(200));
  auto t = NewHTTPTransport({});

  auto req = NewRequest("GET", srv.URL("/big"));
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_EQ(err, nullptr);
  std::string got;
  char buf[1000];
  for (;;) {
    auto r = resp->body->Read(buf);
    got.append(buf, r.n);
    if (r.err == readers::Eof()) break;
    ASSERT_EQ(r.err, nullptr);
  }
  EXPECT_EQ(got, big);
  EXPECT_EQ(resp->body->Close(), nullptr);

  Request put;
  put.method = "PUT";
  put.url = srv.URL("/up");
  put.body = std::make_shared<TrickleBody>("0123456789abcdef");
  put.content_length = -1;
  auto [resp2, err2] = t->RoundTrip(put);
  ASSERT_EQ(err2, nullptr) << base::Message(err2);
  Body(*resp2);
  auto reqs = srv.Requests();
  EXPECT_EQ(reqs.back().body, "0123456789abcdef");
  EXPECT_EQ(reqs.back().Header("Transfer-Encoding"), "chunked");
}

TEST(HTTPTransport, RefusesHeadersThatCouldSplitTheRequest) {
  test::Server srv;
  auto t = NewHTTPTransport({});
  for (const std::string& bad :
       {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto req = NewRequest("GET", srv.URL("/"));
    req.header.Set("X-Value", bad);
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), "net/http: invalid header field value for \"X-Value\"");
  }
  auto req = NewRequest("GET", "ftp://127.0.0.1/");
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(srv.RequestCount(), 0u);
}

#ifdef VUSK_CHECKED_LOCKS
TEST(HTTPTransportDeathTest, ARequestUnderACheckedLockEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::Server srv;
  auto t = NewHTTPTransport({});
  base::CheckedMutex mu("session lock");
  auto send = [&] {
    auto req = NewRequest("GET", srv.URL("/v1/x?token=secret"));
    return t->RoundTrip(req).err;
  };
  EXPECT_DEATH(
      {
        std::lock_guard lk(mu);
        (void)send();
      },
      "GET http://127.0.0.1:[0-9]+/v1/x started while the session lock is held");
  // Released, the same request goes out.
  EXPECT_EQ(send(), nullptr);
}
#endif

TEST(HTTPTransport, CancellationEndsTheExchangeAtOnce) {
  test::Server srv;
  srv.Route("GET", "/slow", test::Response(200, "late").Delay(20s));
  auto t = NewHTTPTransport({});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto req = NewRequest("GET", srv.URL("/slow"));
  req.ctx = ctx;
  std::thread canceller([&] {
    srv.WaitForRequests(1);
    cancel();
  });
  auto start = base::Clock::now();
  auto [resp, err] = t->RoundTrip(req);
  canceller.join();
  EXPECT_EQ(err, base::Canceled());
  EXPECT_LT(base::Clock::now() - start, 5s);
  srv.Stop();
}

TEST(HTTPTransport, DeadlinesOfItsOwn) {
  test::Server srv;
  srv.Route("GET", "/slow", test::Response(200, "late").Delay(5s));
  TransportOptions o;
  o.response_header_timeout = 100ms;
  auto t = NewHTTPTransport(o);
  auto req = NewRequest("GET", srv.URL("/slow"));
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "net/http: timeout awaiting response headers");
  auto tf = base::As<errors::TransportFailure>(err);
  ASSERT_NE(tf, nullptr);
  EXPECT_TRUE(tf->Timeout());
  srv.Stop();
}

TEST(HTTPTransport, CutBodiesAndRefusedConnectionsFail) {
  test::Server srv;
  srv.Route("GET", "/cut", test::Response(200, std::string(100000, 'x')).DropAfterBody(1000));
  srv.Route("GET", "/long-cut", test::Response(200, std::string(3 << 20, 'x')).DropAfterBody(2 << 20));
  auto t = NewHTTPTransport({});
  for (const auto& [path, ranged] : {std::pair{"/cut", false}, std::pair{"/long-cut", true}}) {
    auto req = NewRequest("GET", srv.URL(path));
    if (ranged) req.header.Set("Range", "bytes=0-");
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_EQ(err, nullptr);
    auto [text, rerr] = ReadAll(*resp->body);
    ASSERT_NE(rerr, nullptr) << path;
    EXPECT_EQ(rerr->Message(), "unexpected EOF") << path;
    auto tf = base::As<errors::TransportFailure>(rerr);
    ASSERT_NE(tf, nullptr) << path;
    EXPECT_EQ(tf->CurlCode(), CURLE_PARTIAL_FILE) << path;
    EXPECT_LT(text.size(), ranged ? size_t{3 << 20} : size_t{100000}) << path;
    EXPECT_EQ(resp->body->Close(), nullptr);
  }

  std::string url = srv.URL("/");
  srv.Stop();
  auto req2 = NewRequest("GET", url);
  auto [resp2, err2] = t->RoundTrip(req2);
  ASSERT_NE(err2, nullptr);
  auto tf = base::As<errors::TransportFailure>(err2);
  ASSERT_NE(tf, nullptr);
  EXPECT_EQ(tf->CurlCode(), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(tf->OsErrno(), ECONNREFUSED);
}

// Counts what passes a dialled connection.
struct Counters {
  std::atomic<int> dials = 0;
  std::atomic<int> closed_connected = 0;
  std::atomic<int> closed_unconnected = 0;
  std::atomic<int64_t> read = 0;
  std::atomic<int64_t> written = 0;
  std::atomic<size_t> largest_slice = 0;
};

class CountingConn : public Conn {
 public:
  CountingConn(int fd, Counters* c) : fd_(fd), c_(c) {}
  int Fd() const override { return fd_; }
  void BeforeRead(size_t n) override { Note(n); }
  void AfterRead(size_t n) override { c_->read += static_cast<int64_t>(n); }
  void BeforeWrite(size_t n) override { Note(n); }
  void AfterWrite(size_t n) override { c_->written += static_cast<int64_t>(n); }
  void Close(bool connected) override { (connected ? c_->closed_connected : c_->closed_unconnected)++; }

 private:
  void Note(size_t n) {
    size_t cur = c_->largest_slice;
    while (n > cur && !c_->largest_slice.compare_exchange_weak(cur, n)) {
    }
  }
  int fd_;
  Counters* c_;
};

TEST(HTTPTransport, DialledConnectionsSeeEveryBodyByte) {
  test::Server srv;
  std::string big(1 << 20, 'd');
  srv.Route("PUT", "/up", test::Response(200, big));
  Counters c;
  TransportOptions o;
  o.disable_keep_alives = true;
  o.dial = [&c](const DialRequest& req) -> DialResult {
    ++c.dials;
    EXPECT_EQ(req.network, "tcp4");
    EXPECT_TRUE(req.address.starts_with("127.0.0.1:"));
    int fd = ::socket(req.family, req.socktype | SOCK_CLOEXEC, req.protocol);
    return {std::make_unique<CountingConn>(fd, &c), nullptr};
  };
  auto t = NewHTTPTransport(o);
  for (int i = 0; i < 2; ++i) {
    auto req = NewRequest("PUT", srv.URL("/up"), std::string(300000, 'u'));
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(Body(*resp).size(), big.size());
  }
  EXPECT_EQ(c.dials, 2);
  EXPECT_EQ(srv.ConnectionCount(), 2u);
  EXPECT_EQ(c.closed_connected, 2);
  EXPECT_EQ(c.read, 2 * (1 << 20));
  EXPECT_EQ(c.written, 2 * 300000);
  EXPECT_LE(c.largest_slice, Conn::kMaxSlice);

  // A connection that never reached its peer is closed as such, and the failure is the dial's.
  std::string url = srv.URL("/up");
  srv.Stop();
  auto req = NewRequest("GET", url);
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(c.closed_unconnected, 1);

  o.dial = [](const DialRequest& req) -> DialResult {
    return {nullptr, base::NewFailure("dial " + req.network + " " + req.address + ": refused by test")};
  };
  auto t2 = NewHTTPTransport(o);
  auto req2 = NewRequest("GET", url);
  auto [resp2, err2] = t2->RoundTrip(req2);
  ASSERT_NE(err2, nullptr);
  EXPECT_TRUE(err2->Message().ends_with(": refused by test")) << err2->Message();
}

// A small body in memory leaves in the same write as its request's head (a peer gets it in one
// piece, not two), and the request is the one a body read as it goes makes: no type of curl's
// own, its length, every byte counted by the dialled connection's throttle.
TEST(HTTPTransport, ASmallBodyInMemoryLeavesWithItsHead) {
  test::Server srv;
  srv.Route("POST", "/b", test::Response(201, "ok"));
  srv.Route("PUT", "/b", test::Response(200, "ok"));
  Counters c;
  TransportOptions o;
  o.dial = [&c](const DialRequest& req) -> DialResult {
    ++c.dials;
    int fd = ::socket(req.family, req.socktype | SOCK_CLOEXEC, req.protocol);
    gWatchedFd = fd;
    return {std::make_unique<CountingConn>(fd, &c), nullptr};
  };
  auto t = NewHTTPTransport(o);
  struct Case {
    std::string method, body, type;
  };
  const std::vector<Case> cases{{"POST", R"({"name":"a.bin"})", "application/json"},
                                {"PUT", std::string(32 * 1024, 'p'), ""},
                                {"POST", "", ""}};
  int64_t bytes = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method + " of " + std::to_string(k.body.size()));
    auto req = NewRequest(k.method, srv.URL("/b"), k.body, true);
    if (!k.type.empty()) req.header.Set("Content-Type", k.type);
    gWatchedWrites = 0;
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(Body(*resp), "ok");
    EXPECT_EQ(gWatchedWrites.load(), 1);
    bytes += static_cast<int64_t>(k.body.size());
  }
  gWatchedFd = -1;
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(reqs[i].method, cases[i].method);
    EXPECT_EQ(reqs[i].body, cases[i].body);
    EXPECT_EQ(reqs[i].Header("Content-Length"), std::to_string(cases[i].body.size()));
    EXPECT_EQ(reqs[i].HasHeader("Content-Type"), !cases[i].type.empty());
    EXPECT_EQ(reqs[i].Header("Content-Type"), cases[i].type);
    EXPECT_FALSE(reqs[i].HasHeader("Expect"));
  }
  EXPECT_EQ(c.dials, 1);
  EXPECT_EQ(c.written, bytes);
}

// A reader that takes less than the peer sends holds the transfer back: between reads the
// transport keeps at most one write callback's piece beyond what was read (the connection's
// hooks count what it took), and a paused transfer goes on where it stopped. So with curl's
// default receive buffer and with the largest one, for a body curl decodes and for a ranged one,
// whose bytes after the first come straight from the socket (and whose connection then goes).
TEST(HTTPTransport, BodiesArePulledAsTheyAreRead) {
  // A closed range of a few KiB gets a receive buffer of its own size; this server answers it
  // with the whole body all the same.
  for (const auto& [receive, range] :
       {std::pair{Conn::kMaxSlice, ""}, std::pair{size_t{512 * 1024}, ""},
        std::pair{Conn::kMaxSlice, "bytes=0-"}, std::pair{size_t{512 * 1024}, "bytes=0-"},
        std::pair{size_t{512 * 1024}, "bytes=0-4999"}}) {
    const bool ranged = *range != 0;
    SCOPED_TRACE(testing::Message() << receive << " " << range);
    test::Server srv;
    std::string big(4 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    srv.Route("GET", "/big", test::Response(200, big));
    Counters c;
    TransportOptions o;
    o.receive_buffer_size = receive;
    o.dial = [&c](const DialRequest& req) -> DialResult {
      ++c.dials;
      int fd = ::socket(req.family, req.socktype | SOCK_CLOEXEC, req.protocol);
      return {std::make_unique<CountingConn>(fd, &c), nullptr};
    };
    auto t = NewHTTPTransport(o);
    // Sizes around curl's 16 KiB pieces and both receive buffers, taken in turn.
    const size_t sizes[] = {1, 7, 1000, 16384, 16385, 65536, 100000, 524288, 600000};
    std::vector<char> buf(600000);
    for (int round = 0; round < 2; ++round) {
      c.read = 0;
      auto req = NewRequest("GET", srv.URL("/big"));
      if (ranged) req.header.Set("Range", range);
      auto [resp, err] = t->RoundTrip(req);
      ASSERT_EQ(err, nullptr) << base::Message(err);
      std::string got;
      for (size_t i = 0;; ++i) {
        auto r = resp->body->Read(std::span<char>(buf.data(), sizes[i % std::size(sizes)]));
        got.append(buf.data(), r.n);
        ASSERT_LE(c.read - static_cast<int64_t>(got.size()), CURL_MAX_WRITE_SIZE) << "after " << got.size();
        if (r.err == readers::Eof()) break;
        ASSERT_EQ(r.err, nullptr) << r.err->Message();
      }
      EXPECT_TRUE(got == big) << got.size() << " bytes of " << big.size();
      EXPECT_EQ(c.read, static_cast<int64_t>(big.size()));
      EXPECT_LE(c.largest_slice, Conn::kMaxSlice);
      EXPECT_EQ(resp->body->Close(), nullptr);
    }
    // Pausing does not cost the connection: the second exchange reused it.
    EXPECT_EQ(c.dials, ranged ? 2 : 1);
    EXPECT_EQ(srv.ConnectionCount(), ranged ? 2u : 1u);
  }
}

// What one connection of a lane saw: the exchanges it carried, whether it was closed, and how
// often its hooks ran with a context that had ended (a kept connection still holding its first
// exchange's).
struct LaneRecord {
  std::string lane;
  int exchanges = 0;
  bool closed = false;
  int stale = 0;
};

class LaneConn : public Conn {
 public:
  LaneConn(int fd, LaneRecord* r) : fd_(fd), r_(r) {}
  int Fd() const override { return fd_; }
  void Attach(const base::Context& ctx) override {
    ctx_ = ctx;
    ++r_->exchanges;
  }
  void BeforeRead(size_t) override { r_->stale += ctx_.Err() ? 1 : 0; }
  void Close(bool) override { r_->closed = true; }

 private:
  int fd_;
  LaneRecord* r_;
  base::Context ctx_;
};

TEST(HTTPTransport, KeptConnectionsStayOnTheLaneTheyWereDialledOn) {
  test::Server srv;
  srv.Route("GET", "/s", test::Response(200, std::string(5000, 's')));
  std::mutex mu;
  std::string next;
  std::set<std::string> gone;
  std::deque<LaneRecord> conns;
  TransportOptions o;
  o.dial = [&](const DialRequest& req) -> DialResult {
    EXPECT_TRUE(req.lane.has_value());
    int fd = ::socket(req.family, req.socktype | SOCK_CLOEXEC, req.protocol);
    std::lock_guard lk(mu);
    conns.push_back(LaneRecord{req.lane.value_or("?")});
    return {std::make_unique<LaneConn>(fd, &conns.back()), nullptr};
  };
  o.dial.choose = [&](const DialRequest&) {
    std::lock_guard lk(mu);
    return next;
  };
  o.dial.alive = [&](const std::string& lane) {
    std::lock_guard lk(mu);
    return gone.count(lane) == 0;
  };
  auto t = NewHTTPTransport(o);
  auto get = [&](const std::string& lane) {
    {
      std::lock_guard lk(mu);
      next = lane;
    }
    base::Context ctx;
    base::CancelFunc cancel;
    std::tie(ctx, cancel) = base::WithCancel(base::Background());
    auto req = NewRequest("GET", srv.URL("/s"));
    req.ctx = ctx;
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(Body(*resp).size(), 5000u);
    cancel();  // a kept connection must not wait on this context any more
  };
  struct Step {
    std::string lane;
    bool gone_before = false;
    size_t connections;  // accepted by the server after the step
  };
  const Step steps[] = {{"a", false, 1}, {"a", false, 1}, {"b", false, 2}, {"a", false, 2},
                        {"b", false, 2}, {"", false, 3},  {"a", true, 4},  {"a", false, 4}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i << " lane " << steps[i].lane);
    if (steps[i].gone_before) {
      std::lock_guard lk(mu);
      gone.insert(steps[i].lane);
    }
    get(steps[i].lane);
    EXPECT_EQ(srv.ConnectionCount(), steps[i].connections);
    if (steps[i].gone_before) {
      std::lock_guard lk(mu);
      gone.clear();
    }
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(conns.size(), 4u);
  std::vector<std::tuple<std::string, int, bool>> seen;
  for (const auto& c : conns) {
    seen.emplace_back(c.lane, c.exchanges, c.closed);
    EXPECT_EQ(c.stale, 0) << c.lane;
  }
  // The lane that went had its kept connection closed before a new one was dialled for it.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, int, bool>>{
                      {"a", 3, true}, {"b", 2, false}, {"", 1, false}, {"a", 2, false}}));
}

// A body that counts how often it is closed; it can be rewound.
class ClosingBody : public BytesBody {
 public:
  explicit ClosingBody(std::string data) : BytesBody(std::move(data)) {}
  base::FailurePtr Close() override {
    ++closes;
    return nullptr;
  }
  std::atomic<int> closes = 0;
};

// The transport closes a request's body once per attempt, whichever way the attempt ends; a
// retrying client's every attempt is closed.
TEST(HTTPTransport, RequestBodiesAreClosedWhenTheirAttemptEnds) {
  test::Server srv;
  srv.Route("PUT", "/ok", test::Response(200, "done"));
  srv.Route("PUT", "/flaky", test::Sequence({test::Response(500), test::Response(503), test::Response(200)}));
  const std::string up = srv.URL("/ok");
  auto [ended, cancel] = base::WithCancel(base::Background());
  cancel();
  struct Case {
    const char* name;
    std::string url;
    std::string header;  // added as X-Test
    base::Context ctx;
  };
  const Case cases[] = {
      {"answered", up, "", base::Background()},
      {"refused header", up, "a\r\nb", base::Background()},
      {"invalid URL", "http://[::1", "", base::Background()},
      {"context ended", up, "", ended},
      {"no peer", "http://127.0.0.1:1/", "", base::Background()},
  };
  auto t = NewHTTPTransport({});
  for (const auto& tc : cases) {
    auto body = std::make_shared<ClosingBody>("payload");
    Request req;
    req.method = "PUT";
    req.url = tc.url;
    req.ctx = tc.ctx;
    if (!tc.header.empty()) req.header.Set("X-Test", tc.header);
    req.body = body;
    req.content_length = 7;
    auto [resp, err] = t->RoundTrip(req);
    // Answered: closed once sent, before the answer's body is read.
    EXPECT_EQ(body->closes, 1) << tc.name;
    if (resp) Body(*resp);
    EXPECT_EQ(body->closes, 1) << tc.name;
  }

  auto body = std::make_shared<ClosingBody>("payload");
  auto retrying = WithRetries(t, 5, 1ms, 1ms, {500, 503}, {}, std::make_shared<logging::RecordingLogger>(),
                              [](const base::Context&, base::Duration) {});
  Request req;
  req.method = "PUT";
  req.url = srv.URL("/flaky");
  req.body = body;
  req.content_length = 7;
  auto [resp, err] = retrying->RoundTrip(req);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(resp->status_code, 200);
  Body(*resp);
  EXPECT_EQ(body->closes, 3);
  auto reqs = srv.Requests();
  ASSERT_GE(reqs.size(), 3u);
  for (size_t i = reqs.size() - 3; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].body, "payload");
  srv.Stop();
}

// Also while the body is received straight from the socket (ranged, long): a close or the
// request's cancellation wakes the read's wait.
TEST(HTTPTransport, ClosingABodyFromAnotherThreadEndsItsRead) {
  struct Case {
    const char* length;
    bool ranged;
    bool cancel;
    const char* failure;
  };
  for (const Case& c : {Case{"1000", false, false, "http: read on closed response body"},
                        Case{"2097152", true, false, "http: read on closed response body"},
                        Case{"2097152", true, true, "context canceled"}}) {
    SCOPED_TRACE(testing::Message() << c.length << (c.cancel ? " cancelled" : ""));
    test::Server srv;
    srv.Route("GET", "/stall", test::Response(200, std::string(10, 'x')).Header("Content-Length", c.length));
    auto t = NewHTTPTransport({});
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto req = NewRequest("GET", srv.URL("/stall"));
    req.ctx = ctx;
    if (c.ranged) req.header.Set("Range", "bytes=0-");
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_EQ(err, nullptr);
    char buf[100];
    auto first = resp->body->Read(buf);
    EXPECT_EQ(first.n, 10u);
    // Whether the close lands before or during the read, the read ends with the same failure.
    std::thread closer([&] {
      if (c.cancel) {
        cancel();
      } else {
        errors::Ignore(resp->body->Close(), "the read is what is checked");
      }
    });
    const auto start = base::Clock::now();
    auto r = resp->body->Read(buf);
    closer.join();
    ASSERT_NE(r.err, nullptr);
    EXPECT_EQ(r.err->Message(), c.failure);
    EXPECT_LT(base::Clock::now() - start, 5s);
    srv.Stop();
  }
}

// A body that holds its bytes and hands them out in place, a piece at a time, or copies them
// (inPlace false: as a body that holds none). Counts the bytes each way gave.
class HeldBody : public Body {
 public:
  HeldBody(std::shared_ptr<const std::string> data, size_t piece, bool inPlace)
      : data_(std::move(data)), piece_(piece), inPlace_(inPlace) {}
  readers::IOResult Read(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), data_->size() - pos_);
    std::memcpy(buf.data(), data_->data() + pos_, n);
    pos_ += n;
    copied += n;
    return {n, pos_ == data_->size() ? readers::Eof() : nullptr};
  }
  bool InPlace() const override { return inPlace_; }
  InPlaceBytes ReadInPlace(size_t max) override {
    const size_t n = std::min({max, piece_, data_->size() - pos_});
    if (n == 0) return {{}, readers::Eof()};
    std::span<const char> out(data_->data() + pos_, n);
    pos_ += n;
    inPlaceBytes += n;
    return {out, nullptr};
  }
  bool CanSeek() const override { return true; }
  base::FailurePtr SeekStart() override {
    pos_ = 0;
    return nullptr;
  }
  size_t copied = 0;
  size_t inPlaceBytes = 0;

 private:
  std::shared_ptr<const std::string> data_;
  size_t piece_;
  bool inPlace_;
  size_t pos_ = 0;
};

std::shared_ptr<const std::string> Pattern(size_t size) {
  auto data = std::make_shared<std::string>(size, '\0');
  for (size_t i = 0; i < size; ++i) (*data)[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return data;
}

// A long body held in place goes to a plain-text peer from where it lies, not through curl's
// buffer: the peer gets every byte under the length the head states, a dialled connection's
// hooks count every byte in slices of at most kMaxSlice, and the connection is kept.
TEST(HTTPTransport, ALongBodyHeldInPlaceIsSentFromWhereItLies) {
  const auto data = Pattern(3 * 1024 * 1024 + 5);
  for (const bool dialled : {false, true}) {
    SCOPED_TRACE(dialled ? "dialled" : "curl's own connection");
    test::Server srv;
    srv.Route("PUT", "/up", test::Response(200, "ok"));
    Counters c;
    TransportOptions o;
    if (dialled) {
      o.dial = [&c](const DialRequest& req) -> DialResult {
        ++c.dials;
        int fd = ::socket(req.family, req.socktype | SOCK_CLOEXEC, req.protocol);
        return {std::make_unique<CountingConn>(fd, &c), nullptr};
      };
    }
    auto t = NewHTTPTransport(o);
    for (int round = 0; round < 2; ++round) {
      auto body = std::make_shared<HeldBody>(data, 100 * 1000 + 7, true);
      Request req;
      req.method = "PUT";
      req.url = srv.URL("/up");
      req.body = body;
      req.content_length = static_cast<int64_t>(data->size());
      auto [resp, err] = t->RoundTrip(req);
      ASSERT_EQ(err, nullptr) << base::Message(err);
      EXPECT_EQ(resp->status_code, 200);
      EXPECT_EQ(Body(*resp), "ok");
      // Only the last byte went through curl.
      EXPECT_EQ(body->copied, 1u);
      EXPECT_EQ(body->inPlaceBytes, data->size() - 1);
    }
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
      EXPECT_TRUE(r.body == *data) << r.body.size() << " bytes of " << data->size();
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(data->size()));
      int lengths = 0;
      for (const auto& [name, value] : r.headers)
        lengths += strcasecmp(name.c_str(), "content-length") == 0 ? 1 : 0;
      EXPECT_EQ(lengths, 1);
    }
    EXPECT_EQ(srv.ConnectionCount(), 1u);
    if (dialled) {
      EXPECT_EQ(c.dials, 1);
      EXPECT_EQ(c.written, 2 * static_cast<int64_t>(data->size()));
      EXPECT_LE(c.largest_slice, Conn::kMaxSlice);
    }
  }
}

// A peer that stops reading a long body: an error answer it sends before the body's end is the
// exchange's answer, and a cancellation ends the exchange while it waits for room, whether the
// body is sent in place or through curl's buffer.
TEST(HTTPTransport, APeerThatStopsReadingALongBody) {
  const auto data = Pattern(64 * 1024 * 1024);
  for (const bool inPlace : {true, false}) {
    for (const bool answers : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << (inPlace ? "in place" : "copied") << (answers ? ", answers 403" : ", silent"));
      const auto [listener, port] = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return std::pair{fd, ntohs(a.sin_port)};
      }();
      std::promise<void> gotHead;
      std::promise<void> finished;
      std::thread peer([&, listener = listener] {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        gotHead.set_value();
        if (answers) {
          static const char kAnswer[] =
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\nConnection: close\r\n\r\ndenied";
          EXPECT_EQ(::send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL),
                    static_cast<ssize_t>(sizeof kAnswer - 1));
        }
        // Reads nothing more until the exchange is over.
        finished.get_future().wait();
        ::close(c);
      });
      auto t = NewHTTPTransport({});
      auto [ctx, cancel] = base::WithCancel(base::Background());
      auto body = std::make_shared<HeldBody>(data, 256 * 1024, inPlace);
      Request req;
      req.method = "PUT";
      req.url = "http://127.0.0.1:" + std::to_string(port) + "/up";
      req.ctx = ctx;
      req.body = body;
      req.content_length = static_cast<int64_t>(data->size());
      std::thread canceller([&, gotHead = gotHead.get_future()]() mutable {
        gotHead.wait();
        if (!answers) cancel();
      });
      auto [resp, err] = t->RoundTrip(req);
      canceller.join();
      if (answers) {
        ASSERT_EQ(err, nullptr) << base::Message(err);
        EXPECT_EQ(resp->status_code, 403);
        EXPECT_EQ(Body(*resp), "denied");
      } else {
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->Message(), "context canceled");
      }
      EXPECT_LT(body->copied + body->inPlaceBytes, data->size());
      finished.set_value();
      peer.join();
      ::close(listener);
    }
  }
}

}  // namespace
}  // namespace vusk::transport
