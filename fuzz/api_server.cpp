// The local API's server in front of its router: the bytes of one client connection through the
// real HTTP/1.1 reader, the HTTP/2 session over TLS, the origin guard on the head and on the
// request, and the router with its slots left unfilled (as in local_api). The first byte picks
// the connection: even, plain HTTP/1.1; odd, TLS speaking h2, the client preface sent first and
// the rest as frames, a GOAWAY after them. The servers run on loopback ports for the whole run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/errors/error.h"
#include "restapi/cert.h"
#include "restapi/configure_api.h"
#include "restapi/operations/vusk_api.h"
#include "restapi/origin_guard.h"
#include "restapi/server.h"

namespace {

using namespace vusk::restapi;

// The port the guard is told the listener has, so that kept inputs name it in their Host.
constexpr uint16_t kGuardPort = 8080;

// One server for the whole run: destroyed at exit, it shuts the server down and joins its thread.
struct Running {
  explicit Running(bool tls);
  ~Running() {
    server->Shutdown();
    serving.join();
  }
  uint16_t port = 0;
  std::unique_ptr<Server> server;
  std::thread serving;
};

Running::Running(bool tls) {
  // Made before this object, so it is destroyed after it: Serve returns it as the server stops.
  (void)ErrServerClosed();
  static auto* api = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "fuzz"}).release();
  const OriginGuard guard{.port = kGuardPort, .secure = tls};
  ServerOptions options{.handler = GuardLoopback(configureAPIHandlers(*api, {.secret_key = "k"}), guard),
                        .head_check = GuardHead(api->ServeHead(), guard),
                        .read_header_timeout = std::chrono::milliseconds(500),
                        .idle_timeout = std::chrono::milliseconds(500),
                        .max_body_bytes = 1 << 20,
                        .handler_threads = 4,
                        .waiting_threads = 2};
  if (tls) {
    auto [pair, err] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(std::chrono::system_clock::now()));
    if (err) std::abort();
    options.tls = pair;
  }
  auto [made, err] = Server::New(std::move(options));
  if (err) std::abort();
  server = std::move(made);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  port = ntohs(addr.sin_port);
  auto listener =
      std::make_unique<Listener>(fd, Listener::Kind::kTCP, "127.0.0.1:" + std::to_string(port), port, true);
  serving = std::thread([s = server.get(), l = std::move(listener)]() mutable {
    vusk::errors::Ignore(s->Serve(std::move(l)), "the requests see a server that ends");
  });
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
  return fd;
}

// Waits (bounded) for the descriptor to be readable; false when the server stays silent.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1;
}

// Sends the bytes, ends the sending side, and reads until the server closes.
void PlainExchange(std::string_view bytes) {
  static Running running(false);
  int fd = Connect(running.port);
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[16384];
  for (ssize_t n; Readable(fd) && (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  // Whatever the server says is an HTTP/1.1 answer.
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) std::abort();
}

void HTTP2Exchange(std::string_view frames) {
  static Running running(true);
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    static const unsigned char kH2[] = "\x02h2";
    SSL_CTX_set_alpn_protos(c, kH2, 3);
    return c;
  }();
  int fd = Connect(running.port);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) == 1) {
    // A GOAWAY last: the server closes once it has answered the streams the frames opened.
    const std::string bytes = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string(frames) +
                              std::string("\0\0\x08\x07\0\0\0\0\0\0\0\0\0\0\0\0\0", 17);
    SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    char buf[16384];
    while (SSL_pending(ssl) > 0 || Readable(fd)) {
      if (SSL_read(ssl, buf, sizeof(buf)) <= 0) break;
    }
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    PlainExchange(rest);
  } else {
    HTTP2Exchange(rest);
  }
  return 0;
}
