#include "restapi/run_api_server.h"

#include <fmt/format.h>

#include <thread>

#include "restapi/embedded_spec.h"
#include "restapi/origin_guard.h"
#include "restapi/server.h"

namespace vusk::restapi {

base::FailurePtr runAPIServer(APIServerOptions options) {
  auto [spec, spec_err] = LoadSwaggerSpec(SwaggerJSON());
  if (spec_err) return base::NewFailure(fmt::format("load swagger spec: {}", spec_err));
  auto api = operations::NewVuskAPI(std::move(spec));
  operations::HTTPHandler handler = configureAPIHandlers(*api, options.handlers);
  operations::HeadCheck head = api->ServeHead();
  const Listener& listener = *options.listener;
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

  if (options.logger) options.logger->Infof("API Server listening on {}", listener.Address());
  std::thread shutdown([&, ctx = options.ctx] {
    ctx.Wait();
    server->Shutdown();
  });
  base::FailurePtr served = server->Serve(std::move(options.listener));
  // Serving may stop on its own (a failing listener); the outcome waits for the context.
  shutdown.join();
  return served;
}

}  // namespace vusk::restapi
