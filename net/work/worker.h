#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "net/work/disk_usage_tracker.h"
#include "net/work/job.h"
#include "pkg/base/context.h"
#include "pkg/errors/error.h"

namespace vusk::work {

// Runs one job at a time on the calling thread, under a context of its own that a cancel
// ends, and delivers its Result on the job's channel. Made by NewWorker (shared ownership).
class Worker : public std::enable_shared_from_this<Worker> {
 public:
  Worker(const base::Context& ctx, std::shared_ptr<DiskUsageTracker> diskUsageTracker);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs the job to its end, releases its disk registration and sets its Result. Refuses with
  // 0x40036 "worker is stopped" or 0x40035 "Worker is already running a job". The job's
  // context also ends with `caller`, when given.
  errors::ErrorPtr Run(const JobMetadata& metadata, ResultChan resultChan, const Job& job,
                       const base::Context* caller = nullptr);
  // Ends the running job's context; overrideError, when given, replaces the job's own error
  // in its Result (a later cancel without one keeps it). An idle worker is left alone.
  void Cancel(errors::ErrorPtr overrideError);
  // Cancel, but only while jobID is the job running: a worker chosen under another lock may
  // have moved on to a later job by the time it is cancelled.
  void CancelJob(const work::JobID& jobID, errors::ErrorPtr overrideError);
  // Ends the worker's context and with it any running job's.
  void Stop();

  std::string ID() const;
  work::JobID JobID() const;
  std::string IfaceID() const;
  const base::Context& Context() const { return runCtx_; }

 private:
  mutable std::mutex mu_;
  base::Context runCtx_;
  base::CancelFunc shutdown_;
  const std::string id_;
  // Cancels the running job, or only the given one.
  void cancel(const work::JobID* only, errors::ErrorPtr overrideError);

  std::shared_ptr<DiskUsageTracker> diskUsageTracker_;
  errors::ErrorPtr overrideError_;
  std::string ifaceID_;
  work::JobID jobID_;
  base::Context jobCtx_;
  base::CancelFunc cancelJob_;
};

std::shared_ptr<Worker> NewWorker(const base::Context& ctx,
                                  std::shared_ptr<DiskUsageTracker> diskUsageTracker);

}  // namespace vusk::work
