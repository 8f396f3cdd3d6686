// The API server over loopback: HTTP/1.1, TLS with HTTP/2, unix sockets, limits, time-outs and
// the graceful shutdown.
#include "restapi/server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "pkg/logging/recording_logger.h"
#include "pkg/test/temp_dir.h"
#include "pkg/test/wait.h"
#include "restapi/configure_api.h"
#include "restapi/embedded_spec.h"

namespace vusk::restapi {
namespace {

using operations::Request;
using operations::Response;

std::unique_ptr<Listener> LoopbackListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  return std::make_unique<Listener>(fd, Listener::Kind::kTCP, "127.0.0.1:" + std::to_string(port), port,
                                    true);
}

std::unique_ptr<Listener> UnixListener(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  return std::make_unique<Listener>(fd, Listener::Kind::kUnix, path, 0, false);
}

struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
  long version = 0;  // CURL_HTTP_VERSION_*
  CURLcode code = CURLE_OK;
};

struct Fetch {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers = {};
  std::optional<std::string> body = std::nullopt;
  bool http2 = false;
  std::string unix_socket = {};
  // The client gives up on the exchange once this is set.
  const std::atomic<bool>* abort = nullptr;
};

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

int AbortWhenSet(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

Reply Get(const Fetch& f) {
  Reply r;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, f.method.c_str());
  if (f.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, f.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (!f.unix_socket.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, f.unix_socket.c_str());
  if (f.abort) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenSet);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, f.abort);
  }
  if (f.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, f.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(f.body->size()));
  }
  curl_slist* list = nullptr;
  for (const std::string& h : f.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  r.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &r.version);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return r;
}

// A server serving on its own thread until the test ends.
class Running {
 public:
  Running(ServerOptions options, std::unique_ptr<Listener> listener) {
    auto [server, err] = Server::New(std::move(options));
    EXPECT_EQ(err, nullptr) << base::Message(err);
    server_ = std::move(server);
    served_ = std::async(std::launch::async,
                         [this, l = std::move(listener)]() mutable { return server_->Serve(std::move(l)); });
  }
  ~Running() { Stop(); }
  base::FailurePtr Stop() {
    if (!stopped_) {
      server_->Shutdown();
      result_ = served_.get();
      stopped_ = true;
    }
    return result_;
  }
  Server& server() { return *server_; }

 private:
  std::unique_ptr<Server> server_;
  std::future<base::FailurePtr> served_;
  base::FailurePtr result_;
  bool stopped_ = false;
};

// The whole API as the agent serves it, without handlers and without a key.
operations::HTTPHandler WholeAPI(std::unique_ptr<operations::VuskAPI>& keep) {
  auto [spec, err] = LoadSwaggerSpec(SwaggerJSON());
  EXPECT_EQ(err, nullptr);
  keep = operations::NewVuskAPI(std::move(spec));
  return configureAPIHandlers(*keep, {});
}

operations::HTTPHandler Echo() {
  return [](const Request& req, Response& w) {
    w.status = 200;
    w.SetHeader("Content-Type", "text/plain");
    w.body = req.method + " " + req.target + " " + req.body;
    if (const std::string* host = req.Header("Host")) w.body += " host=" + *host;
  };
}

TEST(Server, ServesPlainHTTP) {
  std::unique_ptr<operations::VuskAPI> api;
  auto listener = LoopbackListener();
  const std::string base = "http://" + listener->Address();
  Running s({.handler = WholeAPI(api)}, std::move(listener));
  Reply r = Get({.url = base + "/api/v1/about"});
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.body, "\"operation About has not yet been implemented\"\n");
  EXPECT_EQ(r.version, CURL_HTTP_VERSION_1_1);
  Reply doc = Get({.url = base + "/swagger.json"});
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body, SwaggerJSON());
  Reply head = Get({.url = base + "/api/v1/about", .method = "HEAD"});
  EXPECT_EQ(head.status, 405);
  EXPECT_THAT(head.headers, ::testing::HasSubstr("Allow: GET"));
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(s.Stop(), ErrServerClosed());
}

TEST(Server, OffersHTTP2OnTLS) {
  auto [pair, err] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(std::chrono::system_clock::now()));
  ASSERT_EQ(err, nullptr);
  auto listener = LoopbackListener();
  const std::string base = "https://" + listener->Address();
  Running s({.handler = Echo(), .tls = pair}, std::move(listener));
  Reply h2 = Get({.url = base + "/x?y=1", .method = "POST", .body = "payload", .http2 = true});
  ASSERT_EQ(h2.code, CURLE_OK) << curl_easy_strerror(h2.code);
  EXPECT_EQ(h2.version, CURL_HTTP_VERSION_2_0);
  EXPECT_EQ(h2.status, 200);
  EXPECT_EQ(h2.body, "POST /x?y=1 payload host=" + base.substr(8));
  Reply h1 = Get({.url = base + "/z"});
  EXPECT_EQ(h1.version, CURL_HTTP_VERSION_1_1);
  EXPECT_EQ(h1.body, "GET /z  host=" + base.substr(8));
  // Several exchanges on one HTTP/2 connection at once.
  std::vector<std::future<Reply>> many;
  for (int i = 0; i < 8; ++i) {
    many.push_back(std::async(
        std::launch::async, [&, i] { return Get({.url = base + "/n" + std::to_string(i), .http2 = true}); }));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(many[i].get().status, 200);
}

TEST(Server, ServesAUnixSocket) {
  test::TempDir dir;
  const std::string path = dir.Join("api.sock");
  Running s({.handler = Echo()}, UnixListener(path));
  Reply r = Get({.url = "http://localhost/over/unix", .unix_socket = path});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET /over/unix  host=localhost");
  s.Stop();
  EXPECT_FALSE(std::filesystem::exists(path)) << "closing the listener removes its socket file";
}

TEST(Server, RefusesOversizedRequestsAndGoesOn) {
  auto listener = LoopbackListener();
  const std::string base = "http://" + listener->Address();
  Running s({.handler = Echo(), .max_header_bytes = 4096, .max_body_bytes = 1024}, std::move(listener));
  Reply big_head = Get({.url = base + "/h", .headers = {"X-Big: " + std::string(8192, 'a')}});
  EXPECT_EQ(big_head.status, 431);
  Reply big_body = Get({.url = base + "/b", .method = "POST", .body = std::string(4096, 'b')});
  EXPECT_EQ(big_body.status, 413);
  EXPECT_EQ(big_body.body, R"({"code":413,"message":"request body too large"})");
  EXPECT_EQ(Get({.url = base + "/ok"}).status, 200);
}

// Connects and sends `text`; true when the server then closes the connection.
bool ServerCloses(uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
  ::send(fd, text.data(), text.size(), 0);
  pollfd p{fd, POLLIN, 0};
  bool closed = false;
  if (::poll(&p, 1, 10000) == 1) {
    char buf[64];
    closed = ::recv(fd, buf, sizeof(buf), 0) <= 0;
  }
  ::close(fd);
  return closed;
}

TEST(Server, DropsAClientSlowToSendItsHead) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  Running s({.handler = Echo(), .read_header_timeout = std::chrono::milliseconds(100)}, std::move(listener));
  EXPECT_TRUE(ServerCloses(port, "GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_EQ(Get({.url = "http://127.0.0.1:" + std::to_string(port) + "/"}).status, 200);
}

TEST(Server, ShutdownLetsARequestInFlightFinish) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  auto listener = LoopbackListener();
  const std::string base = "http://" + listener->Address();
  const uint16_t port = listener->Port();
  Running s({.handler =
                 [&](const Request&, Response& w) {
                   std::unique_lock lock(mu);
                   entered = true;
                   cv.notify_all();
                   cv.wait(lock, [&] { return release; });
                   w.status = 200;
                   w.body = "finished";
                 }},
            std::move(listener));
  auto reply = std::async(std::launch::async, [&] { return Get({.url = base + "/slow"}); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> shut{false};
  std::thread shutdown([&] {
    s.server().Shutdown();
    shut = true;
  });
  // New connections are refused once the listener is closed; the request still runs.
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
    ::close(fd);
    if (refused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(shut) << "shutdown returned with a request in flight";
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  Reply r = reply.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "finished");
  shutdown.join();
  EXPECT_TRUE(shut);
  EXPECT_EQ(s.Stop(), ErrServerClosed());
}

// A handler that waits on its request's context and tells when the wait ended.
struct ContextWaiter {
  std::atomic<bool> entered{false};
  std::atomic<bool> ended{false};
  operations::HTTPHandler Handler() {
    return [this](const Request& req, Response& w) {
      if (req.target == "/wait") {
        entered = true;
        ended = req.ctx.WaitFor(std::chrono::seconds(20));
      }
      w.status = 200;
    };
  }
};

TEST(Server, EndsARequestsContextWhenItsCallerGoes) {
  auto [pair, err] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(std::chrono::system_clock::now()));
  ASSERT_EQ(err, nullptr);
  struct Case {
    const char* name;
    bool tls;
    bool http2;
  };
  for (const Case& c :
       {Case{"HTTP/1.1", false, false}, Case{"HTTP/1.1 on TLS", true, false}, Case{"HTTP/2", true, true}}) {
    SCOPED_TRACE(c.name);
    ContextWaiter waiter;
    auto listener = LoopbackListener();
    const std::string base = std::string(c.tls ? "https://" : "http://") + listener->Address();
    ServerOptions options{.handler = waiter.Handler()};
    if (c.tls) options.tls = pair;
    Running s(std::move(options), std::move(listener));
    Reply gone = Get({.url = base + "/wait", .http2 = c.http2, .abort = &waiter.entered});
    EXPECT_EQ(gone.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(test::WaitFor([&] { return waiter.ended.load(); }));
    EXPECT_EQ(Get({.url = base + "/next", .http2 = c.http2}).status, 200);
  }
}

TEST(Server, StoppingEndsTheContextsOfRequests) {
  ContextWaiter waiter;
  auto listener = LoopbackListener();
  const std::string base = "http://" + listener->Address();
  Running s({.handler = waiter.Handler()}, std::move(listener));
  auto reply = std::async(std::launch::async, [&] { return Get({.url = base + "/wait"}); });
  ASSERT_TRUE(test::WaitFor([&] { return waiter.entered.load(); }));
  EXPECT_EQ(s.Stop(), ErrServerClosed());
  EXPECT_TRUE(waiter.ended);
  EXPECT_EQ(reply.get().status, 200);
}

TEST(Server, LogsFailedTLSHandshakes) {
  auto [pair, err] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(std::chrono::system_clock::now()));
  ASSERT_EQ(err, nullptr);
  auto logger = std::make_shared<logging::RecordingLogger>();
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  Running s({.handler = Echo(), .logger = logger, .tls = pair}, std::move(listener));
  EXPECT_TRUE(ServerCloses(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  s.Stop();
  EXPECT_TRUE(logger->Contains(logging::Level::kInfo, "TLS handshake error"));
}

}  // namespace
}  // namespace vusk::restapi
