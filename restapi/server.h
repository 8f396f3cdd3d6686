#pragma once

// The HTTP server of the local API: HTTP/1.1 on TCP and unix sockets, and on TLS with HTTP/2
// offered through ALPN. Each request's handler runs on a pool thread, so a slow handler never
// holds up another connection.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/logging/logger.h"
#include "restapi/cert.h"
#include "restapi/listener.h"
#include "restapi/operations/http.h"

namespace vusk::restapi {

// The largest request body: room for adding 100,000 files of long paths in one request.
inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;
// The largest request head (request line and headers).
inline constexpr size_t kMaxHeaderBytes = size_t{1} << 20;

struct ServerOptions {
  operations::HTTPHandler handler = nullptr;
  // Failures of single connections (a TLS handshake, a malformed request) become info entries.
  logging::LoggerPtr logger = nullptr;
  // Serve TLS with this certificate.
  std::optional<KeyPair> tls = std::nullopt;
  std::chrono::milliseconds read_header_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
  size_t max_header_bytes = kMaxHeaderBytes;
  size_t max_body_bytes = kMaxBodyBytes;
  int handler_threads = 16;
};

// What Serve returns after a graceful shutdown: "http: Server closed". Compared by identity.
const base::FailurePtr& ErrServerClosed();

class Server {
 public:
  // Fails when the certificate cannot be loaded.
  static std::pair<std::unique_ptr<Server>, base::FailurePtr> New(ServerOptions options);
  ~Server();

  // Serves the listener until Shutdown; returns ErrServerClosed() after it, or the failure that
  // stopped the listener.
  base::FailurePtr Serve(std::unique_ptr<Listener> listener);
  // Stops accepting, closes the listener and idle connections, and waits, without a time limit,
  // until the requests being served have been answered. Safe from any thread, more than once.
  void Shutdown();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The server of an API listener: TLS with a fresh certificate when `secure`. Failure:
// "failed to generate self signed cert: ...".
std::pair<std::unique_ptr<Server>, base::FailurePtr> CreateHTTPServer(bool secure,
                                                                      operations::HTTPHandler handler,
                                                                      logging::LoggerPtr logger);

}  // namespace vusk::restapi
