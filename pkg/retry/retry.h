#pragma once

#include <functional>
#include <string>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/errors/error.h"
#include "pkg/files/file.h"

namespace vusk::retry {

// Waits d unless ctx ends first; true when the whole time passed. Tests pass one that does
// not sleep.
using Sleeper = std::function<bool(const base::Context& ctx, base::Duration d)>;

// Runs work until it succeeds or `retries` attempts were made (always at least one), waiting
// k × initialWait after the k-th failure. Gives the last attempt's Error, or
// ErrContextCancelled when ctx ends during a wait.
errors::ErrorPtr WithLinearBackoff(const base::Context& ctx,
                                   const std::function<errors::ErrorPtr(const base::Context&)>& work,
                                   base::Duration initialWait, int retries,
                                   const Sleeper& sleep = base::SleepFor);

// Creates the directory and its missing parents (0777 before the umask); an existing directory
// is success. Transient disk failures are tried again, up to 10 attempts, waiting 1 s doubled
// after each failure and at most 60 s. The end of ctx during a wait gives ctx's failure.
base::FailurePtr MkdirAll(const base::Context& ctx, const std::string& path,
                          const Sleeper& sleep = base::SleepFor);

// Opens path for reading, creating it with 0666 (before the umask) when missing; an existing
// file is opened as it is, never truncated. Attempts and results as MkdirAll. The parent
// directory is not made.
base::Result<files::File> CreateFile(const base::Context& ctx, const std::string& path,
                                     const Sleeper& sleep = base::SleepFor);

namespace detail {

// Whether a failure of a file-system call is worth another attempt.
bool ShouldRetryIOOperation(const base::FailurePtr& err);

// The attempt loop of the file-system functions, with the attempt as a parameter.
base::FailurePtr RetryIOOperation(const base::Context& ctx, const std::function<base::FailurePtr()>& attempt,
                                  const Sleeper& sleep);

}  // namespace detail

}  // namespace vusk::retry
