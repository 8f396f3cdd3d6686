/*
 * Assembles the local API and runs it on one listener for the life of the context. The document is
 * written for the listener's address, the API built from it gives a handler and a head check, and
 * on TCP both are wrapped in the same origin guard before the server gets them. A second thread
 * turns the end of the context into a shutdown while the calling thread serves.
 */
#include "restapi/run_api_server.h"

#include <fmt/format.h>

#include <thread>

#include "restapi/embedded_spec.h"
#include "restapi/origin_guard.h"
#include "restapi/server.h"

namespace vusk::restapi {

ServedAt ServedAtOf(Listener::Kind kind, const std::string& host_name, uint16_t port, bool secure) {
  const std::string scheme = secure ? "https" : "http";
  if (kind == Listener::Kind::kUnix) return {.host = "", .scheme = scheme};
  std::string host = host_name;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "localhost";
  // Only an IPv6 address holds a colon here, and it needs brackets before a port: "::1" with 8080
  // becomes "[::1]:8080".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return {.host = fmt::format("{}:{}", host, port), .scheme = scheme};
}

base::FailurePtr runAPIServer(APIServerOptions options) {
  const Listener& listener = *options.listener;
  const ServedAt at = ServedAtOf(listener.kind(), listener.HostName(), listener.Port(), options.secure);
  auto [spec, spec_err] = LoadSwaggerSpec(SwaggerJSON(at));
  if (spec_err) return base::NewFailure(fmt::format("load swagger spec: {}", spec_err));
  // Taken now, because `spec` is moved into the API on the next line.
  const std::string docs_path = spec.base_path + "/docs";
  auto api = operations::NewVuskAPI(std::move(spec));
  operations::HTTPHandler handler = configureAPIHandlers(*api, options.handlers);
  // ServeHead goes with the handler made last, so it is asked for after the handlers are
  // configured.
  operations::HeadCheck head = api->ServeHead();
  const OriginGuard guard{.port = listener.Port(),
                          .secure = options.secure,
                          .loopback = listener.Loopback(),
                          .name = listener.HostName()};
  if (listener.kind() == Listener::Kind::kTCP) {
    handler = GuardLoopback(std::move(handler), guard);
    head = GuardHead(std::move(head), guard);
  }
  auto [server, server_err] =
      CreateHTTPServer(options.secure, std::move(handler), options.logger, std::move(head));
  if (server_err) return base::NewFailure(fmt::format("create http server: {}", server_err));

  if (options.logger) {
    options.logger->Infof("API Server listening on {}", listener.Address());
    if (at.host.empty()) {
      options.logger->Infof("API documentation page: {} on the socket {}", docs_path, listener.Address());
    } else {
      options.logger->Infof("API documentation page: {}://{}{}", at.scheme, at.host, docs_path);
    }
  }
  std::thread shutdown([&, ctx = options.ctx] {
    ctx.Wait();
    server->Shutdown();
  });
  // `listener` refers to the object given away here and must not be used after this line.
  base::FailurePtr served = server->Serve(std::move(options.listener));
  // Serving may stop on its own (a failing listener); the outcome waits for the context.
  shutdown.join();
  return served;
}

}  // namespace vusk::restapi
