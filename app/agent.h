#pragma once

// The second half of start-up: the provisioning file, the state database, the service, the
// listener, the session and the background tasks the entry point waits for.

#include <string>
#include <vector>

#include "app/options.h"
#include "pkg/base/context.h"
#include "pkg/base/timer.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"
#include "pkg/urls/url.h"

namespace vusk::service {
class AccountFacade;
}

namespace vusk::app {

// Refreshes the session at once and then every interval until ctx ends; a refresh still running
// when a tick falls due swallows that tick.
void periodicallyRefreshSession(const base::Context& ctx, service::AccountFacade& account,
                                base::Duration interval);

// The backend address as the service and the log show it.
std::string URLText(const urls::URL& url);

// Warns of each API operation the handler set leaves without a handler: its route answers as not
// implemented, and a handler lost in a rename is seen at start rather than by a caller.
void warnUnserved(const std::vector<std::string>& slots, logging::Logger& log);

struct RunParams {
  const Options& opts;
  std::string configDir;
  urls::URL api;
  int64_t chunkSize = 0;
  logging::LoggerPtr logger;
  errors::StderrLogger stderrLogger;
};

// Steps after the command-line checks: returns the process's exit status.
int RunAgent(const RunParams& params);

}  // namespace vusk::app
