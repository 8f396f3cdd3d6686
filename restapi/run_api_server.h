#pragma once

// Serving the local API on its listener until the process context ends.

#include <functional>
#include <memory>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/logging/logger.h"
#include "restapi/configure_api.h"
#include "restapi/embedded_spec.h"
#include "restapi/listener.h"

namespace vusk::restapi {

struct APIServerOptions {
  base::Context ctx;  // the process context: serving ends with it
  std::unique_ptr<Listener> listener;
  bool secure = false;   // TLS with a fresh certificate
  APIHandlers handlers;  // the slots' handlers and the secret key
  logging::LoggerPtr logger;
};

// Where a listener answers, as the document names it: a TCP listener by the host its listen
// address names (localhost when it names none or every address) with its port, a unix one by no
// host. `host_name` and `port` are the listener's.
ServedAt ServedAtOf(Listener::Kind kind, const std::string& host_name, uint16_t port, bool secure);

// Builds the API from the document, serves the listener and, once the context ends, shuts the
// server down gracefully (requests being served finish first). Returns serving's outcome (the
// failure of ErrServerClosed() after a graceful shutdown), and never before the context ends
// unless the document cannot be loaded ("load swagger spec: ...") or the server cannot be built
// ("create http server: ...").
base::FailurePtr runAPIServer(APIServerOptions options);

}  // namespace vusk::restapi
