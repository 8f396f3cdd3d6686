#pragma once

// The whole-agent benches run in a network namespace of their own with only loopback, before
// any thread starts, and with no proxy variable for the agent to inherit.

#include <cstdlib>
#include <string>

#include "e2e/harness.h"

namespace vusk::bench {

// Empty once inside; else why not.
inline std::string EnterLoopbackOnly() {
  if (std::string why = e2e::EnterLoopbackNamespace(); !why.empty()) return why;
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe): called before any thread starts
  }
  return "";
}

}  // namespace vusk::bench
