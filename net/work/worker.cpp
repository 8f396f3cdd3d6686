/*
 * Runs jobs one after another on threads that the callers bring. Run claims the worker by storing
 * the job's id under mu_, calls the job with the lock free, then clears the per-job fields under
 * mu_ and hands over the Result. A cancel from another thread meets Run only through those guarded
 * fields. The job's context descends from the worker's, so Stop ends it too.
 */
#include "net/work/worker.h"

#include <utility>

#include "net/work/queue.h"
#include "pkg/base/uuid.h"

namespace vusk::work {

Worker::Worker(const base::Context& ctx, std::shared_ptr<DiskUsageTracker> diskUsageTracker)
    : id_(base::NewUUID()), diskUsageTracker_(std::move(diskUsageTracker)) {
  std::tie(runCtx_, shutdown_) = base::WithCancel(ctx);
}

Worker::~Worker() { shutdown_(); }

std::shared_ptr<Worker> NewWorker(const base::Context& ctx,
                                  std::shared_ptr<DiskUsageTracker> diskUsageTracker) {
  return std::make_shared<Worker>(ctx, std::move(diskUsageTracker));
}

errors::ErrorPtr Worker::Run(const JobMetadata& metadata, ResultChan resultChan, const Job& job,
                             const base::Context* caller) {
  base::Context jobCtx;
  base::CancelFunc endJob;
  {
    std::lock_guard lk(mu_);
    if (runCtx_.Done()) return errors::New("worker is stopped", errors::kCodeWorkerStopped);
    if (!jobID_.empty()) return errors::New("Worker is already running a job", errors::kCodeWorkerBusy);
    // An empty jobID_ means idle, so the claim holds only for a job whose id is not empty.
    jobID_ = metadata.ID;
    std::tie(jobCtx_, cancelJob_) = base::WithCancel(runCtx_);
    jobCtx = jobCtx_;
    endJob = cancelJob_;
  }
  // Outside the lock: a caller already done cancels at once, on this thread.
  base::CancelRegistration callerEnds;
  if (caller) callerEnds = caller->OnCancel(endJob);

  // A job may hand the callback on; a late call must not reach a later job or a gone worker.
  SetIfaceIDCallback setIfaceID = [self = weak_from_this(), jobID = metadata.ID](const std::string& ifaceID) {
    auto w = self.lock();
    if (!w) return;
    std::lock_guard lk(w->mu_);
    if (w->jobID_ == jobID) w->ifaceID_ = ifaceID;
  };
  errors::ErrorPtr err = job(jobCtx, setIfaceID);

  callerEnds.Release();
  endJob();
  errors::ErrorPtr overrideError;
  {
    // The override is taken and the id cleared in one locked step: a cancel either lands in this
    // Result or finds the worker idle, and cannot leak into the next job.
    std::lock_guard lk(mu_);
    overrideError = std::move(overrideError_);
    overrideError_ = nullptr;
    cancelJob_ = nullptr;
    ifaceID_.clear();
    jobID_.clear();
    jobCtx_ = base::Context();
    errors::Ignore(diskUsageTracker_->UnregisterJob(metadata.DiskID, metadata.ID),
                   "releasing a job the disk does not hold changes nothing");
  }

  auto result = std::make_shared<Result>();
  result->JobID = metadata.ID;
  // An override wins even when the job itself succeeded.
  result->Error = overrideError ? std::move(overrideError) : std::move(err);
  // The receiver reads it whenever it likes; the worker is free at once.
  resultChan.Set(std::move(result));
  // Null means that the job ran; its own failure is reported only in the Result.
  return nullptr;
}

void Worker::Cancel(errors::ErrorPtr overrideError) { cancel(nullptr, std::move(overrideError)); }

void Worker::CancelJob(const work::JobID& jobID, errors::ErrorPtr overrideError) {
  cancel(&jobID, std::move(overrideError));
}

void Worker::cancel(const work::JobID* only, errors::ErrorPtr overrideError) {
  base::CancelFunc cancelJob;
  {
    std::lock_guard lk(mu_);
    if (jobID_.empty() || (only != nullptr && jobID_ != *only)) return;
    if (overrideError) overrideError_ = std::move(overrideError);
    // The copy belongs to this job's context, so if the job ends before the call below, a
    // following job is not touched.
    cancelJob = cancelJob_;
  }
  // Outside the lock: cancelling runs the job's own cancel callbacks.
  cancelJob();
}

void Worker::Stop() { shutdown_(); }

std::string Worker::ID() const {
  std::lock_guard lk(mu_);
  return id_;
}

JobID Worker::JobID() const {
  std::lock_guard lk(mu_);
  return jobID_;
}

std::string Worker::IfaceID() const {
  std::lock_guard lk(mu_);
  return ifaceID_;
}

}  // namespace vusk::work
