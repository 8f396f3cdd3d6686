#pragma once

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/logging/logger.h"

namespace vusk::app {

// A diagnostic server on `address` (host:port) answering the process's status until ctx ends.
// Failure: "create tcp listener: ...".
base::FailurePtr runProfilingServer(const base::Context& ctx, const std::string& address,
                                    const logging::LoggerPtr& logger);

}  // namespace vusk::app
