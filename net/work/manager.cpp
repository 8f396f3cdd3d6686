#include "net/work/manager.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "pkg/base/uuid.h"

namespace vusk::work {

namespace {
constexpr uint32_t kMinWorkers = 1;
constexpr uint32_t kMaxWorkers = 1000;
constexpr uint32_t kMaxTerminationSignals = 1000;
}  // namespace

manager::manager(uint32_t numWorkers, bool fifoModeEnabled, uint64_t fifoModeConcurrentRanks,
                 std::shared_ptr<DiskUsageTracker> diskUsageTracker, std::shared_ptr<DiskManager> diskManager,
                 std::shared_ptr<SettingsManager> settingsManager, logging::LoggerPtr logger,
                 const ManagerTimings& timings)
    : targetWorkers_(numWorkers),
      fifoModeEnabled_(fifoModeEnabled),
      fifoModeConcurrentRanks_(fifoModeConcurrentRanks),
      diskUsageTracker_(std::move(diskUsageTracker)),
      diskManager_(std::move(diskManager)),
      settingsManager_(std::move(settingsManager)),
      logger_(std::move(logger)),
      timings_(timings),
      clock_(timings.clock ? timings.clock : base::SystemTimeSource()) {
  wanted_ = !timings_.workersOnFirstJob;
}

std::shared_ptr<manager> NewManager(uint32_t numWorkers, bool fifoModeEnabled,
                                    uint64_t fifoModeConcurrentRanks,
                                    std::shared_ptr<DiskUsageTracker> diskUsageTracker,
                                    std::shared_ptr<DiskManager> diskManager,
                                    std::shared_ptr<SettingsManager> settingsManager,
                                    logging::LoggerPtr logger, const ManagerTimings& timings) {
  return std::make_shared<manager>(numWorkers, fifoModeEnabled, fifoModeConcurrentRanks,
                                   std::move(diskUsageTracker), std::move(diskManager),
                                   std::move(settingsManager), std::move(logger), timings);
}

manager::~manager() {
  bool running;
  {
    std::lock_guard lk(mu_);
    running = static_cast<bool>(stop_);
    if (!running) {
      // Never started: nobody will run these, so their waiters must not hang.
      for (auto& [id, ch] : resultChans_) ch.Close();
      resultChans_.clear();
    }
  }
  // Stop refuses only a manager that is not running, which is what the destructor wants.
  if (running) errors::Ignore(Stop(), "Stop refuses only a manager that is not running");
}

errors::ErrorPtr manager::Start() {
  std::lock_guard lk(mu_);
  if (started_) return errors::New("work manager already running", errors::kCodeManagerStart);
  started_ = true;
  // Jobs queued before the start are first jobs too: the count loop's first tick brings workers.
  if (!resultChans_.empty()) wanted_ = true;
  std::tie(ctx_, stop_) = base::WithCancel(base::Background());
  if (wanted_) {
    std::lock_guard hl(hmu_);
    intakeOpen_ = true;
  }
  // Both schedules count from here, so a clock moved right after Start is seen by both loops.
  const auto now = clock_->Now();
  countLoop_ = std::thread(&manager::manageWorkerCount, this, now + timings_.workerCountTick);
  dispatchLoop_ = std::thread(&manager::processJobs, this, now + timings_.dispatchTick);
  return nullptr;
}

errors::ErrorPtr manager::Stop() {
  base::CancelFunc stop;
  std::vector<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lk(mu_);
    if (!stop_) return errors::New("work manager is not running", errors::kCodeManagerState);
    stop = std::move(stop_);
    stop_ = nullptr;
    {
      std::lock_guard hl(hmu_);
      intakeOpen_ = false;
    }
    drainLocked();
    for (auto& [diskID, q] : diskJobQueues_) q->Clear();
    for (auto& [id, ch] : resultChans_) ch.Close();
    resultChans_.clear();
    for (auto& [id, e] : workers_) workers.push_back(e.worker);
  }
  // Cancelling runs the jobs' own cancel callbacks: keep the manager lock out of them.
  stop();
  for (auto& w : workers) w->Stop();
  {
    std::lock_guard hl(hmu_);
    stopping_ = true;
    wakeIdleLocked();
  }
  countLoop_.join();
  dispatchLoop_.join();

  // No worker is created any more; wait for the rest (running jobs return first).
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, e] : workers_) threads.push_back(std::move(e.thread));
    for (auto& t : finished_) threads.push_back(std::move(t));
    finished_.clear();
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  return nullptr;
}

namespace {
// The queue's entry, made before any lock is taken.
std::unique_ptr<Item> newItem(Job job, JobMetadata metadata) {
  auto item = std::make_unique<Item>();
  item->job = std::move(job);
  item->metadata = std::move(metadata);
  return item;
}
}  // namespace

std::pair<JobID, ResultChan> manager::QueueJob(Job job, JobMetadata metadata) {
  // The id is drawn before the lock: a system call the other callers need not wait for.
  JobID id = base::NewUUID();
  metadata.ID = id;
  ResultChan ch;
  auto item = newItem(std::move(job), std::move(metadata));
  if (intake(item, ch)) return {id, ch};
  std::vector<std::shared_ptr<slot>> woken;
  {
    std::lock_guard lk(mu_);
    queueLocked(std::move(item), ch, woken);
  }
  for (auto& s : woken) s->cv.notify_one();
  return {id, ch};
}

bool manager::intake(std::unique_ptr<Item>& item, const ResultChan& chan) {
  std::lock_guard hl(hmu_);
  if (!intakeOpen_ || idle_.size() > terminationSignals_) return false;
  intake_.push_back({std::move(item), chan});
  return true;
}

void manager::drainLocked() {
  {
    std::lock_guard hl(hmu_);
    if (intake_.empty()) return;
    intake_.swap(drained_);
  }
  for (auto& e : drained_) enqueueLocked(std::move(e.item), e.chan);
  drained_.clear();
}

void manager::enqueueLocked(std::unique_ptr<Item> item, const ResultChan& chan) {
  auto& q = diskJobQueues_[item->metadata.DiskID];
  if (!q) q = NewQueue(fifoModeEnabled_, fifoModeConcurrentRanks_);
  if (!resultChans_.emplace(item->metadata.ID, chan).second) {
    // A fresh random id that is already in use means the process state cannot be trusted.
    if (logger_) logger_->Error("uuid collision");
    std::abort();
  }
  q->Push(std::move(item));
}

void manager::queueLocked(std::unique_ptr<Item> item, ResultChan& ch,
                          std::vector<std::shared_ptr<slot>>& woken) {
  if (started_ && !stop_) {
    // Stopped for good: the job could never run, so its waiter learns at once.
    ch.Close();
    return;
  }
  drainLocked();
  enqueueLocked(std::move(item), ch);
  // The first job brings the workers, which take it when they start.
  if (stop_ && !wanted_) {
    wanted_ = true;
    addWorkersLocked(targetWorkers_);
    std::lock_guard hl(hmu_);
    intakeOpen_ = true;
  }
  // With every worker busy nothing is done here: the first to end its job takes the next.
  if (stop_) dispatchLocked(woken);
}

std::shared_ptr<manager::slot> manager::lendLocked(const JobMetadata& md, bool serial) {
  // A job waiting, or one held back, goes first: this one queues behind it.
  drainLocked();
  for (const auto& [diskID, q] : diskJobQueues_) {
    if (q->Size() > 0) return nullptr;
  }
  if (fifoModeEnabled_ && getFIFOConcurrentRanks_ && !InFIFOWindow(md.FIFORank, getFIFOConcurrentRanks_())) {
    return nullptr;
  }
  auto tl = diskUsageTracker_->Lock();
  if (serial && diskUsageTracker_->diskJobCount(md.DiskID) > 0) return nullptr;
  std::shared_ptr<slot> s;
  {
    std::lock_guard hl(hmu_);
    if (stopping_ || idle_.size() <= terminationSignals_) return nullptr;
    s = std::move(idle_.back());
    idle_.pop_back();
    s->lent = true;
  }
  diskUsageTracker_->registerJob(md.DiskID, md.ID);
  running_.fetch_add(1, std::memory_order_relaxed);
  return s;
}

void manager::giveBack(const std::shared_ptr<slot>& s) {
  std::vector<std::shared_ptr<slot>> woken;
  {
    std::lock_guard lk(mu_);
    {
      std::lock_guard hl(hmu_);
      s->lent = false;
      idle_.push_back(s);
      if (stopping_ || terminationSignals_ > 0) woken.push_back(s);
    }
    // As a worker that ends a job takes the next.
    if (stop_) dispatchLocked(woken);
  }
  for (auto& w : woken) w->cv.notify_one();
}

std::pair<JobID, ResultChan> manager::RunOrQueueJob(const base::Context& ctx, Job job, JobMetadata metadata,
                                                    const JobIDCallback& onID) {
  const JobID id = base::NewUUID();
  metadata.ID = id;
  ResultChan ch;
  auto item = newItem(std::move(job), std::move(metadata));
  // Every worker busy: nothing here could run it, so it waits in the intake.
  if (intake(item, ch)) {
    if (onID) onID(id);
    return {id, ch};
  }
  std::shared_ptr<slot> lent;
  const JobMetadata& md = item->metadata;
  // The settings are read before the locks: a reader of the settings waited on there would
  // hold up every caller and worker of every manager.
  const bool serial = !md.DiskID.empty() && diskWriteMode(md.DiskID) == disk::kDiskWriteModeSerial;
  {
    // One hold of the lock either way: a job that cannot run here is queued in it.
    std::unique_lock lk(mu_);
    if (stop_ && !ctx.Done()) lent = lendLocked(md, serial);
    if (!lent) {
      std::vector<std::shared_ptr<slot>> woken;
      queueLocked(std::move(item), ch, woken);
      lk.unlock();
      for (auto& s : woken) s->cv.notify_one();
      if (onID) onID(id);
      return {id, ch};
    }
  }
  // The hand-over and the wake-ups both ways cost more than a small job itself.
  if (onID) onID(id);
  runOn(*lent->worker, md, ch, item->job, &ctx);
  giveBack(lent);
  return {id, ch};
}

void manager::CancelJob(const JobID& jobID, const std::string& diskID) {
  std::shared_ptr<Worker> running;
  base::CancelFunc cancelTaken;
  {
    std::lock_guard lk(mu_);
    drainLocked();
    if (auto it = resultChans_.find(jobID); it != resultChans_.end()) {
      it->second.Close();
      resultChans_.erase(it);
    }
    if (auto it = taken_.find(jobID); it != taken_.end()) cancelTaken = it->second;
  }
  // Taken from its queue, perhaps not started yet: its own context ends it either way.
  if (cancelTaken) {
    cancelTaken();
    return;
  }
  {
    std::lock_guard lk(mu_);
    for (auto& [id, e] : workers_) {
      if (e.worker->JobID() == jobID) {
        running = e.worker;
        break;
      }
    }
    if (!running) {
      if (auto it = diskJobQueues_.find(diskID); it != diskJobQueues_.end()) it->second->CancelJob(jobID);
      return;
    }
  }
  // Cancelling runs the job's own cancel callbacks, which may call back into the manager.
  running->CancelJob(jobID, nullptr);
}

template <class F>
void manager::updateQueued(const std::string& transferID, F&& update) {
  std::lock_guard lk(mu_);
  drainLocked();
  std::vector<Item*> hits;
  for (auto& [diskID, q] : diskJobQueues_) {
    PriorityQueue& heap = q->Heap();
    hits.clear();
    for (auto& item : heap.Items) {
      if (item->metadata.TransferID == transferID) hits.push_back(item.get());
    }
    // Each update moves entries, so read every index when it is used.
    for (Item* item : hits) update(heap, *item);
  }
}

void manager::UpdateJobPrioritiesByTransferID(const std::string& transferID, int32_t priority) {
  updateQueued(transferID, [priority](PriorityQueue& heap, Item& item) {
    if (item.metadata.Priority != priority) heap.UpdateItemPriority(item.index, priority);
  });
}

void manager::UpdateJobFIFORankingsByTransferID(const std::string& transferID, int32_t fifoRank) {
  updateQueued(transferID, [fifoRank](PriorityQueue& heap, Item& item) {
    if (item.metadata.FIFORank != fifoRank) heap.UpdateItemFIFORank(item.index, fifoRank);
  });
}

void manager::CancelActiveJobsByInterfaceID(const std::string& ifaceID) {
  std::vector<std::pair<std::shared_ptr<Worker>, JobID>> running;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, e] : workers_) {
      if (e.worker->IfaceID() == ifaceID) running.emplace_back(e.worker, e.worker->JobID());
    }
  }
  // Outside the lock, as in CancelJob.
  for (auto& [worker, jobID] : running) worker->CancelJob(jobID, errors::ErrIfaceDisabled);
}

std::map<std::string, int64_t> manager::DiskJobCounts() {
  std::map<std::string, disk::DiskStatus> statuses;
  if (diskManager_) statuses = diskManager_->DiskStatuses();
  std::map<std::string, int64_t> counts;
  auto tl = diskUsageTracker_->Lock();
  for (const auto& [diskID, status] : statuses) {
    counts[status.Label.empty() ? diskID : status.Label] =
        static_cast<int64_t>(diskUsageTracker_->diskJobCount(diskID));
  }
  counts[""] = static_cast<int64_t>(diskUsageTracker_->diskJobCount(""));
  return counts;
}

bool manager::FIFOModeEnabled() {
  std::lock_guard lk(mu_);
  return fifoModeEnabled_;
}

void manager::SetFIFOModeEnabled(bool enabled) {
  std::lock_guard lk(mu_);
  fifoModeEnabled_ = enabled;
  for (auto& [diskID, q] : diskJobQueues_) q->SetFIFOModeEnabled(enabled);
}

void manager::SetGetFIFOConcurrentRanksFunc(FIFOConcurrentRanksFunc f) {
  std::lock_guard lk(mu_);
  getFIFOConcurrentRanks_ = std::move(f);
}

void manager::SetWorkerCount(uint32_t x) {
  std::lock_guard lk(mu_);
  targetWorkers_ = std::clamp(x, kMinWorkers, kMaxWorkers);
}

uint32_t manager::GetNumWorkers() {
  std::lock_guard lk(mu_);
  return static_cast<uint32_t>(workers_.size());
}

uint32_t manager::PendingTerminationSignals() {
  std::lock_guard hl(hmu_);
  return terminationSignals_;
}

uint32_t manager::IdleWorkers() {
  std::lock_guard hl(hmu_);
  return static_cast<uint32_t>(idle_.size());
}

void manager::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mu_);
    done.swap(finished_);
  }
  for (auto& t : done) {
    if (t.joinable()) t.join();
  }
}

void manager::addWorkersLocked(int64_t k) {
  for (; k > 0; --k) {
    auto w = NewWorker(ctx_, diskUsageTracker_);
    std::string id = w->ID();
    workerEntry& e = workers_[id];
    e.worker = w;
    e.thread = std::thread(&manager::workerLoop, this, std::move(w));
  }
}

void manager::manageWorkerCount(base::Clock::time_point first) {
  base::Context ctx;
  {
    std::lock_guard lk(mu_);
    ctx = ctx_;
  }
  // Ticks missed while a pass runs are dropped.
  auto next = first;
  while (clock_->SleepUntil(ctx, next)) {
    next = std::max(next + timings_.workerCountTick, clock_->Now());
    {
      std::lock_guard lk(mu_);
      if (!stop_) break;
      int64_t t = targetWorkers_;
      int64_t d;
      {
        std::lock_guard hl(hmu_);
        // A worker that took a signal is on its way out; it must not be asked to end twice.
        int64_t n = static_cast<int64_t>(workers_.size()) - exiting_;
        int64_t p = terminationSignals_;
        // Signals not yet taken are withdrawn when the target no longer wants fewer workers.
        if (n <= t && p > 0) {
          terminationSignals_ = 0;
          p = 0;
        }
        d = t - n + p;
        if (d < 0) {
          terminationSignals_ +=
              std::min<uint32_t>(static_cast<uint32_t>(-d), kMaxTerminationSignals - terminationSignals_);
          wakeIdleLocked();
        }
      }
      if (wanted_) addWorkersLocked(d);
    }
    joinFinished();
  }
}

namespace {
class diskManagerAdapter final : public DiskManager {
 public:
  explicit diskManagerAdapter(std::shared_ptr<disk::Manager> disks) : disks_(std::move(disks)) {}
  disk::DiskStatus DiskStatus(const std::string& diskID) override { return disks_->DiskStatus(diskID); }
  std::map<std::string, disk::DiskStatus> DiskStatuses() override { return disks_->DiskStatuses(); }

 private:
  std::shared_ptr<disk::Manager> disks_;
};
}  // namespace

std::shared_ptr<DiskManager> DiskManagerFrom(std::shared_ptr<disk::Manager> disks) {
  return std::make_shared<diskManagerAdapter>(std::move(disks));
}

disk::DiskWriteMode manager::diskWriteMode(const std::string& diskID) {
  using disk::kDiskWriteModeParallel;
  if (!settingsManager_) return kDiskWriteModeParallel;
  switch (settingsManager_->DiskWriteCalibrationMode()) {
    case kDiskWriteCalibrationManual:
      return settingsManager_->DiskWriteMode(diskID).value_or(kDiskWriteModeParallel);
    case kDiskWriteCalibrationAutomatic:
      return diskManager_ ? diskManager_->DiskStatus(diskID).CalibratedWriteMode : kDiskWriteModeParallel;
    default:
      return kDiskWriteModeParallel;
  }
}

std::optional<manager::workItem> manager::selectJob() {
  if (diskJobQueues_.empty()) return std::nullopt;
  // The disks' modes are read before the tracker's lock, which every worker takes as it ends a
  // job.
  serialDisks_.clear();
  for (const auto& [diskID, q] : diskJobQueues_) {
    serialDisks_.push_back(!diskID.empty() && q->Size() > 0 &&
                           diskWriteMode(diskID) == disk::kDiskWriteModeSerial);
  }
  auto tl = diskUsageTracker_->Lock();

  // Heads first; then the lower rank (unranked last) in FIFO mode, else the higher priority.
  auto before = [this](const JobMetadata* a, const JobMetadata* b) {
    if (!a) return false;
    if (!b) return true;
    if (fifoModeEnabled_) {
      return static_cast<uint64_t>(static_cast<int64_t>(a->FIFORank)) <
             static_cast<uint64_t>(static_cast<int64_t>(b->FIFORank));
    }
    return a->Priority > b->Priority;
  };
  Queue* chosen = nullptr;
  const JobMetadata* chosenHead = nullptr;
  auto serial = serialDisks_.begin();
  for (auto& [diskID, q] : diskJobQueues_) {
    // A serial disk takes one job at a time, whichever manager runs it.
    if (*serial++ && diskUsageTracker_->diskJobCount(diskID) > 0) continue;
    const JobMetadata* head = q->PeakJob();
    if (!chosen || before(head, chosenHead)) {
      chosen = q.get();
      chosenHead = head;
    }
  }
  if (!chosen) return std::nullopt;

  bool windowed = fifoModeEnabled_ && getFIFOConcurrentRanks_;
  uint64_t w = 0;
  if (windowed) {
    w = getFIFOConcurrentRanks_();
    chosen->SetFIFOModeConcurrentRanks(w);  // no-op when unchanged
  }
  std::optional<Item> item = chosen->PopJob();
  if (!item) return std::nullopt;
  if (windowed && !InFIFOWindow(item->metadata.FIFORank, w)) {
    // Outside the window: back in place; the next tick tries again.
    chosen->RequeueJob(std::move(item->job), std::move(item->metadata));
    return std::nullopt;
  }
  diskUsageTracker_->registerJob(item->metadata.DiskID, item->metadata.ID);
  return workItem{std::move(item->job), std::move(item->metadata)};
}

// The fallback for what no queuing thread or ending worker sees: a FIFO window that moved, a
// serial disk freed by another manager, updated priorities.
void manager::processJobs(base::Clock::time_point first) {
  base::Context ctx;
  {
    std::lock_guard lk(mu_);
    ctx = ctx_;
  }
  // Stop ends ctx before anything else, which cuts the wait.
  auto next = first;
  std::vector<std::shared_ptr<slot>> woken;
  while (clock_->SleepUntil(ctx, next)) {
    next = std::max(next + timings_.dispatchTick, clock_->Now());
    {
      std::lock_guard lk(mu_);
      if (!stop_) break;
      dispatchLocked(woken);
    }
    for (auto& s : woken) s->cv.notify_one();
    woken.clear();
  }
}

std::optional<JobCounts> manager::Counts() {
  std::lock_guard lk(mu_);
  drainLocked();
  return JobCounts{.queued = static_cast<int64_t>(resultChans_.size()),
                   .running = running_.load(std::memory_order_relaxed)};
}

std::optional<manager::handed> manager::takeLocked() {
  drainLocked();
  while (std::optional<workItem> item = selectJob()) {
    auto it = resultChans_.find(item->metadata.ID);
    if (it == resultChans_.end()) {
      // Cancelled while queued: dropped unrun.
      errors::Ignore(diskUsageTracker_->UnregisterJob(item->metadata.DiskID, item->metadata.ID),
                     "releasing a job the disk does not hold changes nothing");
      continue;
    }
    auto [ctx, cancel] = base::WithCancel(base::Background());
    taken_.emplace(item->metadata.ID, std::move(cancel));
    handed job{std::move(*item), std::move(it->second), std::move(ctx)};
    resultChans_.erase(it);
    // Under mu_ with the erase, so Counts never sees the job as neither queued nor running.
    running_.fetch_add(1, std::memory_order_relaxed);
    return job;
  }
  return std::nullopt;
}

void manager::dispatchLocked(std::vector<std::shared_ptr<slot>>& woken) {
  // An idle worker leaves idle_ without mu_ only by taking a termination signal, and no signal
  // is posted while mu_ is held: with more idle workers than signals, one stays until the
  // hand-over. Fewer, and the idle ones are all on their way out; nothing is popped then, as a
  // job held for a worker would keep its disk and its place from the workers that pull.
  bool available;
  {
    std::lock_guard hl(hmu_);
    available = idle_.size() > terminationSignals_;
  }
  while (available) {
    std::optional<handed> job = takeLocked();
    if (!job) return;
    std::lock_guard hl(hmu_);
    std::shared_ptr<slot> to = std::move(idle_.back());
    idle_.pop_back();
    to->job = std::move(job);
    woken.push_back(std::move(to));
    available = idle_.size() > terminationSignals_;
  }
}

void manager::wakeIdleLocked() {
  for (const auto& s : idle_) s->cv.notify_one();
}

void manager::runOn(Worker& w, const JobMetadata& md, ResultChan& chan, const Job& job,
                    const base::Context* caller) {
  errors::ErrorPtr err = w.Run(md, chan, job, caller);
  running_.fetch_sub(1, std::memory_order_relaxed);
  if (err) {
    if (logger_) logger_->Warningf("worker Run() failed: {}", err);
    chan.Close();
    errors::Ignore(diskUsageTracker_->UnregisterJob(md.DiskID, md.ID),
                   "releasing a job the disk does not hold changes nothing");
  }
}

void manager::workerLoop(const std::shared_ptr<Worker>& w) {  // the thread holds the worker
  auto own = std::make_shared<slot>();
  own->worker = w;
  bool signalled = false;
  std::unique_lock lk(mu_);
  for (;;) {
    {
      std::lock_guard hl(hmu_);
      if (!stop_ || stopping_) break;
      // Told to end: the job stays for another worker.
      if (terminationSignals_ > 0) {
        --terminationSignals_;
        ++exiting_;
        signalled = true;
        break;
      }
    }
    // The next job is taken here without a hand-over: no thread is woken for it.
    std::optional<handed> job = takeLocked();
    if (job) {
      lk.unlock();
    } else {
      if (beforeParkForTesting_) beforeParkForTesting_();
      std::unique_lock hl(hmu_);
      // A job put in the intake since takeLocked drained it is taken, not slept on: its caller
      // saw no idle worker.
      if (!intake_.empty()) continue;
      // Idle before mu_ is let go, so a job queued after this attempt is handed here.
      idle_.push_back(own);
      lk.unlock();
      own->cv.wait(
          hl, [&] { return own->job.has_value() || (!own->lent && (terminationSignals_ > 0 || stopping_)); });
      // A job handed over is taken even when a signal came too: the dispatching thread let go of it.
      if (!own->job) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), own));
        if (!stopping_) {
          --terminationSignals_;
          ++exiting_;
          signalled = true;
        }
        hl.unlock();
        lk.lock();
        break;
      }
      job = std::move(own->job);
      own->job.reset();
      if (stopping_) {
        // Handed over just as the manager stopped: it is not started.
        hl.unlock();
        job->chan.Close();
        errors::Ignore(diskUsageTracker_->UnregisterJob(job->item.metadata.DiskID, job->item.metadata.ID),
                       "releasing a job the disk does not hold changes nothing");
        running_.fetch_sub(1, std::memory_order_relaxed);
        lk.lock();
        taken_.erase(job->item.metadata.ID);
        break;
      }
    }
    if (beforeRunForTesting_) beforeRunForTesting_(job->item.metadata.ID);
    runOn(*w, job->item.metadata, job->chan, job->item.work, &job->ctx);
    lk.lock();
    taken_.erase(job->item.metadata.ID);
  }
  if (auto it = workers_.find(w->ID()); it != workers_.end()) {
    finished_.push_back(std::move(it->second.thread));
    workers_.erase(it);
  }
  if (!signalled) return;
  {
    std::lock_guard hl(hmu_);
    --exiting_;
  }
  // A worker that was busy may have taken the signal an idle one was woken for: that one goes
  // back to sleep, and with a signal fewer it can take a waiting job now.
  std::vector<std::shared_ptr<slot>> woken;
  if (stop_) dispatchLocked(woken);
  lk.unlock();
  for (auto& s : woken) s->cv.notify_one();
}

}  // namespace vusk::work
