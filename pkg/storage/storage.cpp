#include "pkg/storage/storage.h"

#include <fmt/format.h>
#include <pthread.h>

#include <vector>

#include "pkg/base/stopwatch.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/checkpointer.h"
#include "pkg/storage/read_pool.h"

namespace vusk::storage {

namespace {

// At most this many waiting units share a transaction.
constexpr size_t kWriteBatch = 100;

errors::ErrorPtr Wrap(const char* text_before, const FailurePtr& cause, int64_t code) {
  return errors::New(base::WrapFailure(fmt::format("{}{}", text_before, base::Message(cause)), cause), code);
}

}  // namespace

Manager::Manager(DBPtr db, logging::LoggerPtr logger) : db_(std::move(db)), logger_(std::move(logger)) {
  if (CanHaveReaders(*db_)) {
    readers_ = std::make_unique<ReadPool>(db_->Path());
    checkpointer_ = std::make_unique<Checkpointer>(db_->Path(), logger_);
  }
}

uint64_t Manager::Checkpoints() const { return checkpointer_ ? checkpointer_->Done() : 0; }

Manager::~Manager() {
  bool running;
  {
    std::lock_guard lk(mu_);
    running = ctx_.has_value() && !cancelled_;
  }
  // Stop refuses only a manager that is not running, which is what the destructor wants.
  if (running) errors::Ignore(Stop(), "Stop refuses only a manager that is not running");
  if (writer_.joinable()) writer_.join();
  // The database may outlive the manager: its commits must not reach the checkpointer.
  if (checkpointer_) db_->SetCommitHook(nullptr);
}

errors::ErrorPtr Manager::Start() {
  std::lock_guard lk(mu_);
  if (ctx_ && !cancelled_) return errors::New("already running", errors::kCodeManagerStart);
  if (ctx_ || drain_) return errors::New("shutting down", errors::kCodeManagerStart);
  if (writer_.joinable()) writer_.join();  // the writer of an earlier run has finished
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = ctx;
  cancel_ = std::move(cancel);
  cancelled_ = false;
  work_queue_ = std::make_shared<Queue>(kQueueCapacity);
  drain_ = base::OneShot<bool>();
  // The writer's commits then only tell the checkpointer how long the journal is: a checkpoint
  // at a commit's end held every job of its batch for the flushes of the file.
  if (checkpointer_) db_->SetCommitHook([c = checkpointer_.get()](int pages) { return c->Committed(pages); });
  writer_ = std::thread([this, ctx = ctx, queue = work_queue_, drain = *drain_] { Run(ctx, queue, drain); });
  return nullptr;
}

errors::ErrorPtr Manager::Stop() {
  base::OneShot<bool> drain;
  {
    std::lock_guard lk(mu_);
    if (!ctx_ && !drain_) return errors::New("not running", errors::kCodeManagerState);
    if (cancelled_ || !ctx_) return errors::New("already shutting down", errors::kCodeManagerState);
    cancelled_ = true;
    cancel_();
    drain = *drain_;
  }
  drain.Wait();
  {
    std::lock_guard lk(mu_);
    work_queue_.reset();
    drain_.reset();
    ctx_.reset();
    cancel_ = nullptr;
    cancelled_ = false;
    if (writer_.joinable()) writer_.join();
  }
  if (checkpointer_) db_->SetCommitHook(nullptr);
  return nullptr;
}

errors::Result<base::OneShot<JobResult>> Manager::QueueJob(Work work) {
  std::lock_guard lk(mu_);
  if (!ctx_ && !drain_) return errors::New("db manager is not running", errors::kCodeManagerState);
  if (cancelled_ || !ctx_) return errors::New("db manager is shutting down", errors::kCodeManagerState);
  Job job{std::move(work), base::OneShot<JobResult>()};
  base::OneShot<JobResult> result = job.result;
  // Waits for room while holding the lock, so no job can slip in behind a stop.
  depth_.fetch_add(1, std::memory_order_relaxed);
  if (!work_queue_->Send(std::move(job))) depth_.fetch_sub(1, std::memory_order_relaxed);
  return result;
}

errors::ErrorPtr Manager::QueueAndWait(Work work) {
  auto [result, err] = QueueJob(std::move(work));
  if (err) return err;
  std::optional<JobResult> r = result.Wait();
  if (!r) return errors::New("db job ended without a result", errors::kCodeManagerState);
  return std::move(r->Error);
}

void Manager::Run(const base::Context& ctx, const std::shared_ptr<Queue>& queue, base::OneShot<bool> drain) {
  ::pthread_setname_np(::pthread_self(), "vusk-store");  // named for perf and /proc
  // A batch is not cut by the stop: its units were taken together and run to their end, as the
  // drain runs the ones still queued.
  auto runBatch = [this](std::vector<Job>& jobs) {
    const base::MetricsStopwatch commit;
    auto [tx, begin_err] = db_->BeginTx(base::Background(), false);
    if (begin_err) {
      for (Job& job : jobs) {
        job.result.Set(
            JobResult{Wrap("failed to start db transaction: ", begin_err, errors::kCodeTransaction)});
      }
      return;
    }
    // Each unit runs inside a savepoint, so a failed one is undone alone, as in a transaction of
    // its own; the kept ones have their results once the commit has answered.
    struct kept {
      Job* job;
      WorkResult work;
    };
    std::vector<kept> done;
    FailurePtr lost;  // the transaction itself ended: nothing of the batch can be committed
    for (Job& job : jobs) {
      if (lost) {
        job.result.Set(JobResult{Wrap("failed to start db transaction: ", lost, errors::kCodeTransaction)});
        continue;
      }
      if (auto r = tx->Exec("SAVEPOINT unit"); r.err) {
        lost = r.err;
        job.result.Set(JobResult{Wrap("failed to start db transaction: ", lost, errors::kCodeTransaction)});
        continue;
      }
      WorkResult w = job.work(*tx);
      if (w.err) {
        if (w.rollback) w.rollback();
        if (auto r = tx->Exec("ROLLBACK TO unit"); r.err) {
          lost = r.err;
        } else if (auto rel = tx->Exec("RELEASE unit"); rel.err) {
          lost = rel.err;
        }
        job.result.Set(JobResult{std::move(w.err)});
        continue;
      }
      if (auto r = tx->Exec("RELEASE unit"); r.err) {
        if (w.rollback) w.rollback();
        lost = r.err;
        job.result.Set(JobResult{Wrap("failed to commit db transaction: ", lost, errors::kCodeTransaction)});
        continue;
      }
      done.push_back(kept{&job, std::move(w)});
    }
    FailurePtr f = lost;
    if (!lost) {
      f = tx->Commit();
    } else if (auto rf = tx->Rollback()) {
      logger_->Debugf("failed to rollback db transaction: {}", base::Message(rf));
    }
    tx.reset();
    commitSeconds_.Observe(commit.ElapsedSeconds());
    if (f) {
      // Undone in reverse: a later unit's memory changes may build on an earlier one's.
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (it->work.rollback) it->work.rollback();
      }
    }
    for (kept& k : done) {
      if (f) {
        k.job->result.Set(JobResult{Wrap("failed to commit db transaction: ", f, errors::kCodeTransaction)});
      } else {
        k.job->result.Set(JobResult{nullptr});
      }
    }
  };
  std::vector<Job> batch;
  while (!ctx.Done()) {
    std::optional<Job> job = queue->Recv(ctx);
    if (!job) break;
    depth_.fetch_sub(1, std::memory_order_relaxed);
    // The jobs already waiting share one transaction: many small writers (one per file of a
    // package) then cost one commit instead of one each.
    batch.push_back(std::move(*job));
    while (batch.size() < kWriteBatch) {
      std::optional<Job> more = queue->TryRecv();
      if (!more) break;
      depth_.fetch_sub(1, std::memory_order_relaxed);
      batch.push_back(std::move(*more));
    }
    // A job taken just as the stop comes in cannot begin under the cancelled context.
    if (batch.size() == 1) {
      RunJob(batch.front(), ctx);
    } else {
      runBatch(batch);
    }
    batch.clear();
  }
  while (std::optional<Job> job = queue->TryRecv()) {
    depth_.fetch_sub(1, std::memory_order_relaxed);
    RunJob(*job, base::Background());
  }
  queue->Close();
  drain.Close();
}

void Manager::RunJob(Job& job, const base::Context& ctx) {
  JobResult result;
  const base::MetricsStopwatch commit;
  auto [tx, begin_err] = db_->BeginTx(ctx, false);
  if (begin_err) {
    result.Error = Wrap("failed to start db transaction: ", begin_err, errors::kCodeTransaction);
    job.result.Set(std::move(result));
    return;
  }
  WorkResult w = job.work(*tx);
  if (w.err) {
    if (w.rollback) w.rollback();
    if (auto f = tx->Rollback()) logger_->Warningf("failed to rollback db transaction: {}", f);
    result.Error = std::move(w.err);
  } else if (auto f = tx->Commit()) {
    if (w.rollback) w.rollback();
    result.Error = Wrap("failed to commit db transaction: ", f, errors::kCodeTransaction);
  }
  tx.reset();
  commitSeconds_.Observe(commit.ElapsedSeconds());
  job.result.Set(std::move(result));
}

errors::ErrorPtr Manager::AsyncJob(const Work& work) {
  base::Context ctx;
  {
    std::lock_guard lk(mu_);
    if (!ctx_) return errors::New("db manager is not running", errors::kCodeManagerState);
    ctx = *ctx_;
  }
  auto [tx, begin_err] = db_->BeginTx(ctx, true);
  if (begin_err) return Wrap("failed to start async db transaction: ", begin_err, errors::kCodeTransaction);
  WorkResult w = work(*tx);
  if (w.err) {
    if (w.rollback) w.rollback();
    if (auto f = tx->Rollback()) logger_->Warningf("failed to rollback async db transaction: {}", f);
    return std::move(w.err);
  }
  if (auto f = tx->Commit()) {
    if (w.rollback) w.rollback();
    return Wrap("failed to commit async db transaction: ", f, errors::kCodeTransaction);
  }
  return nullptr;
}

}  // namespace vusk::storage
