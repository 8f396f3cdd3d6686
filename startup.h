#pragma once

// The second half of start-up: the provisioning file, the state database, the service, the
// listener, the session and the background tasks the entry point waits for.

#include <functional>
#include <string>
#include <utility>

#include "options.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"
#include "url.h"

namespace vusk {

namespace service {
class Service;
}

// Exit codes of the steps after the command-line checks.
enum StartupExit : int {
  kExitConfigFile = 7,
  kExitDatabase = 8,
  kExitServiceNewerTables = 9,
  kExitService = 10,
  kExitListener = 11,
};

// The process context: the first SIGINT or SIGTERM cancels it. After that signal, or once the
// context ends otherwise, both signals take their default action again, so a second one ends the
// process at once.
std::pair<base::Context, base::CancelFunc> ContextWithSigterm(const base::Context& parent);

// Refreshes the session at once and then every interval until ctx ends; a refresh still running
// when a tick falls due swallows that tick.
void periodicallyRefreshSession(const base::Context& ctx, service::Service& svc, base::Duration interval);

// A diagnostic server on `address` (host:port) answering the process's status until ctx ends.
// Failure: "create tcp listener: ...".
base::FailurePtr runProfilingServer(const base::Context& ctx, const std::string& address,
                                    const logging::LoggerPtr& logger);

// The backend address as the service and the log show it.
std::string URLText(const URL& url);

struct RunParams {
  const Options& opts;
  std::string configDir;
  URL api;
  int64_t chunkSize = 0;
  logging::LoggerPtr logger;
  errors::StderrLogger stderrLogger;
};

// Steps after the command-line checks: returns the process's exit status.
int RunAgent(const RunParams& params);

}  // namespace vusk
