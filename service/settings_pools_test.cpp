// The order in which the settings reach the work managers and file-handle pools.

#include "service/settings_pools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/transfer/file_handle_manager.h"
#include "net/work/manager.h"

namespace vusk::service {
namespace {

using Calls = std::vector<std::string>;

// A work manager that records the calls the settings make, by its name.
class RecordingWorkManager final : public work::Manager {
 public:
  // The list is the fixture's, shared by all recorders, so it shows the order of calls across
  // pools and not just within one.
  RecordingWorkManager(std::string name, Calls& calls) : name_(std::move(name)), calls_(calls) {}

  void CancelActiveJobsByInterfaceID(const std::string& ifaceID) override {
    calls_.push_back(name_ + " cancel " + ifaceID);
  }
  void CancelJob(const work::JobID&, const std::string&) override {}
  // The manager's own name as key shows which one answered. The empty key with a zero count is
  // there to show that the map is passed on unfiltered.
  std::map<std::string, int64_t> DiskJobCounts() override { return {{"", 0}, {name_, 1}}; }
  bool FIFOModeEnabled() override { return false; }
  // The pools never queue work, so an empty result is enough here.
  std::pair<work::JobID, work::ResultChan> QueueJob(work::Job, work::JobMetadata) override { return {}; }
  void SetFIFOModeEnabled(bool enabled) override {
    calls_.push_back(name_ + " fifo " + (enabled ? "on" : "off"));
  }
  void SetGetFIFOConcurrentRanksFunc(work::FIFOConcurrentRanksFunc) override {}
  void SetWorkerCount(uint32_t x) override { calls_.push_back(name_ + " workers " + std::to_string(x)); }
  errors::ErrorPtr Start() override { return nullptr; }
  errors::ErrorPtr Stop() override { return nullptr; }
  void UpdateJobFIFORankingsByTransferID(const std::string&, int32_t) override {}
  void UpdateJobPrioritiesByTransferID(const std::string&, int32_t) override {}

 private:
  std::string name_;
  Calls& calls_;
};

// A file-handle pool that records its new maximum. It writes "handles" where a work manager writes
// "workers", so the two kinds can be told apart in the list.
class RecordingFileHandles final : public transfer::FileHandleManager {
 public:
  RecordingFileHandles(std::string name, Calls& calls) : name_(std::move(name)), calls_(calls) {}

  base::FailurePtr CloseFile(const std::string&, const std::string&) override { return nullptr; }
  using FileHandleManager::GetFile;
  // Declaring this override alone would hide the GetFile overloads of the base; the using line
  // above keeps them visible.
  transfer::FileHandleLease GetFile(const base::Context&, const std::string&, const std::string&,
                                    const transfer::FileOpener&) override {
    return {};
  }
  void ReleaseFileHandle(const std::string&) override {}
  void SetMaxFileHandles(uint32_t max) override {
    calls_.push_back(name_ + " handles " + std::to_string(max));
  }
  void Stop() override {}

 private:
  std::string name_;
  Calls& calls_;
};

class WorkerPoolsTest : public ::testing::Test {
 protected:
  template <class T>
  std::shared_ptr<T> make(const char* name) {
    // calls_ is forwarded as an lvalue, so the recorder binds to the fixture's list and not to a
    // copy.
    return std::make_shared<T>(name, calls_);
  }

  // Must stay above the recorders: members are built in order and destroyed in reverse, so the
  // list outlives the references to it.
  Calls calls_;
  // Typed as the base on purpose. Parts holds references to shared pointers of the base type, and
  // a pointer to the recorder type would be converted to a temporary that the reference outlives.
  std::shared_ptr<work::Manager> uploadAPI_ = make<RecordingWorkManager>("upload-api");
  std::shared_ptr<work::Manager> uploadChunks_ = make<RecordingWorkManager>("upload-chunks");
  std::shared_ptr<transfer::FileHandleManager> uploadFiles_ = make<RecordingFileHandles>("upload-files");
  std::shared_ptr<work::Manager> downloadMD5_ = make<RecordingWorkManager>("md5");
  std::shared_ptr<transfer::FileHandleManager> downloadMD5Files_ = make<RecordingFileHandles>("md5-files");
  std::shared_ptr<work::Manager> downloadAPI_ = make<RecordingWorkManager>("download-api");
  std::shared_ptr<work::Manager> downloadChunks_ = make<RecordingWorkManager>("download-chunks");
  std::shared_ptr<transfer::FileHandleManager> downloadFiles_ = make<RecordingFileHandles>("download-files");
  // Comes last, since it refers to the members above.
  WorkerPools pools_{{.uploadAPI = uploadAPI_,
                      .uploadChunks = uploadChunks_,
                      .uploadFiles = uploadFiles_,
                      .downloadMD5 = downloadMD5_,
                      .downloadMD5Files = downloadMD5Files_,
                      .downloadAPI = downloadAPI_,
                      .downloadChunks = downloadChunks_,
                      .downloadFiles = downloadFiles_}};
};

TEST_F(WorkerPoolsTest, EachSettingReachesThePoolsInItsOrder) {
  pools_.SetWorkerCount(7);
  // Comparing the whole list checks the order, the value and that no further call was made.
  EXPECT_EQ(calls_, (Calls{"upload-api workers 7", "upload-chunks workers 7", "upload-files handles 7",
                           "download-api workers 7", "download-chunks workers 7", "download-files handles 7",
                           "md5 workers 7", "md5-files handles 7"}));
  // Emptied so that the next comparison sees only the calls of its own step.
  calls_.clear();
  pools_.SetFIFOModeEnabled(true);
  // Five entries, as the file pools take no part. MD5 work comes between the directions here, but
  // last for the worker count.
  EXPECT_EQ(calls_, (Calls{"upload-api fifo on", "upload-chunks fifo on", "md5 fifo on",
                           "download-api fifo on", "download-chunks fifo on"}));
  calls_.clear();
  pools_.CancelInterfaceJobs("eth1");
  // Only the two chunk managers are asked to cancel; the API and MD5 managers record nothing.
  EXPECT_EQ(calls_, (Calls{"upload-chunks cancel eth1", "download-chunks cancel eth1"}));
  // The answer carries the name of the download chunk manager alone, so the counts of the others
  // are not mixed in.
  EXPECT_EQ(pools_.DiskJobCounts(), (std::map<std::string, int64_t>{{"", 0}, {"download-chunks", 1}}));
}

}  // namespace
}  // namespace vusk::service
