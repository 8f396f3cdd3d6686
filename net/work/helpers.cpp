#include "net/work/helpers.h"

#include <utility>

#include "net/work/errors.h"

namespace vusk::work {

errors::Result<ResultPtr> QueueAndWaitForJob(const base::Context& ctx, Manager& workManager, Job job,
                                             JobMetadata metadata, const JobIDCallback& onQueue,
                                             const JobIDCallback& onComplete) {
  auto [id, ch] = workManager.RunOrQueueJob(ctx, std::move(job), std::move(metadata), onQueue);
  std::optional<ResultPtr> result = ch.Wait(ctx);
  if (!result && !ch.Ready()) {
    // The disk id is not known here: a job queued on a disk stays queued and is dropped when
    // it is dispatched.
    workManager.CancelJob(id, "");
    result = ch.Wait();
  }
  if (onComplete) onComplete(id);
  if (result && *result) return *result;
  return ErrJobCancelled;
}

}  // namespace vusk::work
