#pragma once

// The local API served in this process as the agent wires it (the route table, the key check
// and the loopback guard) on a free loopback port, for the benchmarks of the server itself.

#include <memory>
#include <string>
#include <thread>

#include "bench/loopback_socket.h"
#include "pkg/errors/error.h"
#include "restapi/configure_api.h"
#include "restapi/embedded_spec.h"
#include "restapi/listener.h"
#include "restapi/origin_guard.h"
#include "restapi/server.h"

namespace vusk::bench {

// nullptr when no loopback port could be had.
inline std::unique_ptr<restapi::Listener> LoopbackListener() {
  const LoopbackSocket s = BindLoopback(1024);
  if (s.fd < 0) return nullptr;
  return std::make_unique<restapi::Listener>(s.fd, restapi::Listener::Kind::kTCP,
                                             "127.0.0.1:" + std::to_string(s.port), s.port, true);
}

class LocalAPI {
 public:
  // Serves at once, on TLS (HTTP/2 offered) when secure; ok() is false when the document or the
  // server could not be made.
  explicit LocalAPI(const restapi::APIHandlers& handlers, bool secure = false) {
    auto [spec, specErr] = restapi::LoadSwaggerSpec(restapi::SwaggerJSON());
    if (specErr) return;
    api_ = restapi::operations::NewVuskAPI(std::move(spec));
    auto listener = LoopbackListener();
    if (!listener) return;
    port_ = listener->Port();
    const restapi::OriginGuard guard{.port = port_};
    auto handler = restapi::GuardLoopback(restapi::configureAPIHandlers(*api_, handlers), guard);
    auto head = restapi::GuardHead(api_->ServeHead(), guard);
    auto [server, err] = restapi::CreateHTTPServer(secure, std::move(handler), nullptr, std::move(head));
    if (err) return;
    server_ = std::move(server);
    serving_ = std::thread([this, l = std::move(listener)]() mutable {
      errors::Ignore(server_->Serve(std::move(l)), "the requests see a server that ends");
    });
  }
  ~LocalAPI() { Stop(); }
  LocalAPI(const LocalAPI&) = delete;
  LocalAPI& operator=(const LocalAPI&) = delete;

  bool ok() const { return server_ != nullptr; }
  uint16_t Port() const { return port_; }
  void Stop() {
    if (!serving_.joinable()) return;
    server_->Shutdown();
    serving_.join();
  }

 private:
  std::unique_ptr<restapi::operations::VuskAPI> api_;
  uint16_t port_ = 0;
  std::unique_ptr<restapi::Server> server_;
  std::thread serving_;
};

}  // namespace vusk::bench
