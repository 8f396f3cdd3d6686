#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/base/channel.h"
#include "pkg/base/context.h"
#include "pkg/base/histogram.h"
#include "pkg/base/oneshot.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/sqlite.h"

namespace vusk::storage {

class Checkpointer;
class ReadPool;

// What a unit of work hands back: its failure, and an undo of the in-memory changes it made
// (called when the unit fails or its transaction does not commit). A unit that reads writes
// what it read into what it captures; its caller reads that once the unit's failure is back.
struct WorkResult {
  errors::ErrorPtr err;
  std::function<void()> rollback;

  WorkResult() = default;
  WorkResult(errors::ErrorPtr e, std::function<void()> undo = nullptr)  // NOLINT: a failure alone converts
      : err(std::move(e)), rollback(std::move(undo)) {}
};

// One unit of work, run inside a transaction of its own, or in a savepoint of one that it
// shares with the units queued beside it. Units never queue further jobs or start reads of
// their own: the connection is theirs until they return.
using Work = std::function<WorkResult(Tx& tx)>;

// What a queued job delivers.
struct JobResult {
  errors::ErrorPtr Error;
};

// The one door to the state database: a single writer runs queued units one at a time, those
// waiting together in one transaction (each in a savepoint, so a failed unit is undone alone; a
// failed commit fails them all); reads run at once on the caller's thread.
class Manager {
 public:
  static constexpr size_t kQueueCapacity = 10000;
  // A write transaction's seconds: a lone small job to a batch waiting on a slow disk.
  static constexpr std::array<double, 13> kCommitSecondsBounds = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

  Manager(DBPtr db, logging::LoggerPtr logger);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Refused with "already running" or "shutting down" (0x40038).
  errors::ErrorPtr Start();
  // Cancels, waits until every accepted job has its result, and returns to not running.
  // Refused with "not running" or "already shutting down" (0x40039).
  errors::ErrorPtr Stop();

  // Queues a unit; its one result arrives on the returned channel. While the queue is full the
  // call waits, holding the manager's lock. Refused while not running or stopping (0x40039).
  errors::Result<base::OneShot<JobResult>> QueueJob(Work work);
  // QueueJob, then waits for the result: the unit's very Error. Units run on the writer and may
  // take the locks of the objects they change, so a caller must not hold such a lock (a
  // transfer's or an item's) while it waits here. The unit has ended (or never ran) once this
  // returns, so it may capture the caller's locals.
  errors::ErrorPtr QueueAndWait(Work work);
  // Runs the unit at once on this thread in a transaction marked read-only, as a hint only: its
  // writes are committed with it.
  errors::ErrorPtr AsyncJob(const Work& work);
  // Runs a unit that only reads on one of the read-only connections (read_pool.h), beside the
  // writer: it waits for no batch and sees every commit made before it began. A database in
  // memory has none, and the unit runs as AsyncJob does.
  errors::ErrorPtr Read(const Work& work);

  DB& Database() { return *db_; }

  // Jobs queued and not yet taken by the writer (those waiting for room included).
  int64_t QueueDepth() const { return depth_.load(std::memory_order_relaxed); }
  // Checkpoints of the journal run beside the writer so far.
  uint64_t Checkpoints() const;
  // Seconds of each write transaction, from its begin to the commit's answer (or its undo).
  base::AtomicHistogram::Counts CommitSeconds() const { return commitSeconds_.Read(); }

 private:
  struct Job {
    Work work;
    base::OneShot<JobResult> result;
  };
  using Queue = base::Channel<Job>;

  void Run(const base::Context& ctx, const std::shared_ptr<Queue>& queue, base::OneShot<bool> drain);
  void RunJob(Job& job, const base::Context& ctx);

  std::mutex mu_;
  std::optional<base::Context> ctx_;
  base::CancelFunc cancel_;
  bool cancelled_ = false;                    // ctx_ has been cancelled by Stop
  std::optional<base::OneShot<bool>> drain_;  // closed by the writer after its last job
  const DBPtr db_;
  const logging::LoggerPtr logger_;
  std::shared_ptr<Queue> work_queue_;
  std::thread writer_;
  std::unique_ptr<ReadPool> readers_;
  // The journal's checkpoints, beside the writer; for a file only.
  std::unique_ptr<Checkpointer> checkpointer_;
  std::atomic<int64_t> depth_ = 0;
  base::AtomicHistogram commitSeconds_{kCommitSecondsBounds};
};

}  // namespace vusk::storage
