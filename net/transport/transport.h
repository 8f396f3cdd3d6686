#pragma once

#include <chrono>
#include <memory>

#include "net/transport/conn.h"
#include "net/transport/request.h"

namespace vusk::transport {

struct TransportOptions {
  // Connecting, TLS handshake included, may take dial_timeout + tls_handshake_timeout.
  base::Duration dial_timeout = std::chrono::seconds(30);
  base::Duration tls_handshake_timeout = std::chrono::seconds(10);
  // Waiting for the answer's head once the request is sent; 0: no limit.
  base::Duration response_header_timeout{0};
  // A send that makes no progress this long fails; 0: no limit.
  base::Duration write_timeout{0};
  base::Duration idle_conn_timeout = std::chrono::seconds(90);
  // Only for requests that carry "Expect: 100-continue" themselves.
  base::Duration expect_continue_timeout = std::chrono::seconds(1);
  // What curl receives at a time (libcurl takes 1 KiB to 512 KiB). Reads at least this large
  // take every receive whole; smaller ones pause the transfer when they are full.
  size_t receive_buffer_size = Conn::kMaxSlice;
  bool disable_keep_alives = false;
  int max_idle_conns = 100;
  int max_idle_conns_per_host = 2;
  bool use_environment_proxy = true;
  // Opens the socket of every new connection; null: plain sockets on the default route.
  DialFunc dial;
};

// The HTTP/1.1 transport beneath every client's layers, on libcurl easy handles driven one
// exchange at a time on the caller's thread. The response's body is read as the caller reads
// it; cancellation of the request's context ends the exchange at once.
class HTTPTransport : public RoundTripper {
 public:
  explicit HTTPTransport(TransportOptions opts);
  ~HTTPTransport() override;
  RoundTripResult RoundTrip(Request& req) override;
  // Closes the connections no exchange uses.
  void CloseIdleConnections();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::shared_ptr<HTTPTransport> NewHTTPTransport(TransportOptions opts);

}  // namespace vusk::transport
