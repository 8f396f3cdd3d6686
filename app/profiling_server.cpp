#include "app/profiling_server.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "restapi/listener_posix.h"
#include "restapi/server.h"

namespace vusk::app {

base::FailurePtr runProfilingServer(const base::Context& ctx, const std::string& address,
                                    const logging::LoggerPtr& logger) {
  auto [listener, lerr] = restapi::createListener("http://" + address);
  if (lerr) return base::NewFailure("create tcp listener: " + lerr->Message());
  const std::string& bound = listener->Address();
  const size_t colon = bound.rfind(':');
  logger->Infof("PPROF Server listening on http://{}:{}", bound.substr(0, colon), listener->Port());
  auto [server, serr] = restapi::Server::New(
      {.handler =
           [](const restapi::operations::Request& req, restapi::operations::Response& res) {
             if (req.method != "GET" || req.Path() != "/debug/pprof/") {
               res.status = 404;
               return;
             }
             std::ifstream in("/proc/self/status");
             std::stringstream text;
             text << in.rdbuf();
             res.SetHeader("Content-Type", "text/plain; charset=utf-8");
             res.body = text.str();
           },
       .logger = logger});
  if (serr) return serr;
  std::thread stopper([ctx, s = server.get()] {
    ctx.Wait();
    s->Shutdown();
  });
  base::FailurePtr served = server->Serve(std::move(listener));
  stopper.join();
  return served;
}

}  // namespace vusk::app
