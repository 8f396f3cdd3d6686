#include "pkg/storage/storage.h"

#include <fmt/format.h>

#include "pkg/errors/codes.h"

namespace vusk::storage {

namespace {

errors::ErrorPtr Wrap(const char* text_before, const FailurePtr& cause, int64_t code) {
  return errors::New(base::WrapFailure(fmt::format("{}{}", text_before, base::Message(cause)), cause), code);
}

}  // namespace

Manager::Manager(DBPtr db, logging::LoggerPtr logger) : db_(std::move(db)), logger_(std::move(logger)) {}

Manager::~Manager() {
  bool running;
  {
    std::lock_guard lk(mu_);
    running = ctx_.has_value() && !cancelled_;
  }
  // Stop refuses only a manager that is not running, which is what the destructor wants.
  if (running) (void)Stop();
  if (writer_.joinable()) writer_.join();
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
  return nullptr;
}

errors::Result<base::OneShot<JobResult>> Manager::QueueJob(Work work) {
  std::lock_guard lk(mu_);
  if (!ctx_ && !drain_) return errors::New("db manager is not running", errors::kCodeManagerState);
  if (cancelled_ || !ctx_) return errors::New("db manager is shutting down", errors::kCodeManagerState);
  Job job{std::move(work), base::OneShot<JobResult>()};
  base::OneShot<JobResult> result = job.result;
  // Waits for room while holding the lock, so no job can slip in behind a stop.
  work_queue_->Send(std::move(job));
  return result;
}

errors::Result<std::any> Manager::QueueAndWait(Work work) {
  auto [result, err] = QueueJob(std::move(work));
  if (err) return err;
  std::optional<JobResult> r = result.Wait();
  if (!r) return errors::New("db job ended without a result", errors::kCodeManagerState);
  return {std::move(r->Output), std::move(r->Error)};
}

void Manager::Run(base::Context ctx, std::shared_ptr<Queue> queue, base::OneShot<bool> drain) {
  while (!ctx.Done()) {
    std::optional<Job> job = queue->Recv(ctx);
    if (!job) break;
    // A job taken just as the stop comes in cannot begin under the cancelled context.
    RunJob(*job, ctx);
  }
  while (std::optional<Job> job = queue->TryRecv()) RunJob(*job, base::Background());
  queue->Close();
  drain.Close();
}

void Manager::RunJob(Job& job, const base::Context& ctx) {
  JobResult result;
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
    result.Output = std::move(w.output);
    result.Error = std::move(w.err);
  } else if (auto f = tx->Commit()) {
    if (w.rollback) w.rollback();
    result.Error = Wrap("failed to commit db transaction: ", f, errors::kCodeTransaction);
  } else {
    result.Output = std::move(w.output);
  }
  tx.reset();
  job.result.Set(std::move(result));
}

errors::Result<std::any> Manager::AsyncJob(Work work) {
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
  return std::move(w.output);
}

}  // namespace vusk::storage
