#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/work/disk_usage_tracker.h"
#include "net/work/job.h"
#include "net/work/queue.h"
#include "net/work/worker.h"
#include "pkg/base/context.h"
#include "pkg/base/time_source.h"
#include "pkg/disk/manager.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::work {

// Disk write calibration modes as the settings store them: manual uses the mode stored per
// disk, automatic the one calibration found.
inline constexpr uint32_t kDiskWriteCalibrationManual = 0;
inline constexpr uint32_t kDiskWriteCalibrationAutomatic = 1;

// What the scheduler reads of the disks; DiskManagerFrom adapts the disk manager.
class DiskManager {
 public:
  virtual ~DiskManager() = default;
  virtual disk::DiskStatus DiskStatus(const std::string& diskID) = 0;
  virtual std::map<std::string, disk::DiskStatus> DiskStatuses() = 0;
};

std::shared_ptr<DiskManager> DiskManagerFrom(std::shared_ptr<disk::Manager> disks);

// What the scheduler reads of the settings.
class SettingsManager {
 public:
  virtual ~SettingsManager() = default;
  virtual uint32_t DiskWriteCalibrationMode() = 0;
  // The manually stored mode of the disk, or nullopt when none is stored.
  virtual std::optional<disk::DiskWriteMode> DiskWriteMode(const std::string& diskID) = 0;
};

using FIFOConcurrentRanksFunc = std::function<uint64_t()>;

// Jobs waiting for a worker (a cancelled one leaves at once) and jobs a worker runs.
struct JobCounts {
  int64_t queued = 0;
  int64_t running = 0;
  bool operator==(const JobCounts&) const = default;
};

// The work manager as every other component reaches it.
class Manager {
 public:
  virtual ~Manager() = default;
  virtual void CancelActiveJobsByInterfaceID(const std::string& ifaceID) = 0;
  virtual void CancelJob(const JobID& jobID, const std::string& diskID) = 0;
  // Running jobs per disk label (or disk id when it has none), across every manager that
  // shares the tracker; always holds the empty key.
  virtual std::map<std::string, int64_t> DiskJobCounts() = 0;
  virtual bool FIFOModeEnabled() = 0;
  virtual std::pair<JobID, ResultChan> QueueJob(Job job, JobMetadata metadata) = 0;
  // Runs the job on the calling thread when a worker would be handed it at once (one is idle
  // and no job waits), on that worker's slot, its context ending with ctx too; else queues it
  // as QueueJob does. onID gets the id, before the job starts when it runs here.
  virtual std::pair<JobID, ResultChan> RunOrQueueJob(const base::Context& ctx, Job job, JobMetadata metadata,
                                                     const JobIDCallback& onID) {
    (void)ctx;
    return QueueJob(std::move(job), std::move(metadata), onID);
  }
  // QueueJob, then the id to onID (when set).
  std::pair<JobID, ResultChan> QueueJob(Job job, JobMetadata metadata, const JobIDCallback& onID) {
    auto queued = QueueJob(std::move(job), std::move(metadata));
    if (onID) onID(queued.first);
    return queued;
  }
  virtual void SetFIFOModeEnabled(bool enabled) = 0;
  virtual void SetGetFIFOConcurrentRanksFunc(FIFOConcurrentRanksFunc f) = 0;
  virtual void SetWorkerCount(uint32_t x) = 0;
  virtual errors::ErrorPtr Start() = 0;
  virtual errors::ErrorPtr Stop() = 0;
  virtual void UpdateJobFIFORankingsByTransferID(const std::string& transferID, int32_t fifoRank) = 0;
  virtual void UpdateJobPrioritiesByTransferID(const std::string& transferID, int32_t priority) = 0;
  // None from a manager that does not count its jobs.
  virtual std::optional<JobCounts> Counts() { return std::nullopt; }
};

// Periods of the two loops and the time they run on; tests pass a fake clock and move it.
struct ManagerTimings {
  base::Duration workerCountTick = std::chrono::seconds(1);
  base::Duration dispatchTick = std::chrono::milliseconds(100);
  base::TimeSourcePtr clock;  // null: the machine's clock
  // No worker until the first job is queued: an agent that never transfers keeps no idle threads.
  bool workersOnFirstJob = false;
};

// One Queue per disk id and a resizable pool of workers. The thread that queues a job hands it
// to an idle worker (with none, it leaves the job in the intake), a worker that ends a job takes
// the next itself, and a dispatcher's tick catches what neither sees (a FIFO window that moved, a
// serial disk another manager freed).
// A caller that waits for its job runs it itself when an idle worker would take it at once.
// Lock order: manager, then worker, then tracker, then the hand-over lock (hmu_).
class manager final : public Manager {
 public:
  manager(uint32_t numWorkers, bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks,
          std::shared_ptr<DiskUsageTracker> diskUsageTracker, std::shared_ptr<DiskManager> diskManager,
          std::shared_ptr<SettingsManager> settingsManager, logging::LoggerPtr logger,
          const ManagerTimings& timings);
  ~manager() override;
  manager(const manager&) = delete;
  manager& operator=(const manager&) = delete;

  void CancelActiveJobsByInterfaceID(const std::string& ifaceID) override;
  void CancelJob(const JobID& jobID, const std::string& diskID) override;
  // Called on a worker's thread with a job taken from its queue, just before the worker runs it.
  void SetBeforeRunForTesting(std::function<void(const JobID&)> hook) {
    beforeRunForTesting_ = std::move(hook);
  }
  // Called on a worker's thread that found no job, with the manager's lock held, just before it
  // parks; a job queued from there goes to the intake (which takes no manager lock).
  void SetBeforeParkForTesting(std::function<void()> hook) { beforeParkForTesting_ = std::move(hook); }
  std::map<std::string, int64_t> DiskJobCounts() override;
  bool FIFOModeEnabled() override;
  using Manager::QueueJob;
  std::pair<JobID, ResultChan> QueueJob(Job job, JobMetadata metadata) override;
  std::pair<JobID, ResultChan> RunOrQueueJob(const base::Context& ctx, Job job, JobMetadata metadata,
                                             const JobIDCallback& onID) override;
  void SetFIFOModeEnabled(bool enabled) override;
  void SetGetFIFOConcurrentRanksFunc(FIFOConcurrentRanksFunc f) override;
  void SetWorkerCount(uint32_t x) override;
  errors::ErrorPtr Start() override;
  errors::ErrorPtr Stop() override;
  void UpdateJobFIFORankingsByTransferID(const std::string& transferID, int32_t fifoRank) override;
  void UpdateJobPrioritiesByTransferID(const std::string& transferID, int32_t priority) override;
  std::optional<JobCounts> Counts() override;

  uint32_t GetNumWorkers();
  // Termination signals not yet taken by a worker (for tests and diagnostics).
  uint32_t PendingTerminationSignals();
  // Workers parked for a hand-over (for tests and diagnostics).
  uint32_t IdleWorkers();

 private:
  struct workItem {
    Job work;
    JobMetadata metadata;
  };
  struct workerEntry {
    std::shared_ptr<Worker> worker;
    std::thread thread;
  };

  void manageWorkerCount(base::Clock::time_point first);
  void processJobs(base::Clock::time_point first);
  void workerLoop(const std::shared_ptr<Worker>& w);
  std::optional<workItem> selectJob();  // with mu_ held
  disk::DiskWriteMode diskWriteMode(const std::string& diskID);
  template <class F>
  void updateQueued(const std::string& transferID, F&& update);
  void joinFinished();
  // With mu_ held: k more workers on ctx_.
  void addWorkersLocked(int64_t k);

  std::mutex mu_;
  base::Context ctx_;
  base::CancelFunc stop_;
  bool started_ = false;
  uint32_t targetWorkers_;
  bool wanted_ = true;  // false until the first job when workersOnFirstJob
  std::unordered_map<std::string, workerEntry> workers_;
  std::vector<std::thread> finished_;  // threads of workers that have ended, to be joined
  std::thread countLoop_;
  std::thread dispatchLoop_;
  bool fifoModeEnabled_;
  uint64_t fifoModeConcurrentRanks_;
  FIFOConcurrentRanksFunc getFIFOConcurrentRanks_;
  std::shared_ptr<DiskUsageTracker> diskUsageTracker_;
  std::shared_ptr<DiskManager> diskManager_;
  std::shared_ptr<SettingsManager> settingsManager_;
  std::map<std::string, std::unique_ptr<Queue>> diskJobQueues_;
  std::vector<bool> serialDisks_;  // selectJob's, per queue in diskJobQueues_' order
  std::unordered_map<JobID, ResultChan> resultChans_;
  // Jobs taken from their queues and not yet ended, with what cancels each.
  std::unordered_map<JobID, base::CancelFunc> taken_;
  std::function<void(const JobID&)> beforeRunForTesting_;
  std::function<void()> beforeParkForTesting_;
  logging::LoggerPtr logger_;
  const ManagerTimings timings_;
  const base::TimeSourcePtr clock_;

  // The hand-over to idle workers, and the termination signals. An idle worker waits on a slot
  // of its own and is handed a job by whichever thread dispatches (the most recently parked
  // first), so one job wakes one thread. Taken after mu_ when both are held.
  // A job taken from its queue carries a context of its own from then on, so a cancel by id
  // that comes before its worker has started it still ends it.
  struct handed {
    workItem item;
    ResultChan chan;
    base::Context ctx;
  };
  struct slot {
    std::condition_variable cv;
    std::optional<handed> job;
    std::shared_ptr<Worker> worker;
    // Lent to a thread that runs a job itself: the worker sleeps through it, signals and a
    // stop included, and is woken when the slot comes back.
    bool lent = false;
  };
  // With mu_ held: an idle worker's slot, taken out of idle_ for a job `md` that would be
  // dispatched at once (no job waits, its disk and FIFO window admit it); registers the job.
  // serial: md's disk takes one job at a time.
  std::shared_ptr<slot> lendLocked(const JobMetadata& md, bool serial);
  // Gives a lent slot back: its worker takes the next job or the signal it slept through.
  void giveBack(const std::shared_ptr<slot>& s);
  // Runs a job taken as running on w; a refused run closes its channel and frees its disk.
  void runOn(Worker& w, const JobMetadata& md, ResultChan& chan, const Job& job, const base::Context* caller);
  // With mu_ held: the next job selectJob gives whose waiter is still there (cancelled ones are
  // dropped unrun), counted as running.
  std::optional<handed> takeLocked();
  // With mu_ held: hands jobs to idle workers while both last; the caller wakes `woken` after
  // letting go of the locks.
  void dispatchLocked(std::vector<std::shared_ptr<slot>>& woken);
  // With mu_ held: queues the job under its metadata's ID with its result on ch (closed at once
  // when the manager has stopped for good).
  void queueLocked(std::unique_ptr<Item> item, ResultChan& chan, std::vector<std::shared_ptr<slot>>& woken);
  // With mu_ held: the job into its disk's queue, its channel under its id.
  void enqueueLocked(std::unique_ptr<Item> item, const ResultChan& chan);
  // Queues the job in the intake when no idle worker would be handed it and the workers are
  // there to take it; false (the item left as it was) when the caller must take mu_.
  bool intake(std::unique_ptr<Item>& item, const ResultChan& chan);
  // With mu_ held: the intake's jobs into their queues. Everything that reads the queues or the
  // channels under mu_ drains it first, so a job in the intake is as queued as one in a queue.
  void drainLocked();
  void wakeIdleLocked();

  struct intakeEntry {
    std::unique_ptr<Item> item;
    ResultChan chan;
  };
  std::vector<intakeEntry> drained_;  // mu_'s; the intake's storage, swapped to keep its capacity

  std::mutex hmu_;
  // Jobs queued while every worker was busy, without mu_: the worker that ends its job next
  // drains them, so a caller waits only for this lock's short hold, and a worker at the end of
  // its job for mu_, which the callers no longer crowd.
  std::vector<intakeEntry> intake_;
  bool intakeOpen_ = false;  // the manager runs and its workers are wanted
  std::vector<std::shared_ptr<slot>> idle_;
  uint32_t terminationSignals_ = 0;
  uint32_t exiting_ = 0;  // workers that took a signal and are still in workers_
  bool stopping_ = false;
  std::atomic<int64_t> running_ = 0;
};

std::shared_ptr<manager> NewManager(uint32_t numWorkers, bool fifoModeEnabled,
                                    uint64_t fifoModeConcurrentRanks,
                                    std::shared_ptr<DiskUsageTracker> diskUsageTracker,
                                    std::shared_ptr<DiskManager> diskManager,
                                    std::shared_ptr<SettingsManager> settingsManager,
                                    logging::LoggerPtr logger, const ManagerTimings& timings = {});

}  // namespace vusk::work
