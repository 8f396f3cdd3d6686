#pragma once

#include <functional>

#include "net/work/job.h"
#include "net/work/manager.h"
#include "pkg/base/context.h"
#include "pkg/errors/error.h"

namespace vusk::work {

// Queues the job (or runs it here, see Manager::RunOrQueueJob) and waits for its Result. When ctx ends first
// the job is cancelled and its channel is still waited for: a running job delivers the Result it answers on
// its ended context. A channel closed without a Result answers ErrJobCancelled; the job's own failure travels
// in the Result.
errors::Result<ResultPtr> QueueAndWaitForJob(const base::Context& ctx, Manager& workManager, Job job,
                                             JobMetadata metadata, const JobIDCallback& onQueue = nullptr,
                                             const JobIDCallback& onComplete = nullptr);

}  // namespace vusk::work
