/*
 * Removes jobs from a disk's set and counts those that remain.
 */
#include "net/work/disk_usage_tracker.h"

namespace vusk::work {

std::shared_ptr<DiskUsageTracker> NewDiskUsageTracker() { return std::make_shared<DiskUsageTracker>(); }

// Takes mu_ itself, so the caller must not hold Lock().
base::Result<size_t> DiskUsageTracker::UnregisterJob(const std::string& diskID, const JobID& jobID) {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(diskID);
  if (it == jobs_.end()) return {0, base::NewFailure("job not found")};
  if (it->second.erase(jobID) == 0) return {it->second.size(), base::NewFailure("job not found")};
  return {it->second.size(), nullptr};
}

// Takes no lock, because mu_ is not recursive and the caller already holds it.
size_t DiskUsageTracker::diskJobCount(const std::string& diskID) const {
  auto it = jobs_.find(diskID);
  return it == jobs_.end() ? 0 : it->second.size();
}

}  // namespace vusk::work
