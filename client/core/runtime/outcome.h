#pragma once

// How a backend call ended, for the process's call counts (CallCounts::Process()). Every backend
// call counts there once, its transport's retries apart: the declared clients' calls through
// CloudTransport, the engines' own requests by the declaration they name.

#include "client/core/runtime/runtime.h"

namespace vusk::client::runtime {

// The outcome of a call answered with `status`, or of one not answered (status 0): cancelled when
// the caller's context had ended, else a network failure.
CallOutcome OutcomeOf(int status, bool callerEnded);

}  // namespace vusk::client::runtime
