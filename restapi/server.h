#pragma once

// The HTTP server of the local API: HTTP/1.1 on TCP and unix sockets, and on TLS with HTTP/2
// offered through ALPN. Each request's handler runs on a pool thread, so a slow handler never
// holds up another connection; requests that may wait (on the network, on a disk test) have a
// pool of their own, so that they never hold up the quick ones. A request's head is checked
// before its body is read, and everything a client sends is bounded.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/logging/logger.h"
#include "restapi/cert.h"
#include "restapi/listener.h"
#include "restapi/operations/http.h"

namespace vusk::restapi {

// The largest request body: room for adding 100,000 files of long paths in one request.
inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;
// The largest request head (request line and headers; an HTTP/2 stream's header list).
inline constexpr size_t kMaxHeaderBytes = size_t{1} << 20;
// The body bytes all requests together may hold at once; more are refused with 503.
inline constexpr size_t kMaxHeldBodyBytes = size_t{256} << 20;
// Open connections; at the cap the oldest idle one makes room for a new one.
inline constexpr size_t kMaxConnections = 1024;
// TLS handshakes in progress at once; at the cap the oldest one is closed to make room.
inline constexpr size_t kMaxHandshakes = 64;
// Streams one HTTP/2 connection may have open at once.
inline constexpr uint32_t kMaxStreamsPerConnection = 32;

struct ServerOptions {
  operations::HTTPHandler handler = nullptr;
  // Run on each request's head before its body is read; none admits every request.
  operations::HeadCheck head_check = nullptr;
  // Failures of single connections (a TLS handshake, a malformed request) become info entries.
  logging::LoggerPtr logger = nullptr;
  // Serve TLS with this certificate.
  std::optional<KeyPair> tls = std::nullopt;
  std::chrono::milliseconds read_header_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
  // A request body that brings no byte for this long ends its connection.
  std::chrono::milliseconds body_progress_timeout = std::chrono::seconds(5);
  // A piece of a streamed answer the caller does not take within this ends its connection.
  std::chrono::milliseconds stream_write_timeout = std::chrono::seconds(30);
  size_t max_header_bytes = kMaxHeaderBytes;
  size_t max_body_bytes = kMaxBodyBytes;
  size_t max_held_body_bytes = kMaxHeldBodyBytes;
  size_t max_connections = kMaxConnections;
  size_t max_handshakes = kMaxHandshakes;
  uint32_t max_streams = kMaxStreamsPerConnection;
  int handler_threads = 16;
  // For the requests whose head check says they may wait.
  int waiting_threads = 32;
};

// What Serve returns after a graceful shutdown: "http: Server closed". Compared by identity.
const base::FailurePtr& ErrServerClosed();

class Server {
 public:
  // Fails when the certificate cannot be loaded.
  static base::Result<std::unique_ptr<Server>> New(ServerOptions options);
  // Shuts down and joins the handler threads. Only a failed allocation or lock can throw on the way,
  // and the process cannot carry on past that with the threads still running.
  ~Server();  // NOLINT(bugprone-exception-escape): see above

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
base::Result<std::unique_ptr<Server>> CreateHTTPServer(bool secure, operations::HTTPHandler handler,
                                                       logging::LoggerPtr logger,
                                                       operations::HeadCheck head_check = nullptr);

}  // namespace vusk::restapi
