// The API server over loopback: HTTP/1.1, TLS with HTTP/2, unix sockets, limits, time-outs and
// the graceful shutdown.
#include "restapi/server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "pkg/errors/error.h"
#include "pkg/logging/recording_logger.h"
#include "restapi/configure_api.h"
#include "restapi/embedded_spec.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::restapi {
namespace {

// The raw clients here write to sockets the server closes: that must fail the write, not end the
// test process.
[[maybe_unused]] const bool kPipeSignalIgnored = []() noexcept {
  // Runs during static initialisation, before main starts a test; the bool exists to give the call
  // a place to happen.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

using operations::Request;
using operations::Response;

// The address is zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname
// then reads it back for the listener's address. Tests therefore do not compete for a fixed port.
// Listening starts here, so clients can connect before Serve runs.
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

// A connection to the loopback port, or -1.
int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  ::close(fd);
  return -1;
}

// Bind creates the socket file at `path`. The address is zeroed and at most sizeof(sun_path) - 1
// bytes are copied, so the path stays terminated, but a longer one would be cut short.
std::unique_ptr<Listener> UnixListener(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  return std::make_unique<Listener>(fd, Listener::Kind::kUnix, path, 0, false);
}

// When no answer arrived, status stays 0 and code tells why, so tests can tell a failed transfer
// from an HTTP error.
struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
  long version = 0;  // CURL_HTTP_VERSION_*
  CURLcode code = CURLE_OK;
};

// An unset body sends none, while an empty string still makes a POST of length 0. An empty
// unix_socket means TCP. The flag behind `abort` must outlive the exchange, as it is polled during
// the transfer.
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

// Serves for both body and header bytes. curl treats a return value other than the size it offered
// as a write error and ends the transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A nonzero result makes curl stop the transfer with CURLE_ABORTED_BY_CALLBACK.
int AbortWhenSet(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// One exchange on `curl`, which keeps its connection for the next one.
Reply Perform(CURL* curl, const Fetch& f) {
  Reply r;
  // Options stay on the handle between calls, and NOBODY, POST, the socket path and the abort hook
  // are set here but not undone. A handle that is used again should therefore carry requests of
  // the same shape.
  curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, f.method.c_str());
  // CUSTOMREQUEST changes just the method's word; without NOBODY curl would wait for the body that
  // a HEAD answer does not have.
  if (f.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  // The test certificates are self-signed, so verification would fail each TLS exchange.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // Keeps proxy settings in the environment from diverting loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // 2TLS offers HTTP/2 during the TLS handshake and falls back to HTTP/1.1, so Reply::version
  // shows what the server really agreed to.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, f.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (!f.unix_socket.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, f.unix_socket.c_str());
  if (f.abort) {
    // curl calls the progress function only when NOPROGRESS is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenSet);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, f.abort);
  }
  if (f.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying the bytes, so f.body must live until the transfer
    // ends. The explicit size below lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, f.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(f.body->size()));
  }
  curl_slist* list = nullptr;
  for (const std::string& h : f.headers) list = curl_slist_append(list, h.c_str());
  // Set even when the list is null, which clears the headers of an earlier exchange on this
  // handle. curl reads the list during the transfer, so it is freed only afterwards.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  r.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &r.version);
  curl_slist_free_all(list);
  return r;
}

// Uses a new handle and so a new connection for each call; tests that need one connection for
// several requests call Perform on a handle of their own.
Reply Get(const Fetch& f) {
  CURL* curl = curl_easy_init();
  Reply r = Perform(curl, f);
  curl_easy_cleanup(curl);
  return r;
}

// A server serving on its own thread until the test ends.
class Running {
 public:
  // Serve blocks until shutdown, so it runs as an async task that owns the listener. The task
  // captures `this`, so the object must stay at one address.
  Running(ServerOptions options, std::unique_ptr<Listener> listener) {
    auto [server, err] = Server::New(std::move(options));
    EXPECT_EQ(err, nullptr) << base::Message(err);
    server_ = std::move(server);
    served_ = std::async(std::launch::async,
                         [this, l = std::move(listener)]() mutable { return server_->Serve(std::move(l)); });
  }
  ~Running() { errors::Ignore(Stop(), "a test checks the stops it is about"); }
  // May be called again: a future gives its result once, so the result is kept, and the
  // destructor's call after a test's own Stop returns at once. Returns what Serve returned.
  // stopped_ has no lock, so calls must not overlap.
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
  // The API object goes out through `keep`; the caller declares it before the server so that it
  // outlives the handler built from it.
  auto [spec, err] = LoadSwaggerSpec(SwaggerJSON());
  EXPECT_EQ(err, nullptr);
  keep = operations::NewVuskAPI(std::move(spec));
  return configureAPIHandlers(*keep, {});
}

operations::HTTPHandler Echo() {
  return [](const Request& req, Response& w) {
    w.status = 200;
    w.SetHeader("Content-Type", "text/plain");
    // An empty body leaves two spaces before the host, as in "GET /z  host=...", which the
    // expectations below spell out.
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
  // No operation handlers were registered, so a known route answers 501 instead of 404.
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.body, "\"operation About has not yet been implemented\"\n");
  EXPECT_EQ(r.version, CURL_HTTP_VERSION_1_1);
  Reply doc = Get({.url = base + "/swagger.json"});
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body, SwaggerJSON());
  // The route takes GET alone: HEAD gets 405 with an Allow header and no body.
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
  many.reserve(8);
  // Each task calls Get, which makes a handle and a connection of its own, so eight HTTP/2
  // exchanges run side by side.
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
  // The URL's host only fills in the Host header; the connection itself goes to the socket path.
  Reply r = Get({.url = "http://localhost/over/unix", .unix_socket = path});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET /over/unix  host=localhost");
  EXPECT_EQ(s.Stop(), ErrServerClosed());
  EXPECT_FALSE(std::filesystem::exists(path)) << "closing the listener removes its socket file";
}

TEST(Server, RefusesOversizedRequestsAndGoesOn) {
  auto listener = LoopbackListener();
  const std::string base = "http://" + listener->Address();
  Running s({.handler = Echo(), .max_header_bytes = 4096, .max_body_bytes = 1024}, std::move(listener));
  // Each request breaks one limit: a value of 8,192 bytes against a head of 4,096, then a body of
  // 4,096 against 1,024. The last request shows that the server still serves.
  Reply big_head = Get({.url = base + "/h", .headers = {"X-Big: " + std::string(8192, 'a')}});
  EXPECT_EQ(big_head.status, 431);
  Reply big_body = Get({.url = base + "/b", .method = "POST", .body = std::string(4096, 'b')});
  EXPECT_EQ(big_body.status, 413);
  EXPECT_EQ(big_body.body, R"({"code":413,"message":"request body too large"})");
  EXPECT_EQ(Get({.url = base + "/ok"}).status, 200);
}

// Connects and sends `text`; true when the server then closes the connection.
bool ServerCloses(uint16_t port, const std::string& text) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  ::send(fd, text.data(), text.size(), 0);
  pollfd p{fd, POLLIN, 0};
  bool closed = false;
  if (::poll(&p, 1, 10000) == 1) {
    char buf[64];
    // A single recv decides: the end of the stream or an error counts as closed, while a byte of
    // an answer gives false, as do 10 s of silence.
    closed = ::recv(fd, buf, sizeof(buf), 0) <= 0;
  }
  ::close(fd);
  return closed;
}

TEST(Server, DropsAClientSlowToSendItsHead) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  Running s({.handler = Echo(), .read_header_timeout = std::chrono::milliseconds(100)}, std::move(listener));
  // The blank line that ends a head is missing, so the server keeps waiting until the 100 ms limit
  // passes.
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
                   // The mutex guards both flags. The wait gives it up while the handler is held,
                   // which lets the test read `entered` and set `release`.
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
    // Shutdown must not start before the handler runs, or the request might be turned away instead
    // of being in flight.
    cv.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> shut{false};
  // Shutdown blocks until the request is done, so it needs a thread of its own while the test
  // checks the state in between.
  std::thread shutdown([&] {
    s.server().Shutdown();
    shut = true;
  });
  // New connections are refused once the listener is closed; the request still runs.
  EXPECT_TRUE(test::WaitFor([&] {
    int fd = ConnectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  })) << "new connections are still taken";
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
  // Shutdown has already run on the other thread; this call runs it again and collects what Serve
  // returned.
  EXPECT_EQ(s.Stop(), ErrServerClosed());
}

// A handler that waits on its request's context and tells when the wait ended.
struct ContextWaiter {
  std::atomic<bool> entered{false};
  std::atomic<bool> ended{false};
  // The handler keeps a pointer to this object, so the waiter must be declared before the server
  // that uses it.
  operations::HTTPHandler Handler() {
    return [this](const Request& req, Response& w) {
      if (req.target == "/wait") {
        entered = true;
        // Stores the result of the wait, not just the fact that it returned, so a wait that merely
        // runs out of its 20 s does not pass for an ended context.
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
    // The flag that the handler sets on entry is also the client's abort flag, so the client
    // leaves only when the handler is already waiting.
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
  // Without this wait, Stop could come before the request was taken and there would be no context
  // to end.
  ASSERT_TRUE(test::WaitFor([&] { return waiter.entered.load(); }));
  EXPECT_EQ(s.Stop(), ErrServerClosed());
  // Read straight after Stop, with no polling: the handler must have finished by the time Stop
  // returns. Its answer still reaches the client, as the next line checks.
  EXPECT_TRUE(waiter.ended);
  EXPECT_EQ(reply.get().status, 200);
}

KeyPair TestPair() {
  // Makes a new key and certificate on each call. EXPECT is used because ASSERT needs a function
  // that returns void.
  auto [pair, err] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(std::chrono::system_clock::now()));
  EXPECT_EQ(err, nullptr);
  return pair;
}

// The protocols a wire test runs on.
struct Protocol {
  const char* name;
  bool http2;
};
constexpr Protocol kProtocols[] = {{"HTTP/1.1", false}, {"HTTP/2", true}};

// A server on loopback for one protocol: TLS for HTTP/2, plain for HTTP/1.1.
struct Served {
  // The listener exists before the server, so the port and address are read before it is moved
  // away. For HTTP/2 a certificate is added to the options, since the protocol is agreed on in the
  // TLS handshake.
  Served(const Protocol& p, ServerOptions options) : http2(p.http2) {
    auto listener = LoopbackListener();
    port = listener->Port();
    base = std::string(http2 ? "https://" : "http://") + listener->Address();
    if (http2) options.tls = TestPair();
    running.emplace(std::move(options), std::move(listener));
  }
  // Takes just the path in f.url and puts the server's base before it; f.http2 is overwritten with
  // the protocol served here.
  Reply Get(Fetch f) const {
    f.url = base + f.url;
    f.http2 = http2;
    return restapi::Get(f);
  }
  bool http2;
  uint16_t port = 0;
  std::string base;
  // Optional so that the constructor's body can prepare the listener and options first. emplace
  // builds Running in place, as it can be neither copied nor moved.
  std::optional<Running> running;
};

// Sends `text` on a new connection (then ends its sending side, with `half_close`) and reads what
// comes back until the server closes it.
std::string Exchange(uint16_t port, const std::string& text, bool half_close = false) {
  int fd = ConnectLoopback(port);
  std::string got;
  if (fd >= 0) {
    ::send(fd, text.data(), text.size(), 0);
    // Ends only the sending side: the server sees the end of input, while its answers can still be
    // read.
    if (half_close) ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    // Stops when the server closes, on an error or after 10 s of silence, so a text that leaves
    // the connection open costs the full 10 s.
    for (ssize_t n; ::poll(&p, 1, 10000) == 1 && (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;)
      got.append(buf, n);
  }
  ::close(fd);
  return got;
}

TEST(Server, RefusesHeadsItsFieldsCannotHoldAndLives) {
  const std::string a65534(65534, 'a');
  std::string accept, content_type = "application/json", many;
  // Entries such as "text/x0," add up to 228,890 bytes; the parameters below make a Content-Type
  // of 250,016 bytes.
  for (int i = 0; i < 20000; ++i) accept += "text/x" + std::to_string(i) + ",";
  for (int i = 0; i < 50000; ++i) content_type += "; p=v";
  struct Shape {
    const char* name;
    std::vector<std::string> headers;
    int status;  // on HTTP/1.1
  };
  std::vector<std::string> ten_thousand;
  ten_thousand.reserve(10000);
  // Ten thousand short lines, about 119 KB in all. They are expected to pass, which shows that
  // these default limits refuse long fields, not a large number of them.
  for (int i = 0; i < 10000; ++i) ten_thousand.push_back("X-H" + std::to_string(i) + ": v");
  const std::vector<Shape> shapes = {
      {"a value of 65,534 bytes", {"X-Big: " + a65534}, 431},
      {"a name of 65,534 bytes", {a65534 + ": v"}, 431},
      {"a Cookie of 70,000 bytes", {"Cookie: " + std::string(70000, 'c')}, 431},
      {"a User-Agent of 70,000 bytes", {"User-Agent: " + std::string(70000, 'u')}, 431},
      {"a line of 100 KB", {"X-Line: " + std::string(100000, 'l')}, 431},
      {"an Accept of 20,000 entries", {"Accept: " + accept}, 431},
      {"a Content-Type of 50,000 parameters", {"Content-Type: " + content_type}, 431},
      {"10,000 headers", ten_thousand, 200},
  };
  for (const Protocol& p : kProtocols) {
    Served s(p, {.handler = Echo()});
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(p.name) + ": " + shape.name);
      Reply r = s.Get({.url = "/h", .headers = shape.headers});
      // An HTTP/2 client may refuse to send such a head itself; the server must live either way.
      if (!p.http2 || r.status != 0) {
        EXPECT_EQ(r.status, shape.status) << curl_easy_strerror(r.code);
      }
      // Get connects anew, so this checks that the whole server survived, not just the old
      // connection.
      EXPECT_EQ(s.Get({.url = "/ok"}).status, 200);
    }
  }
  // Beyond what a client library sends: a line of 2 MB.
  Served s(kProtocols[0], {.handler = Echo()});
  // 2 << 20 is 2,097,152 bytes in one line. The answer must come although the line is far longer
  // than the server accepts.
  EXPECT_THAT(Exchange(s.port, "GET / HTTP/1.1\r\nX-Huge: " + std::string(2 << 20, 'h') + "\r\n\r\n"),
              ::testing::StartsWith("HTTP/1.1 431"));
  EXPECT_EQ(s.Get({.url = "/ok"}).status, 200);
}

TEST(Server, BoundsAnHTTP2HeaderList) {
  Served s(kProtocols[1], {.handler = Echo(), .max_header_bytes = 4096});
  Reply big = s.Get({.url = "/h", .headers = {"X-Big: " + std::string(8192, 'a')}});
  EXPECT_EQ(big.status, 431);
  EXPECT_EQ(big.body, R"({"code":431,"message":"request header fields too large"})");
  CURL* curl = curl_easy_init();
  Fetch many{.url = s.base + "/h", .http2 = true};
  // Each field is small, but 200 of them hold 1,090 bytes of names, 4,000 of values and 6,400 of
  // overhead, 11,490 against a cap of 4,096. The total is what counts.
  for (int i = 0; i < 200; ++i)
    many.headers.push_back("X-H" + std::to_string(i) + ": " + std::string(20, 'v'));
  EXPECT_EQ(Perform(curl, many).status, 431);
  // Uses the same handle as the refused request, so that curl can send it on the same connection.
  Reply next = Perform(curl, {.url = s.base + "/ok", .http2 = true});
  EXPECT_EQ(next.status, 200) << "the connection lives";
  curl_easy_cleanup(curl);
}

TEST(Server, RefusesOversizedHTTP2BodiesAndHEADGetsNoBody) {
  Served s(kProtocols[1], {.handler = Echo(), .max_body_bytes = 1024});
  Reply big = s.Get({.url = "/b", .method = "POST", .body = std::string(4096, 'b')});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, R"({"code":413,"message":"request body too large"})");
  for (const Protocol& p : kProtocols) {
    Served t(p, {.handler = Echo()});
    // Echo sets a body whatever the method is, so the handler is not what leaves this one empty.
    Reply head = t.Get({.url = "/x", .method = "HEAD"});
    EXPECT_EQ(head.status, 200) << p.name;
    EXPECT_EQ(head.body, "") << p.name;
  }
}

TEST(Server, AHandlerThatThrowsGetsA500AndTheServerGoesOn) {
  auto logger = std::make_shared<logging::RecordingLogger>();
  // One path throws a runtime_error whose text appears in the answer and the log, the other a
  // bad_alloc; both must become a 500 instead of ending a server thread.
  auto handler = [](const Request& req, Response& w) {
    if (req.target == "/throw") throw std::runtime_error("boom");
    if (req.target == "/alloc") throw std::bad_alloc();
    w.status = 200;
  };
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    Served s(p, {.handler = handler, .logger = logger});
    CURL* curl = curl_easy_init();
    Reply thrown = Perform(curl, {.url = s.base + "/throw", .http2 = p.http2});
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body, R"({"code":500,"message":"internal error in operation (none): boom"})");
    EXPECT_EQ(Perform(curl, {.url = s.base + "/alloc", .http2 = p.http2}).status, 500);
    EXPECT_EQ(Perform(curl, {.url = s.base + "/next", .http2 = p.http2}).status, 200);
    long connects = -1;
    // The count covers the last transfer alone: 0 new connections means that "/next" used the
    // connection on which the two failures were answered.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 0) << "the same connection answered";
    curl_easy_cleanup(curl);
    EXPECT_EQ(s.Get({.url = "/new"}).status, 200);
  }
  EXPECT_TRUE(logger->Contains(logging::Level::kError, "boom"));
}

TEST(Server, ChecksTheHeadBeforeReadingTheBody) {
  std::atomic<int> handled{0};
  // Runs on the head alone. A refusal sends what was put in `w`; otherwise max_body sets this
  // request's own limit, 16 bytes for "/small" and 1 MiB for the rest.
  auto check = [](const Request& head, Response& w) {
    if (head.target == "/refuse") {
      w.status = 403;
      w.body = R"({"code":403,"message":"no"})";
      return operations::Admission{.refused = true};
    }
    return operations::Admission{.max_body = head.target == "/small" ? size_t{16} : size_t{1} << 20};
  };
  auto handler = [&](const Request& req, Response& w) {
    ++handled;
    w.status = 200;
    w.body = req.body;
  };
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    Served s(p, {.handler = handler, .head_check = check});
    handled = 0;
    EXPECT_EQ(s.Get({.url = "/refuse", .method = "POST", .body = std::string(100000, 'x')}).status, 403);
    EXPECT_EQ(s.Get({.url = "/small", .method = "POST", .body = std::string(17, 'x')}).status, 413);
    // 16 bytes fit exactly where 17 were refused, so the limit is inclusive.
    Reply fits = s.Get({.url = "/small", .method = "POST", .body = std::string(16, 'x')});
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body, std::string(16, 'x'));
    // Neither the 403 nor the 413 reached the handler; only the body that fitted did.
    EXPECT_EQ(handled, 1);
    if (!p.http2) {
      // Answered with only the head sent: the declared body is never waited for.
      const std::string answer =
          Exchange(s.port, "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
      EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 403"));
      // A chunked body declares no total length, so the limit must be applied while reading: the
      // chunk size "20" is hexadecimal for 32 bytes, twice the 16 allowed.
      EXPECT_THAT(Exchange(s.port,
                           "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "20\r\n" +
                               std::string(32, 'x') + "\r\n0\r\n\r\n"),
                  ::testing::StartsWith("HTTP/1.1 413"));
    }
  }
}

TEST(Server, BoundsTheBodyBytesHeldAtOnce) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    std::atomic<bool> entered{false}, release{false};
    auto handler = [&](const Request& req, Response& w) {
      if (req.target == "/hold") {
        entered = true;
        test::WaitFor([&] { return release.load(); });
      }
      w.status = 200;
    };
    // The budget is shared by all requests: 800 bytes held plus 800 more make 1,600, over the
    // 1,000 allowed, although each body alone would fit.
    Served s(p, {.handler = handler, .max_held_body_bytes = 1000});
    auto held = std::async(std::launch::async, [&] {
      return s.Get({.url = "/hold", .method = "POST", .body = std::string(800, 'x')});
    });
    // Once the handler has been entered, the first body has been received in full and counts
    // against the budget.
    ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));
    Reply full = s.Get({.url = "/more", .method = "POST", .body = std::string(800, 'x')});
    EXPECT_EQ(full.status, 503);
    EXPECT_THAT(full.body, ::testing::HasSubstr("too many request bodies"));
    release = true;
    EXPECT_EQ(held.get().status, 200);
    // The same request that got a 503 now fits, which shows that the finished request gave its
    // bytes back.
    EXPECT_EQ(s.Get({.url = "/more", .method = "POST", .body = std::string(800, 'x')}).status, 200);
  }
}

TEST(Server, WaitingRequestsNeverHoldUpQuickOnes) {
  std::atomic<int> waiting{0};
  std::atomic<bool> release{false};
  auto check = [](const Request& head, Response&) {
    // `waits` marks requests that may block for long, so that the server can run them apart from
    // the quick ones.
    return operations::Admission{.max_body = 1024, .waits = head.target == "/wait"};
  };
  auto handler = [&](const Request& req, Response& w) {
    if (req.target == "/wait") {
      ++waiting;
      // Also ends with the request's context or after 30 s, so a failed check cannot leave the
      // handlers waiting for good.
      test::WaitFor([&] { return release.load() || req.ctx.Done(); }, std::chrono::seconds(30));
    }
    w.status = 200;
  };
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    waiting = 0;
    release = false;
    Served s(p, {.handler = handler, .head_check = check, .handler_threads = 2, .waiting_threads = 4});
    std::vector<std::future<Reply>> slow;
    slow.reserve(24);
    for (int i = 0; i < 24; ++i)
      slow.push_back(std::async(std::launch::async, [&] { return s.Get({.url = "/wait"}); }));
    // Of the 24 slow requests four fill the waiting threads and the rest queue. The quick requests
    // that follow must be answered in that state, before `release` is set.
    ASSERT_TRUE(test::WaitFor([&] { return waiting.load() == 4; }));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.Get({.url = "/health"}).status, 200);
    release = true;
    for (auto& f : slow) EXPECT_EQ(f.get().status, 200);
  }
}

// How many of the connections the server still holds open.
int StillOpen(const std::vector<int>& fds) {
  int open = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    char c;
    // Silence and unread data both count as open; the end of the stream or an error does not.
    // Peeking leaves the data in place, so repeated calls see the same state.
    if (::poll(&p, 1, 0) == 0 || ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) ++open;
  }
  return open;
}

TEST(Server, MakesRoomForANewClientWhenFullOfIdleOnes) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  // The head time-out of 60 s is far longer than the test should take, so connections that close
  // do so because of the cap of 8.
  Running s({.handler = Echo(), .read_header_timeout = std::chrono::seconds(60), .max_connections = 8},
            std::move(listener));
  std::vector<int> slow;
  // Each client sends a request line and then stops, five times as many as the cap allows.
  // Connecting must go on working throughout.
  for (int i = 0; i < 40; ++i) {
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ::send(fd, "GET / HTTP/1.1\r\n", 16, 0);
    slow.push_back(fd);
  }
  Reply r = Get({.url = "http://127.0.0.1:" + std::to_string(port) + "/health"});
  EXPECT_EQ(r.status, 200);
  // The server holds no more than its cap: the oldest idle clients were let go.
  EXPECT_TRUE(test::WaitFor([&] { return StillOpen(slow) <= 8; }));
  for (int fd : slow) ::close(fd);
}

// Whether the server closes a TLS connection that speaks HTTP/2 but trickles a frame in one byte
// at a time, within `within`.
bool ClosesATrickledHTTP2Head(uint16_t port, std::chrono::milliseconds within) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The protocol list is length-prefixed: one byte holding 2, then "h2", which makes the 3 bytes
  // passed below.
  static const unsigned char kH2[] = "\x02h2";
  SSL_CTX_set_alpn_protos(ctx, kH2, 3);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  bool closed = false;
  if (SSL_connect(ssl) == 1) {
    // The fixed preface and an empty SETTINGS frame, which HTTP/2 requires of a client first. The
    // frame headers here and below are given with their length of 9 because they contain zero
    // bytes.
    const std::string preface =
        std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
    SSL_write(ssl, preface.data(), static_cast<int>(preface.size()));
    // A HEADERS frame of 16,384 bytes on stream 1, sent a byte at a time.
    const std::string frame = std::string("\0\x40\0\1\4\0\0\0\1", 9) + std::string(16384, 'a');
    const auto end = std::chrono::steady_clock::now() + within;
    // After the first byte the poll waits up to 50 ms per byte, so 16,393 bytes would take over 13
    // minutes; the frame does not get whole within the time given.
    for (size_t i = 0; i < frame.size() && !closed && std::chrono::steady_clock::now() < end; ++i) {
      closed = SSL_write(ssl, &frame[i], 1) <= 0;
      pollfd p{fd, POLLIN, 0};
      char buf[256];
      // Reading drains the server's settings; a close shows as the end of the stream.
      while (!closed && ::poll(&p, 1, i == 0 ? 0 : 50) == 1) {
        int n = SSL_read(ssl, buf, sizeof(buf));
        // A read that merely needs more bytes reports WANT_READ and is no close; other failures
        // are.
        if (n <= 0) closed = SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ;
        if (n <= 0) break;
      }
    }
  }
  // SSL_free does not close the descriptor given to SSL_set_fd, so it is closed separately.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return closed;
}

TEST(Server, ClosesAnHTTP2ConnectionWhoseHeadTrickles) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  Running s({.handler = Echo(), .tls = TestPair(), .idle_timeout = std::chrono::milliseconds(300)},
            std::move(listener));
  // Bytes keep arriving well within 300 ms of each other, so the close shows that the idle
  // time-out goes by whole frames and not by traffic.
  EXPECT_TRUE(ClosesATrickledHTTP2Head(port, std::chrono::seconds(5)));
}

TEST(Server, LogsFailedTLSHandshakes) {
  auto [pair, err] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(std::chrono::system_clock::now()));
  ASSERT_EQ(err, nullptr);
  auto logger = std::make_shared<logging::RecordingLogger>();
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  Running s({.handler = Echo(), .logger = logger, .tls = pair}, std::move(listener));
  // Plain HTTP on a TLS port cannot be a handshake, so the server drops the connection, and the
  // log must say why.
  EXPECT_TRUE(ServerCloses(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(s.Stop(), ErrServerClosed());
  EXPECT_TRUE(logger->Contains(logging::Level::kInfo, "TLS handshake error"));
}

// Waits until the server closes `fd` (or 30 s pass).
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  // Only silent seconds are counted: data that arrives is read and thrown away without using up
  // the limit. A failing poll ends the loop with false.
  for (int i = 0; i < 30 && ::poll(&p, 1, 1000) >= 0;) {
    if (p.revents == 0) {
      ++i;
      continue;
    }
    if (::recv(fd, buf, sizeof(buf), 0) <= 0) return true;
  }
  return false;
}

TEST(Server, AStalledBodyHoldsNoBudgetAndEndsItsConnection) {
  std::atomic<int> held{0};
  auto check = [&](const Request& head, Response&) {
    if (head.target == "/hold") ++held;
    // Allows the largest body, so the declared 64 MiB passes the check on the head and the request
    // goes on to wait for its bytes.
    return operations::Admission{.max_body = kMaxBodyBytes};
  };
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  const std::string base = "http://" + listener->Address();
  Running s({.handler = Echo(), .head_check = check, .body_progress_timeout = std::chrono::milliseconds(300)},
            std::move(listener));
  // Four bodies declared as 64 MiB, the whole budget, each sent one byte of.
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string head = "POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\nx";
    ::send(fd, head.data(), head.size(), 0);
    stalled.push_back(fd);
  }
  // Waits until the server has judged all four heads, so that a budget reserved by declared length
  // would be used up by now.
  ASSERT_TRUE(test::WaitFor([&] { return held.load() == 4; }, std::chrono::seconds(30)));
  // Succeeds because the stalled bodies count for what they have sent, not for the 67,108,864
  // bytes each declared.
  Reply settings = Get({.url = base + "/settings", .method = "POST", .body = R"({"count":4})"});
  EXPECT_EQ(settings.status, 200) << settings.body;
  for (int fd : stalled) {
    EXPECT_TRUE(ClosedByServer(fd)) << "a body that stopped coming keeps its connection";
    ::close(fd);
  }
}

// Every request of a pipeline is answered, in the order sent.
TEST(Server, AnswersEveryPipelinedRequestInOrder) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  Running s({.handler = Echo()}, std::move(listener));
  for (const auto& [n, half_close] :
       std::vector<std::pair<int, bool>>{{2, false}, {3, false}, {10, false}, {1, true}, {4, true}}) {
    SCOPED_TRACE(std::to_string(n) + " heads in one write" + (half_close ? ", then the end of sending" : ""));
    std::string sent;
    for (int i = 0; i < n; ++i) {
      // The last request asks for a close so that Exchange returns without waiting out its
      // time-out. With half_close the end of sending does that job instead.
      const bool last = i == n - 1 && !half_close;
      if (i % 2 == 1) {
        sent += "POST /r" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n" +
                (last ? "Connection: close\r\n" : "") + "\r\nbody";
      } else {
        sent += "GET /r" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n" +
                (last ? "Connection: close\r\n" : "") + "\r\n";
      }
    }
    const std::string got = Exchange(port, sent, half_close);
    // A caller's end of sending cannot be told from a caller that left, so a request not yet
    // started when it comes may be refused; it is still answered, in its place.
    const std::string refused = "the request ended before it was served";
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      // Expected echoes are "GET /r0  host=x" for i = 0 and "POST /r1 body host=x" for i = 1. The
      // search starts at `at`, behind the previous answer, so answers in the wrong order are not
      // found.
      const std::string want = (i % 2 == 1 ? "POST /r" : "GET /r") + std::to_string(i) + " " +
                               (i % 2 == 1 ? "body" : "") + " host=x";
      size_t found = got.find(want, at);
      size_t size = want.size();
      // After a half close, whichever comes first counts as this request's answer, its echo or the
      // refusal. find gives npos for a missing text, which is larger than a real position, so the
      // comparison also works when one is absent.
      if (const size_t r = got.find(refused, at); half_close && r < found) found = r, size = refused.size();
      ASSERT_NE(found, std::string::npos) << "answer " << i << " of " << n << " in:\n" << got;
      at = found + size;
    }
    EXPECT_EQ(got.find("HTTP/1.1 200", at), std::string::npos) << "one answer per request";
  }
}

TEST(Server, BoundsTheTLSHandshakesInProgress) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  const std::string base = "https://" + listener->Address();
  Running s({.handler = Echo(),
             .tls = TestPair(),
             .read_header_timeout = std::chrono::seconds(60),
             .max_handshakes = 8},
            std::move(listener));
  // The start of a ClientHello record that never goes on.
  const std::string hello("\x16\x03\x01\x02\x00\x01", 6);
  std::vector<int> stalled;
  // Each client sends 6 bytes of a record that declares 0x0200 = 512 and then stops, so its
  // handshake cannot finish. With a time-out of 60 s it is the cap of 8 that must clear them away.
  for (int i = 0; i < 40; ++i) {
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ::send(fd, hello.data(), hello.size(), 0);
    stalled.push_back(fd);
  }
  // A real client must complete its handshake on either protocol while stalled ones crowd the
  // server.
  for (const bool http2 : {false, true}) {
    Reply health = Get({.url = base + "/health", .http2 = http2});
    EXPECT_EQ(health.status, 200) << curl_easy_strerror(health.code);
  }
  EXPECT_TRUE(test::WaitFor([&] { return StillOpen(stalled) <= 8; }, std::chrono::seconds(30)))
      << StillOpen(stalled) << " stalled handshakes still held";
  for (int fd : stalled) ::close(fd);
}

// HTTP/2 frames and header fields written by hand, for heads no client library sends.
std::string H2Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  std::string f;
  // The length takes 24 bits, highest byte first, so 16,384 becomes 00 40 00. The cast keeps the
  // low byte of each shift; a payload must stay below 16 MiB.
  for (int shift : {16, 8, 0}) f.push_back(static_cast<char>(payload.size() >> shift));
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags));
  for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>(stream >> shift));
  return f + payload;
}

// Writes `v` in the low `prefix` bits of the first byte, whose upper bits come from `first`. If it
// does not fit, the prefix is filled with ones and the rest follows in groups of 7 bits, lowest
// first. With a prefix of 7, 70,000 gives 7F, then 69,873 as F1 A1 04.
std::string HpackInteger(uint64_t v, int prefix, uint8_t first) {
  const uint64_t max = (uint64_t{1} << prefix) - 1;
  std::string out;
  if (v < max) return std::string(1, static_cast<char>(first | v));
  out.push_back(static_cast<char>(first | max));
  for (v -= max; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
  out.push_back(static_cast<char>(v));
  return out;
}

// A literal field with a new name; `kind` is 0x00 (not indexed), 0x10 (never) or 0x40 (indexed).
std::string HpackLiteral(uint8_t kind, const std::string& name, const std::string& value,
                         bool huffman = false) {
  // The kind byte carries name index 0, which says that the name follows in full. `huffman` only
  // sets the flag bit of the length; the value's bytes are sent as given, not encoded.
  return std::string(1, static_cast<char>(kind)) + HpackInteger(name.size(), 7, 0) + name +
         HpackInteger(value.size(), 7, huffman ? 0x80 : 0) + value;
}

// A header block on a stream: HEADERS then CONTINUATION frames of at most 16 KiB.
std::string H2Head(uint32_t stream, const std::string& block) {
  std::string out;
  // The `at == 0` test lets an empty block still produce one HEADERS frame, after which the zero
  // `take` ends the loop.
  for (size_t at = 0; at < block.size() || at == 0;) {
    const size_t take = std::min<size_t>(16384, block.size() - at);
    const bool last = at + take == block.size();
    // The first frame is HEADERS with END_STREAM, as these requests have no body; the others are
    // CONTINUATION. END_HEADERS goes on the last. A block of 70,000 bytes becomes four frames of
    // 16,384 and one of 4,464.
    out += H2Frame(at == 0 ? 0x1 : 0x9, static_cast<uint8_t>((at == 0 ? 0x1 : 0) | (last ? 0x4 : 0)), stream,
                   block.substr(at, take));
    at += take;
    if (take == 0) break;
  }
  return out;
}

// An HTTP/2 connection driven frame by frame over TLS.
class RawHTTP2 {
 public:
  explicit RawHTTP2(uint16_t port) : fd_(ConnectLoopback(port)) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    static const unsigned char kH2[] = "\x02h2";
    SSL_CTX_set_alpn_protos(ctx_, kH2, 3);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    ok_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
    // One inflater serves the whole connection, because the header table built by one answer is
    // used to decode the next.
    nghttp2_hd_inflate_new(&inflater_);
    Send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + H2Frame(0x4, 0, 0, ""));
  }
  ~RawHTTP2() {
    nghttp2_hd_inflate_del(inflater_);
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // A failed write clears ok_, after which further sends do nothing, so callers need not check
  // each one. Writes go out in slices of at most 1 MiB because SSL_write takes its length as an
  // int.
  void Send(const std::string& bytes) {
    for (size_t at = 0; ok_ && at < bytes.size();) {
      int n =
          SSL_write(ssl_, bytes.data() + at, static_cast<int>(std::min<size_t>(bytes.size() - at, 1 << 20)));
      if (n <= 0) ok_ = false;
      at += static_cast<size_t>(std::max(n, 0));
    }
  }
  // `ended` is set by END_STREAM and also by a reset, so a stream reset before its head arrived
  // ends with status 0.
  struct Answer {
    int status = 0;
    std::string body;
    bool ended = false;
  };
  // Reads until each of the streams is answered whole, the server sends GOAWAY or closes, or
  // 30 s pass.
  std::map<uint32_t, Answer> Answers(const std::vector<uint32_t>& streams) {
    // Frames of streams not asked for are recorded too, so a later call can return them. Padding
    // and priority fields are not handled, and no WINDOW_UPDATE is sent, so the answers on a
    // connection must together fit the default window of 65,535 bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto all = [&] {
      for (uint32_t id : streams)
        if (!answers_[id].ended) return false;
      return true;
    };
    std::string block;
    while (ok_ && !goaway && !all() && std::chrono::steady_clock::now() < deadline) {
      // A frame is taken when its 9-byte header and whole payload are there; a partial one stays
      // in buf_ until more arrives.
      while (buf_.size() >= 9) {
        const auto* h = reinterpret_cast<const uint8_t*>(buf_.data());
        const size_t len = (size_t{h[0]} << 16) | (size_t{h[1]} << 8) | h[2];
        if (buf_.size() < 9 + len) break;
        const uint8_t type = h[3], flags = h[4];
        const uint32_t id = ((uint32_t{h[5]} << 24) | (uint32_t{h[6]} << 16) | (uint32_t{h[7]} << 8) | h[8]);
        const std::string payload = buf_.substr(9, len);
        buf_.erase(0, 9 + len);
        if (type == 0x4 && !(flags & 0x1)) Send(H2Frame(0x4, 0x1, 0, ""));
        if (type == 0x7) goaway = true;
        if (type == 0x0) answers_[id].body += payload;
        // Header blocks are gathered across CONTINUATION frames and decoded for each stream,
        // wanted or not, since skipping one would leave the header table out of step.
        if (type == 0x1 || type == 0x9) block += payload;
        if ((type == 0x1 || type == 0x9) && (flags & 0x4)) {
          answers_[id].status = StatusOf(block);
          block.clear();
        }
        if ((type == 0x0 || type == 0x1) && (flags & 0x1)) answers_[id].ended = true;
        if (type == 0x3) answers_[id].ended = true;  // reset
      }
      pollfd p{fd_, POLLIN, 0};
      // OpenSSL may already hold decrypted bytes that poll cannot see on the socket, so
      // SSL_pending is asked first; otherwise the loop could wait a second for data it has.
      if (SSL_pending(ssl_) == 0 && ::poll(&p, 1, 1000) != 1) continue;
      char chunk[16384];
      const int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n <= 0) {
        ok_ = SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
        continue;
      }
      buf_.append(chunk, static_cast<size_t>(n));
    }
    return answers_;
  }
  bool goaway = false;

 private:
  // Decodes a whole block, even past :status, so that the inflater's table takes in all its
  // entries. Returns -1 when the block cannot be decoded and 0 when it has no :status.
  int StatusOf(const std::string& block) {
    int status = 0;
    auto* in = reinterpret_cast<const uint8_t*>(block.data());
    size_t left = block.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      const ssize_t n = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
      if (n < 0) return -1;
      in += n;
      left -= static_cast<size_t>(n);
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) &&
          std::string_view(reinterpret_cast<char*>(nv.name), nv.namelen) == ":status") {
        status = std::atoi(std::string(reinterpret_cast<char*>(nv.value), nv.valuelen).c_str());
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
    }
    // Makes the inflater ready for the next block; without it, decoding the next answer would not
    // start afresh.
    nghttp2_hd_inflate_end_headers(inflater_);
    return status;
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  nghttp2_hd_inflater* inflater_ = nullptr;
  std::string buf_;
  std::map<uint32_t, Answer> answers_;
};

// A field longer than the header decoder takes is answered 431 on its own stream; the
// connection, its header table and its other streams go on.
TEST(Server, AnswersAnHTTP2FieldOver64KiBOnItsStreamAlone) {
  auto handler = [](const Request& req, Response& w) {
    w.status = 200;
    // Echoes x-after so that the test can see which value the server's header table held for it.
    const std::string* after = req.Header("x-after");
    w.body = after ? *after : "none";
  };
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  Running s({.handler = handler, .tls = TestPair()}, std::move(listener));
  const std::string big(70000, 'a');
  struct Shape {
    const char* name;
    std::string field;
  };
  // Each shape holds 70,000 bytes, over 64 KiB, and takes another path through the header
  // encoding. In the last, 0x60 is 0x40 for indexing plus 32, the name's place in the static
  // table.
  const std::vector<Shape> shapes = {
      {"a value, not indexed", HpackLiteral(0x00, "x-big", big)},
      {"a value, never indexed", HpackLiteral(0x10, "x-big", big)},
      {"a value to index", HpackLiteral(0x40, "x-big", big)},
      {"a Huffman value to index", HpackLiteral(0x40, "x-big", big, true)},
      {"a name to index", HpackLiteral(0x40, big, "v")},
      {"a value of a name from the table", std::string("\x60", 1) + HpackInteger(big.size(), 7, 0) + big},
  };
  // 0x82 and 0x87 are static table entries 2 and 7, ":method: GET" and ":scheme: https".
  const std::string start = std::string("\x82\x87", 2) + HpackLiteral(0x00, ":authority", "x");
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    RawHTTP2 c(port);
    ASSERT_TRUE(c.ok());
    // The long field stands between two fields that are added to the table. A server that stopped
    // decoding at the long one would miss x-after, and the next request's reference to it would
    // fail or find something else.
    c.Send(H2Head(1, start + HpackLiteral(0x00, ":path", "/big") + HpackLiteral(0x40, "x-keep", "1") +
                         shape.field + HpackLiteral(0x40, "x-after", "2")));
    // Index 62, the newest entry of the table: the field indexed after the long one.
    c.Send(H2Head(3, start + HpackLiteral(0x00, ":path", "/ok") + std::string("\xbe", 1)));
    auto answers = c.Answers({1, 3});
    EXPECT_FALSE(c.goaway) << "the connection was ended";
    EXPECT_EQ(answers[1].status, 431);
    EXPECT_EQ(answers[3].status, 200);
    EXPECT_EQ(answers[3].body, "2") << "the header tables of both ends went apart";
    // A third stream after the checks shows that the connection still takes requests; client
    // streams use odd, rising numbers.
    c.Send(H2Head(5, start + HpackLiteral(0x00, ":path", "/next")));
    EXPECT_EQ(c.Answers({5})[5].status, 200);
  }
}

// A stream whose pieces the test pushes; it tells when the server closed it.
class PushedStream : public operations::BodyStream {
 public:
  // Takes the waiting callback out under the lock but calls it after the lock is gone, because the
  // callback may call Take or Wait, which lock the same mutex. Emptying ready_ makes each callback
  // run once.
  void Push(const std::string& piece, bool end = false) {
    std::function<void()> ready;
    {
      std::lock_guard lock(mu_);
      queued_ += piece;
      ended_ = ended_ || end;
      ready = std::exchange(ready_, nullptr);
    }
    if (ready) ready();
  }
  // Calls back at once when something is queued or the stream has ended; otherwise it stores the
  // callback for Push. There is room for one waiter, and a later one replaces it.
  void Wait(std::function<void()> ready) override {
    {
      std::lock_guard lock(mu_);
      if (queued_.empty() && !ended_) {
        ready_ = std::move(ready);
        return;
      }
    }
    ready();
  }
  // Hands over everything queued in one string. The end flag is read under the same lock, so an
  // end reported here comes with the last bytes.
  std::string Take(bool& ended) override {
    std::lock_guard lock(mu_);
    ended = ended_;
    return std::exchange(queued_, {});
  }
  // Sets the flag first and then pushes an empty end, which wakes a reader still waiting.
  void Close() override {
    closed_ = true;
    Push("", true);
  }
  std::atomic<bool> closed_{false};

 private:
  std::mutex mu_;
  std::string queued_;
  bool ended_ = false;
  std::function<void()> ready_;
};

// Reads from fd until `want` has arrived (or the server closes, or 30 s pass); what arrived.
std::string ReadUntil(int fd, std::string& got, std::string_view want) {
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  // `got` is kept between calls and searched from its start, so text that arrived earlier counts
  // and the call then returns without reading. Only silent seconds use up the 30.
  for (int i = 0; got.find(want) == std::string::npos && i < 30 && ::poll(&p, 1, 1000) >= 0;) {
    if (p.revents == 0) {
      ++i;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(Server, StreamsAnAnswerAsItIsMadeAndEndsItAtShutdown) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  // Guards `streams`, which the handler fills on a server thread while the test reads it through
  // `count` and `nth`.
  std::mutex mu;
  std::vector<std::shared_ptr<PushedStream>> streams;
  Running s({.handler =
                 [&](const Request&, Response& w) {
                   w.status = 200;
                   w.SetHeader("Content-Type", "text/event-stream");
                   auto stream = std::make_shared<PushedStream>();
                   std::lock_guard lock(mu);
                   streams.push_back(stream);
                   w.stream = stream;
                 }},
            std::move(listener));
  auto count = [&] {
    std::lock_guard lock(mu);
    return streams.size();
  };
  auto nth = [&](size_t i) {
    std::lock_guard lock(mu);
    return streams.at(i);
  };
  const std::string get = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  int reader = ConnectLoopback(port);
  ASSERT_EQ(::send(reader, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  ASSERT_TRUE(test::WaitFor([&] { return count() == 1; }));
  std::string got;
  ReadUntil(reader, got, "\r\n\r\n");
  EXPECT_THAT(got, ::testing::HasSubstr("Transfer-Encoding: chunked"));
  EXPECT_THAT(got, ::testing::HasSubstr("Content-Type: text/event-stream"));
  // Each piece goes out when it is made, not when the answer ends.
  for (const std::string piece : {"first", "second piece"}) {
    nth(0)->Push(piece);
    // A chunk is its size in hexadecimal, a line break, the data and a line break: "first" gives
    // "5\r\nfirst\r\n", and the 12 bytes of "second piece" have size "c".
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    EXPECT_THAT(ReadUntil(reader, got, chunk), ::testing::HasSubstr(chunk));
  }
  // A caller that goes away closes its stream.
  int gone = ConnectLoopback(port);
  ASSERT_EQ(::send(gone, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  ASSERT_TRUE(test::WaitFor([&] { return count() == 2; }));
  ::close(gone);
  EXPECT_TRUE(test::WaitFor([&] { return nth(1)->closed_.load(); }));
  // Shutdown does not wait on the stream: it ends with its last chunk.
  EXPECT_EQ(s.Stop(), ErrServerClosed());
  EXPECT_TRUE(nth(0)->closed_);
  // Bytes sent before the close can still be read after Stop; the chunk of size 0 marks an answer
  // that ended properly instead of being cut off.
  EXPECT_THAT(ReadUntil(reader, got, "0\r\n\r\n"), ::testing::EndsWith("0\r\n\r\n"));
  EXPECT_TRUE(ClosedByServer(reader));
  ::close(reader);
}

TEST(Server, DropsAStreamItsCallerDoesNotRead) {
  auto listener = LoopbackListener();
  const uint16_t port = listener->Port();
  auto stream = std::make_shared<PushedStream>();
  Running s({.handler =
                 [&](const Request&, Response& w) {
                   w.status = 200;
                   w.stream = stream;
                 },
             .stream_write_timeout = std::chrono::milliseconds(200)},
            std::move(listener));
  int reader = ConnectLoopback(port);
  // A small receive buffer lets the unread answer back up to the server sooner.
  int small = 4096;
  ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  const std::string get = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(reader, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  // Pieces until the socket's buffers are full and a write stalls past its time-out.
  const std::string piece(64 << 10, 'x');
  EXPECT_TRUE(test::WaitFor(
      [&] {
        // Each poll of WaitFor pushes another 65,536 bytes until the server, stuck in a write for
        // more than 200 ms, closes the stream.
        stream->Push(piece);
        return stream->closed_.load();
      },
      std::chrono::seconds(60)));
  ::close(reader);
}

TEST(Server, RefusesAStreamedAnswerOverHTTP2WithAClearStatus) {
  auto stream = std::make_shared<PushedStream>();
  Served s(kProtocols[1], {.handler = [&](const Request&, Response& w) {
             // The handler answers 200 with a stream; on HTTP/2 the connection closes the stream
             // and replaces the whole answer, status and headers included, with a 505.
             w.status = 200;
             w.SetHeader("Content-Type", "text/event-stream");
             w.stream = stream;
           }});
  Reply got = s.Get({.url = "/events"});
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.version, CURL_HTTP_VERSION_2_0);
  EXPECT_EQ(got.status, 505);
  EXPECT_THAT(got.body, ::testing::HasSubstr("HTTP/1.1"));
  // The stream's resources (a reader of the hub) go at once.
  EXPECT_TRUE(stream->closed_);
}

}  // namespace
}  // namespace vusk::restapi
