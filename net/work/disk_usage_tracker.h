#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "net/work/job.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::work {

// The jobs dispatched for each disk and not yet finished, shared by every work manager so
// that a disk in serial write mode runs one job at a time whichever manager dispatched it.
// The empty disk id collects jobs that touch no disk.
class DiskUsageTracker {
 public:
  // Answers the number of ids left for the disk, and the failure "job not found" when the
  // disk's set does not hold the id. Callers may ignore both.
  base::Result<size_t> UnregisterJob(const std::string& diskID, const JobID& jobID);

  // The tracker's lock; the dispatch step holds it while it selects and registers a job.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }
  // With Lock() held.
  void registerJob(const std::string& diskID, const JobID& jobID) { jobs_[diskID].insert(jobID); }
  size_t diskJobCount(const std::string& diskID) const;

 private:
  std::mutex mu_;
  std::map<std::string, std::set<JobID>> jobs_;  // sets stay once created
};

std::shared_ptr<DiskUsageTracker> NewDiskUsageTracker();

}  // namespace vusk::work
