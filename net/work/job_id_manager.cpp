/*
 * Keeps job ids in a nested map, from transfer to item to step key, so that one job, an item's
 * jobs or a whole transfer's can be found or forgotten. AddJob builds the levels it needs; the
 * other methods never create an entry when asked for something absent. Each method holds mu_ for
 * its whole walk, and the getters return copies, which later adds and removals do not change.
 */
#include "net/work/job_id_manager.h"

namespace vusk::work {

namespace {
constexpr size_t kListCapacity = 1000;
}

std::shared_ptr<JobIDManager> NewJobIDManager() { return std::make_shared<JobIDManager>(); }

void JobIDManager::AddJob(const std::string& transferID, const std::string& itemID, const JobKey& key,
                          const JobID& jobID) {
  std::lock_guard lk(mu_);
  // A second add under the same key replaces the earlier id.
  data_[transferID][itemID][key] = jobID;
}

void JobIDManager::RemoveJob(const std::string& transferID, const std::string& itemID, const JobKey& key) {
  std::lock_guard lk(mu_);
  auto t = data_.find(transferID);
  if (t == data_.end()) return;
  auto i = t->second.find(itemID);
  if (i == t->second.end()) return;
  i->second.erase(key);
  if (!i->second.empty()) return;
  // The item goes first: only then can the transfer turn out to be empty.
  t->second.erase(i);
  if (t->second.empty()) data_.erase(t);
}

void JobIDManager::RemoveAllJobsForTransfer(const std::string& transferID) {
  std::lock_guard lk(mu_);
  data_.erase(transferID);
}

void JobIDManager::RemoveAllJobsForItem(const std::string& transferID, const std::string& itemID) {
  std::lock_guard lk(mu_);
  if (auto t = data_.find(transferID); t != data_.end()) t->second.erase(itemID);
}

std::pair<JobID, bool> JobIDManager::GetJobID(const std::string& transferID, const std::string& itemID,
                                              const JobKey& key) {
  std::lock_guard lk(mu_);
  auto t = data_.find(transferID);
  // A miss at any level gives the same answer, so callers must test the flag, not the id.
  if (t == data_.end()) return {JobID(), false};
  auto i = t->second.find(itemID);
  if (i == t->second.end()) return {JobID(), false};
  auto k = i->second.find(key);
  if (k == i->second.end()) return {JobID(), false};
  return {k->second, true};
}

std::vector<JobID> JobIDManager::GetJobIDsForTransfer(const std::string& transferID) {
  std::vector<JobID> ids;
  // Reserved before locking, so this allocation holds up no other caller; past 1000 ids the vector
  // still grows, under the lock.
  ids.reserve(kListCapacity);
  std::lock_guard lk(mu_);
  auto t = data_.find(transferID);
  if (t == data_.end()) return ids;
  for (const auto& [itemID, keys] : t->second) {
    for (const auto& [key, id] : keys) ids.push_back(id);
  }
  return ids;
}

std::vector<JobID> JobIDManager::GetJobIDsForItem(const std::string& transferID, const std::string& itemID) {
  std::vector<JobID> ids;
  ids.reserve(kListCapacity);
  std::lock_guard lk(mu_);
  auto t = data_.find(transferID);
  if (t == data_.end()) return ids;
  auto i = t->second.find(itemID);
  if (i == t->second.end()) return ids;
  // The ids follow key order: texts first, then ranges by start and end.
  for (const auto& [key, id] : i->second) ids.push_back(id);
  return ids;
}

std::vector<JobID> JobIDManager::GetAllJobIDs() {
  std::vector<JobID> ids;
  ids.reserve(kListCapacity);
  std::lock_guard lk(mu_);
  for (const auto& [transferID, items] : data_) {
    for (const auto& [itemID, keys] : items) {
      for (const auto& [key, id] : keys) ids.push_back(id);
    }
  }
  return ids;
}

}  // namespace vusk::work
