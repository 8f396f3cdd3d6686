#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "net/work/errors.h"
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

// QueueAndWaitForJob for a job with a value: the value with the job's failure, or the wait's
// failure alone. A Result that came without the job having run answers ErrJobCancelled.
template <class T>
errors::Result<T> QueueAndWaitFor(const base::Context& ctx, Manager& workManager, ValueJob<T> job,
                                  JobMetadata metadata, const JobIDCallback& onQueue = nullptr,
                                  const JobIDCallback& onComplete = nullptr) {
  Output<T> out;
  auto [result, err] =
      QueueAndWaitForJob(ctx, workManager, out.Of(std::move(job)), std::move(metadata), onQueue, onComplete);
  if (err) return err;
  std::optional<T> value = out.Take();
  if (!value) return result->Error ? result->Error : ErrJobCancelled;
  return {std::move(*value), result->Error};
}

}  // namespace vusk::work
