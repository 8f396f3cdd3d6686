#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "net/work/job.h"

namespace vusk::work {

// Tells the steps of one item apart: a text ("finalize file") or a byte range. Two keys match
// only when they are of the same kind and equal.
class JobKey {
 public:
  JobKey(std::string text) : v_(std::move(text)) {}    // NOLINT: keys convert implicitly
  JobKey(const char* text) : v_(std::string(text)) {}  // NOLINT
  template <class C>
  requires requires(const C& c) {
    { c.Start } -> std::convertible_to<int64_t>;
    { c.End } -> std::convertible_to<int64_t>;
  }
  JobKey(const C& chunk) : v_(std::pair<int64_t, int64_t>(chunk.Start, chunk.End)) {}  // NOLINT

  // NOLINTNEXTLINE(modernize-use-nullptr): no pointer here; clang 14 misreads the defaulted <=>
  auto operator<=>(const JobKey&) const = default;

 private:
  std::variant<std::string, std::pair<int64_t, int64_t>> v_;
};

// The id of each job an engine has queued, by transfer, item and step.
class JobIDManager {
 public:
  void AddJob(const std::string& transferID, const std::string& itemID, const JobKey& key,
              const JobID& jobID);
  // Drops the item when its last key goes, and the transfer when its last item goes.
  void RemoveJob(const std::string& transferID, const std::string& itemID, const JobKey& key);
  void RemoveAllJobsForTransfer(const std::string& transferID);
  void RemoveAllJobsForItem(const std::string& transferID, const std::string& itemID);
  std::pair<JobID, bool> GetJobID(const std::string& transferID, const std::string& itemID,
                                  const JobKey& key);
  std::vector<JobID> GetJobIDsForTransfer(const std::string& transferID);
  std::vector<JobID> GetJobIDsForItem(const std::string& transferID, const std::string& itemID);
  std::vector<JobID> GetAllJobIDs();

 private:
  using Keys = std::map<JobKey, JobID>;
  using Items = std::unordered_map<std::string, Keys>;
  std::mutex mu_;
  std::unordered_map<std::string, Items> data_;
};

std::shared_ptr<JobIDManager> NewJobIDManager();

}  // namespace vusk::work
