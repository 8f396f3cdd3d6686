#pragma once

#include <unistd.h>

#include "pkg/base/failure.h"
#include "pkg/errors/error.h"

namespace vusk::errors {

// Reports failures to the parent application: one JSON line {"error","code"} each on
// standard error. Safe to call from any thread; each line is one write.
class StderrLogger {
 public:
  StderrLogger() = default;
  // For tests: another descriptor in place of standard error.
  explicit StderrLogger(int fd) : fd_(fd) {}

  // Writes e's JSON form and a line feed; nothing for an absent e. A failed write has no other
  // channel to the parent, so callers that also log e elsewhere may drop it (errors::Ignore).
  [[nodiscard]] FailurePtr LogError(const ErrorPtr& e) const;

 private:
  int fd_ = STDERR_FILENO;
};

}  // namespace vusk::errors
