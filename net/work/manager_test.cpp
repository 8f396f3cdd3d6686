#include "net/work/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/work/errors.h"
#include "net/work/helpers.h"
#include "net/work/job_id_manager.h"
#include "pkg/logging/recording_logger.h"
#include "test/threads.h"
#include "test/work/test_util.h"

namespace vusk::work {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;
using testing::FakeDisks;
using testing::FakeSettings;
using testing::Gate;

errors::ErrorPtr Ok() { return nullptr; }

JobMetadata Meta(const std::string& transfer, const std::string& disk = "", int32_t priority = 0,
                 int32_t rank = -1) {
  JobMetadata md;
  md.TransferID = transfer;
  md.DiskID = disk;
  md.Priority = priority;
  md.FIFORank = rank;
  return md;
}

// Records the order in which jobs ran.
class Order {
 public:
  Job Record(std::string label) {
    return [this, label = std::move(label)](const base::Context&, const SetIfaceIDCallback&) {
      std::lock_guard lk(mu_);
      seen_.push_back(label);
      return Ok();
    };
  }
  std::vector<std::string> Seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  size_t Count() { return Seen().size(); }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// Jobs to queue and the order they must start in.
struct OrderCase {
  struct Job {
    std::string label, disk;
    int32_t priority, rank;
  };
  const char* name;
  bool fifo;
  std::vector<Job> jobs;
  std::vector<std::string> want;
};

// The managers run on a fake clock: the pool takes its size on a worker-count tick, and the
// dispatcher's fallback runs on a dispatch tick, each moved by the test.
class ManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<manager> Make(uint32_t workers, bool fifo = false, uint64_t window = 0,
                                const std::shared_ptr<DiskUsageTracker>& shared = nullptr) {
    return NewManager(workers, fifo, window, shared ? shared : tracker, disks, settings, logger,
                      ManagerTimings{.clock = clock});
  }
  // One worker-count tick, which is a dispatch tick too.
  void Tick() { clock->Advance(ManagerTimings{}.workerCountTick); }
  void DispatchTick() { clock->Advance(ManagerTimings{}.dispatchTick); }

  // A job that reports running and blocks until the gate opens (or its context ends when
  // untilCancel is set, answering the context's failure code as its error); it leaves in `out`
  // which of the two ended it.
  Job Blocking(Gate& gate, std::atomic<int>& running, bool untilCancel = false,
               const Output<std::string>& out = {}) {
    return out.Of([&gate, &running, untilCancel](const base::Context& ctx,
                                                 const SetIfaceIDCallback&) -> errors::Result<std::string> {
      ++running;
      if (untilCancel) {
        ctx.Wait();
        return {"stopped", errors::New(ctx.Err(), 0x40001)};
      }
      gate.Wait();
      return std::string("finished");
    });
  }

  std::shared_ptr<DiskUsageTracker> tracker = NewDiskUsageTracker();
  std::shared_ptr<FakeDisks> disks = std::make_shared<FakeDisks>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
};

TEST_F(ManagerTest, StartAndStopRefusals) {
  auto m = Make(1);
  auto err = m->Stop();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeManagerState);
  EXPECT_EQ(err->Message(), "work manager is not running");
  EXPECT_EQ(m->Start(), nullptr);
  err = m->Start();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeManagerStart);
  EXPECT_EQ(err->Message(), "work manager already running");
  EXPECT_EQ(m->Stop(), nullptr);
  EXPECT_EQ(m->Stop()->Code(), errors::kCodeManagerState);
  EXPECT_EQ(m->Start()->Code(), errors::kCodeManagerStart);

  // A job queued after Stop can never run: its waiter is told at once.
  auto [res, werr] = QueueAndWaitForJob(base::Background(), *m, Order().Record("late"), Meta("t"));
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(werr, ErrJobCancelled);
  EXPECT_EQ(werr->Code(), errors::kCodeJobCancelled);
}

TEST_F(ManagerTest, QueueAndWaitDeliversResultAndCallbacks) {
  auto m = Make(2);
  // Queued before Start: runs once workers exist.
  auto [earlyID, early] =
      m->QueueJob([](const base::Context&, const SetIfaceIDCallback&) { return Ok(); }, Meta("t"));
  ASSERT_EQ(m->Start(), nullptr);
  JobID queued, completed;
  Output<int> value;
  auto [res, err] = QueueAndWaitForJob(
      base::Background(), *m, value.Of([](const base::Context&, const SetIfaceIDCallback&) {
        return errors::Result<int>(5, errors::New("chunk failed", 0x20005));
      }),
      Meta("t", "", 0),
      [&](const JobID& id) {
        queued = id;
        Tick();
      },
      [&](const JobID& id) { completed = id; });
  EXPECT_EQ(err, nullptr);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->JobID, queued);
  EXPECT_EQ(completed, queued);
  EXPECT_EQ(value.Take(), 5);
  EXPECT_EQ(res->Error->Code(), errors::kCodeHostUnreachable);  // the job's own failure travels in the Result
  auto r = early.Wait();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->JobID, earlyID);
  EXPECT_EQ(m->Stop(), nullptr);
}

TEST_F(ManagerTest, WorkerCountIsClamped) {
  auto m = Make(3);
  ASSERT_EQ(m->Start(), nullptr);
  EXPECT_EQ(m->GetNumWorkers(), 0u) << "no worker before the first tick";
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 3; }));
  m->SetWorkerCount(0);
  Tick();
  EXPECT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 1 && m->PendingTerminationSignals() == 0; }));
  EXPECT_EQ(m->Stop(), nullptr);
  EXPECT_EQ(m->GetNumWorkers(), 0u);
}

// A pool that starts empty: its workers come with the first job, queued or run by its waiter,
// which needs no tick (one queued before the start gets them on the first tick), and the stop
// joins them as any other.
TEST_F(ManagerTest, WorkersOnFirstJobStartWithIt) {
  enum class First { kQueued, kWaited, kBeforeStart };
  for (const First first : {First::kQueued, First::kWaited, First::kBeforeStart}) {
    SCOPED_TRACE(static_cast<int>(first));
    auto m = NewManager(3, false, 0, tracker, disks, settings, logger,
                        ManagerTimings{.clock = clock, .workersOnFirstJob = true});
    Order order;
    ResultChan early;
    if (first == First::kBeforeStart) early = m->QueueJob(order.Record("first"), Meta("t")).second;
    ASSERT_EQ(m->Start(), nullptr);
    // Two ticks, each seen by the count loop once it sleeps again (the loop and the dispatcher).
    for (int i = 0; i < 2; ++i) {
      Tick();
      ASSERT_TRUE(clock->WaitForSleepers(2, 60s));
    }
    if (first == First::kBeforeStart) {
      ASSERT_TRUE(WaitFor([&] { return order.Count() == 1; }));
      auto r = early.Wait();
      ASSERT_TRUE(r && *r);
    } else {
      EXPECT_EQ(m->GetNumWorkers(), 0u) << "no job, no worker";
    }
    if (first == First::kWaited) {
      auto [res, err] = QueueAndWaitForJob(base::Background(), *m, order.Record("first"), Meta("t"));
      ASSERT_EQ(err, nullptr);
    } else if (first == First::kQueued) {
      auto r = m->QueueJob(order.Record("first"), Meta("t")).second.Wait();
      ASSERT_TRUE(r && *r);
    }
    EXPECT_EQ(order.Seen(), std::vector<std::string>{"first"});
    EXPECT_EQ(m->GetNumWorkers(), 3u);
    Tick();
    EXPECT_EQ(m->GetNumWorkers(), 3u) << "the tick keeps the count";
    EXPECT_EQ(m->Stop(), nullptr);
    EXPECT_EQ(m->GetNumWorkers(), 0u);
  }
}

TEST_F(ManagerTest, ResizingWhileJobsRun) {
  auto m = Make(8);
  ASSERT_EQ(m->Start(), nullptr);
  Gate gate;
  std::atomic<int> running = 0;
  std::vector<ResultChan> chans;
  chans.reserve(8);
  std::vector<Output<std::string>> ends(8);
  for (const auto& end : ends)
    chans.push_back(m->QueueJob(Blocking(gate, running, false, end), Meta("t")).second);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return running == 8; }));

  // Lowered while all are busy: five signals wait, nobody ends yet.
  m->SetWorkerCount(3);
  EXPECT_EQ(m->PendingTerminationSignals(), 0u) << "the target is applied on the next tick";
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->PendingTerminationSignals() == 5; }));
  EXPECT_EQ(m->GetNumWorkers(), 8u);
  // Raised again before any was taken: the signals are withdrawn, no worker is created.
  m->SetWorkerCount(8);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->PendingTerminationSignals() == 0; }));
  EXPECT_EQ(m->GetNumWorkers(), 8u);

  // Lowered again; the busy workers finish their jobs, then five of them end.
  m->SetWorkerCount(3);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->PendingTerminationSignals() == 5; }));
  gate.Open();
  for (size_t i = 0; i < chans.size(); ++i) {
    auto r = chans[i].Wait();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(ends[i].Take(), "finished");
  }
  EXPECT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 3 && m->PendingTerminationSignals() == 0; }));

  // The smaller pool still runs work.
  Order order;
  for (int i = 0; i < 20; ++i) m->QueueJob(order.Record("x"), Meta("t"));
  DispatchTick();
  EXPECT_TRUE(WaitFor([&] { return order.Count() == 20; }));
  EXPECT_EQ(m->GetNumWorkers(), 3u);
  EXPECT_EQ(m->Stop(), nullptr);
}

// With the clock standing still, only the queuing thread's hand-over can start it: jobs queued
// one by one, and from several threads at once, must all run without a tick. On the machine's
// clock the dispatcher waits another way; there the tick is an hour that never comes.
TEST_F(ManagerTest, QueuedJobsRunWithoutATick) {
  for (bool machineClock : {false, true}) {
    SCOPED_TRACE(machineClock ? "machine's clock" : "fake clock");
    auto m = machineClock
                 ? NewManager(2, false, 0, tracker, disks, settings, logger,
                              ManagerTimings{.workerCountTick = 1ms, .dispatchTick = 1h, .clock = nullptr})
                 : Make(2);
    ASSERT_EQ(m->Start(), nullptr);
    if (!machineClock) Tick();
    ASSERT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 2; }));
    Order order;
    for (size_t i = 1; i <= 3; ++i) {
      m->QueueJob(order.Record("one"), Meta("t"));
      ASSERT_TRUE(WaitFor([&] { return order.Count() == i; }, 60s)) << "job " << i;
    }
    std::vector<std::thread> producers;
    producers.reserve(4);
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) m->QueueJob(order.Record("many"), Meta("t", i % 3 ? "" : "D"));
      });
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(WaitFor([&] { return order.Count() == 803; }, 60s)) << order.Count();
    EXPECT_EQ(m->Stop(), nullptr);
  }
}

// Queues jobs before Start on a one-worker manager, so the dispatch order is the queue order.
TEST_F(ManagerTest, DispatchOrderAcrossDiskQueues) {
  const std::vector<OrderCase> cases = {
      {"priority: higher head first",
       false,
       {{"p1", "A", 1, -1}, {"p5", "B", 5, -1}, {"p3", "", 3, -1}},
       {"p5", "p3", "p1"}},
      {"fifo: ranked before unranked", true, {{"r-1", "A", 0, -1}, {"r0", "B", 0, 0}}, {"r0", "r-1"}},
      {"fifo: rank beats priority", true, {{"r2", "A", 9, 2}, {"r1", "", 0, 1}}, {"r1", "r2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Make(1, c.fifo, 10);
    Order order;
    for (const auto& j : c.jobs) m->QueueJob(order.Record(j.label), Meta("t", j.disk, j.priority, j.rank));
    ASSERT_EQ(m->Start(), nullptr);
    Tick();
    ASSERT_TRUE(WaitFor([&] { return order.Count() == c.jobs.size(); }));
    EXPECT_EQ(order.Seen(), c.want);
    EXPECT_EQ(m->Stop(), nullptr);
  }
}

TEST_F(ManagerTest, TransferWideUpdatesReorderQueuedJobs) {
  auto m = Make(1);
  Order order;
  m->QueueJob(order.Record("a1"), Meta("a", "", 5));
  m->QueueJob(order.Record("b1"), Meta("b", "", 3));
  m->QueueJob(order.Record("a2"), Meta("a", "D", 5));
  m->QueueJob(order.Record("b2"), Meta("b", "D", 3));
  m->UpdateJobPrioritiesByTransferID("b", 9);
  ASSERT_EQ(m->Start(), nullptr);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return order.Count() == 4; }));
  auto seen = order.Seen();
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(m->Stop(), nullptr);

  auto f = Make(1, true, 10);
  Order fifo;
  f->QueueJob(fifo.Record("a"), Meta("a", "", 0, 0));
  f->QueueJob(fifo.Record("b"), Meta("b", "", 0, 1));
  f->QueueJob(fifo.Record("c"), Meta("c", "", 0, 2));
  f->UpdateJobFIFORankingsByTransferID("c", 0);
  f->UpdateJobFIFORankingsByTransferID("a", 2);
  ASSERT_EQ(f->Start(), nullptr);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return fifo.Count() == 3; }));
  EXPECT_EQ(fifo.Seen(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(f->Stop(), nullptr);
}

TEST_F(ManagerTest, WindowFunctionHoldsJobsOutsideTheWindow) {
  auto m = Make(1, true, 10);
  std::atomic<uint64_t> window = 2;
  std::atomic<int> calls = 0;
  m->SetGetFIFOConcurrentRanksFunc([&] {
    ++calls;
    return window.load();
  });
  Order order;
  m->QueueJob(order.Record("r3"), Meta("t", "", 0, 3));
  m->QueueJob(order.Record("r-1"), Meta("u", "", 0, -1));
  ASSERT_EQ(m->Start(), nullptr);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 1; }));
  // Each tick's attempt pops the head and puts it back.
  for (int i = 0; i < 5; ++i) {
    const int before = calls;
    DispatchTick();
    ASSERT_TRUE(WaitFor([&] { return calls > before; }));
  }
  EXPECT_EQ(order.Count(), 0u);
  window = 4;
  DispatchTick();
  ASSERT_TRUE(WaitFor([&] { return order.Count() == 1; }));
  EXPECT_EQ(order.Seen()[0], "r3");
  // The unranked job never enters a window; switching FIFO mode off lets it run.
  m->SetFIFOModeEnabled(false);
  EXPECT_FALSE(m->FIFOModeEnabled());
  DispatchTick();
  EXPECT_TRUE(WaitFor([&] { return order.Count() == 2; }));
  EXPECT_EQ(m->Stop(), nullptr);
}

TEST_F(ManagerTest, SerialDiskBlocksAcrossManagers) {
  struct Case {
    const char* name;
    uint32_t calibration;
    std::optional<uint32_t> manual;
    uint32_t calibrated;
    bool serial;
  };
  const std::vector<Case> cases = {
      {"manual serial", kDiskWriteCalibrationManual, disk::kDiskWriteModeSerial, disk::kDiskWriteModeParallel,
       true},
      {"manual, none stored: parallel", kDiskWriteCalibrationManual, std::nullopt, disk::kDiskWriteModeSerial,
       false},
      {"automatic serial", kDiskWriteCalibrationAutomatic, disk::kDiskWriteModeParallel,
       disk::kDiskWriteModeSerial, true},
      {"automatic parallel", kDiskWriteCalibrationAutomatic, disk::kDiskWriteModeSerial,
       disk::kDiskWriteModeParallel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(settings->mu);
      settings->calibration = c.calibration;
      settings->modes.clear();
      if (c.manual) settings->modes["D"] = *c.manual;
    }
    {
      std::lock_guard lk(disks->mu);
      disks->statuses["D"] = disk::DiskStatus{"/mnt/d", c.calibrated};
    }
    auto shared = NewDiskUsageTracker();
    auto chunks = Make(2, false, 0, shared);
    auto md5 = Make(2, false, 0, shared);
    Gate gate;
    std::atomic<int> running = 0;
    ASSERT_EQ(chunks->Start(), nullptr);
    auto held = chunks->QueueJob(Blocking(gate, running), Meta("t", "D")).second;
    Tick();
    ASSERT_TRUE(WaitFor([&] { return running == 1; }));

    // The disk's job outranks the other; were its queue a candidate it would go first.
    Order order;
    auto onDisk = md5->QueueJob(order.Record("disk"), Meta("t", "D", 10)).second;
    auto noDisk = md5->QueueJob(order.Record("none"), Meta("t", "", 1)).second;
    ASSERT_EQ(md5->Start(), nullptr);
    Tick();
    if (c.serial) {
      ASSERT_TRUE(noDisk.Wait().has_value());
      EXPECT_EQ(order.Seen(), std::vector<std::string>{"none"});
      EXPECT_EQ(md5->DiskJobCounts()["/mnt/d"], 1);
      // Ticks pass while the disk is busy: its job stays queued.
      for (int i = 0; i < 3; ++i) DispatchTick();
      EXPECT_FALSE(onDisk.Ready());
      gate.Open();
      ASSERT_TRUE(held.Wait().has_value());
      DispatchTick();
      ASSERT_TRUE(onDisk.Wait().has_value());
      EXPECT_EQ(order.Seen(), (std::vector<std::string>{"none", "disk"}));
    } else {
      ASSERT_TRUE(onDisk.Wait().has_value());
      ASSERT_TRUE(noDisk.Wait().has_value());
      EXPECT_EQ(running, 1);  // ran beside the held job
      gate.Open();
    }
    ASSERT_TRUE(held.Wait().has_value());
    EXPECT_EQ(chunks->Stop(), nullptr);
    EXPECT_EQ(md5->Stop(), nullptr);
  }
}

TEST_F(ManagerTest, DiskJobCountsByLabel) {
  {
    std::lock_guard lk(disks->mu);
    disks->statuses["d1"] = disk::DiskStatus{"/mnt/a", disk::kDiskWriteModeParallel};
    disks->statuses["d2"] = disk::DiskStatus{"", disk::kDiskWriteModeParallel};
  }
  auto m = Make(4);
  EXPECT_EQ(m->DiskJobCounts(), (std::map<std::string, int64_t>{{"", 0}, {"/mnt/a", 0}, {"d2", 0}}));
  ASSERT_EQ(m->Start(), nullptr);
  Gate gate;
  std::atomic<int> running = 0;
  std::vector<ResultChan> chans;
  for (const char* disk : {"d1", "d1", "", "unknown"}) {
    chans.push_back(m->QueueJob(Blocking(gate, running), Meta("t", disk)).second);
  }
  Tick();
  ASSERT_TRUE(WaitFor([&] { return running == 4; }));
  EXPECT_EQ(m->DiskJobCounts(), (std::map<std::string, int64_t>{{"", 1}, {"/mnt/a", 2}, {"d2", 0}}));
  gate.Open();
  for (auto& ch : chans) ch.Wait();
  EXPECT_EQ(m->DiskJobCounts(), (std::map<std::string, int64_t>{{"", 0}, {"/mnt/a", 0}, {"d2", 0}}));
  EXPECT_EQ(m->Stop(), nullptr);
}

// A job counts as queued until a worker takes it, and as running until the worker is done with
// it; a cancelled queued job leaves the count at once.
TEST_F(ManagerTest, CountsQueuedAndRunningJobs) {
  auto m = Make(1);
  EXPECT_EQ(m->Counts(), (JobCounts{}));
  ASSERT_EQ(m->Start(), nullptr);
  Gate gate;
  std::atomic<int> running = 0;
  auto first = m->QueueJob(Blocking(gate, running), Meta("t")).second;
  auto [secondID, second] = m->QueueJob(Blocking(gate, running), Meta("t"));
  auto third = m->QueueJob(Blocking(gate, running), Meta("t")).second;
  EXPECT_EQ(m->Counts(), (JobCounts{.queued = 3, .running = 0}));
  Tick();
  ASSERT_TRUE(WaitFor([&] { return running == 1; }));
  EXPECT_EQ(m->Counts(), (JobCounts{.queued = 2, .running = 1}));
  m->CancelJob(secondID, "");
  EXPECT_EQ(m->Counts(), (JobCounts{.queued = 1, .running = 1}));
  gate.Open();
  ASSERT_TRUE(first.Wait().has_value());
  EXPECT_FALSE(second.Wait().has_value());
  DispatchTick();
  ASSERT_TRUE(third.Wait().has_value());
  ASSERT_TRUE(WaitFor([&] { return m->Counts() == JobCounts{}; }));
  EXPECT_EQ(m->Stop(), nullptr);
}

TEST_F(ManagerTest, CancelQueuedJobByIdAndDisk) {
  settings->modes["D"] = disk::kDiskWriteModeSerial;
  {
    std::lock_guard lk(disks->mu);
    disks->statuses["D"] = disk::DiskStatus{"", disk::kDiskWriteModeParallel};
  }
  auto m = Make(1);
  ASSERT_EQ(m->Start(), nullptr);
  Gate gate;
  std::atomic<int> running = 0;
  auto blocker = m->QueueJob(Blocking(gate, running), Meta("t")).second;
  Tick();
  ASSERT_TRUE(WaitFor([&] { return running == 1; }));

  Order order;
  // Held back while the only worker is busy: a tick leaves it in its queue (its disk counts none).
  auto [heldID, held] = m->QueueJob(order.Record("held"), Meta("t", "D"));
  DispatchTick();
  EXPECT_EQ(m->DiskJobCounts()["D"], 0);
  // Queued behind it on the same disk and cancelled with its disk id: leaves the queue.
  auto [rightID, right] = m->QueueJob(order.Record("right"), Meta("t", "D"));
  // Cancelled with the empty disk id: stays queued and is dropped when dispatched.
  auto [emptyID, empty] = m->QueueJob(order.Record("empty"), Meta("t", "D"));
  m->CancelJob(rightID, "D");
  m->CancelJob(heldID, "D");
  auto [res, err] = QueueAndWaitForJob(base::Background(), *m, order.Record("unused"), Meta("t", "E"),
                                       [&](const JobID& id) { m->CancelJob(id, "E"); });
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(err, ErrJobCancelled);
  m->CancelJob(emptyID, "");
  for (auto* ch : {&held, &right, &empty}) {
    EXPECT_TRUE(ch->Ready());
    EXPECT_FALSE(ch->Wait().has_value());
  }
  gate.Open();
  ASSERT_TRUE(blocker.Wait().has_value());
  // Dropped jobs release their serial-disk registration: later work on D still runs.
  auto [after, aerr] = QueueAndWaitForJob(base::Background(), *m, order.Record("after"), Meta("t", "D"),
                                          [&](const JobID&) { DispatchTick(); });
  EXPECT_EQ(aerr, nullptr);
  EXPECT_EQ(order.Seen(), std::vector<std::string>{"after"});
  EXPECT_EQ(m->DiskJobCounts()["D"], 0);
  EXPECT_EQ(m->Stop(), nullptr);
}

TEST_F(ManagerTest, CancelRunningJobDeliversItsResult) {
  auto m = Make(1);
  ASSERT_EQ(m->Start(), nullptr);
  Gate gate;
  std::atomic<int> running = 0;
  Output<std::string> end;
  auto [id, ch] = m->QueueJob(Blocking(gate, running, true, end), Meta("t"));
  Tick();
  ASSERT_TRUE(WaitFor([&] { return running == 1; }));
  m->CancelJob(id, "");
  auto r = ch.Wait();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(end.Take(), "stopped");
  EXPECT_EQ((*r)->Error->Code(), errors::kCodeContextCancelled);

  // QueueAndWaitForJob whose context ends while the job runs: cancels, waits, answers the Result.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&, c = cancel] {
    WaitFor([&] { return running == 2; });
    c();
  });
  auto [res, err] = QueueAndWaitForJob(ctx, *m, Blocking(gate, running, true, end), Meta("t"),
                                       [&](const JobID&) { DispatchTick(); });
  canceller.join();
  EXPECT_EQ(err, nullptr);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(end.Take(), "stopped");
  EXPECT_EQ(m->Stop(), nullptr);
}

// A job taken from its queue is no longer queued and not yet running on its worker: a cancel by
// id in between still ends it, on both ways a worker takes a job (itself, or handed while idle).
TEST_F(ManagerTest, ACancelBetweenTheTakeAndTheRunEndsTheJob) {
  auto m = Make(1);
  m->SetBeforeRunForTesting([m = m.get()](const JobID& id) { m->CancelJob(id, ""); });
  ASSERT_EQ(m->Start(), nullptr);
  Tick();
  std::atomic<int> started = 0, sawCancel = 0;
  Job job = [&](const base::Context& ctx, const SetIfaceIDCallback&) {
    ++started;
    if (ctx.Done()) ++sawCancel;
    return Ok();
  };
  // The first is handed to the idle worker; the second waits behind it and is taken by the
  // worker itself once the first ends.
  auto first = m->QueueJob(job, Meta("t")).second;
  auto second = m->QueueJob(job, Meta("t")).second;
  for (auto* ch : {&first, &second}) {
    auto r = ch->Wait();
    ASSERT_TRUE(r && *r);
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(sawCancel, 2);
  EXPECT_EQ(m->Stop(), nullptr);
}

TEST_F(ManagerTest, CancelByTransferThroughTheJobIndex) {
  auto m = Make(1);
  ASSERT_EQ(m->Start(), nullptr);
  Gate gate;
  std::atomic<int> running = 0;
  auto blocker = m->QueueJob(Blocking(gate, running), Meta("other")).second;
  Tick();
  ASSERT_TRUE(WaitFor([&] { return running == 1; }));

  JobIDManager index;
  Order order;
  std::vector<ResultChan> mine;
  for (int i = 0; i < 3; ++i) {
    auto [id, ch] = m->QueueJob(order.Record("mine"), Meta("t1", "D"));
    index.AddJob("t1", "item", Chunk{i * 100, i * 100 + 99}, id);
    mine.push_back(ch);
  }
  auto [otherID, other] = m->QueueJob(order.Record("other"), Meta("t2", "D"));
  index.AddJob("t2", "item", "finalize file", otherID);
  for (const JobID& id : index.GetJobIDsForTransfer("t1")) m->CancelJob(id, "D");
  index.RemoveAllJobsForTransfer("t1");
  DispatchTick();
  gate.Open();
  auto r = other.Wait();
  ASSERT_TRUE(r && *r);
  for (auto& ch : mine) EXPECT_FALSE(ch.Wait().has_value());
  EXPECT_EQ(order.Seen(), std::vector<std::string>{"other"});
  EXPECT_EQ(m->Stop(), nullptr);
}

TEST_F(ManagerTest, InterfaceCancelOverridesEvenSuccess) {
  auto m = Make(3);
  ASSERT_EQ(m->Start(), nullptr);
  std::atomic<int> reported = 0;
  Gate gate;
  auto viaIface = [&](std::string iface) {
    return [&, iface = std::move(iface)](const base::Context& ctx, const SetIfaceIDCallback& set) {
      set(iface);
      ++reported;
      if (iface == "aa:aa") {
        ctx.Wait();
      } else {
        gate.Wait();
      }
      return Ok();  // success, whatever happened
    };
  };
  auto off = m->QueueJob(viaIface("aa:aa"), Meta("t")).second;
  auto on = m->QueueJob(viaIface("bb:bb"), Meta("t")).second;
  Tick();
  ASSERT_TRUE(WaitFor([&] { return reported == 2; }));
  m->CancelActiveJobsByInterfaceID("aa:aa");
  auto r = off.Wait();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->Error, errors::ErrIfaceDisabled);
  EXPECT_EQ((*r)->Error->Code(), errors::kCodeIfaceDisabled);
  EXPECT_EQ((*r)->Error->Message(), "network interface was disabled");
  EXPECT_FALSE(on.Ready());
  gate.Open();
  auto r2 = on.Wait();
  ASSERT_TRUE(r2 && *r2);
  EXPECT_EQ((*r2)->Error, nullptr);
  EXPECT_EQ(m->Stop(), nullptr);
}

// Context cancel callbacks run on the cancelling thread, so the manager must not hold its own
// lock while it cancels.
TEST_F(ManagerTest, CancelCallbacksMayCallTheManager) {
  auto m = Make(2);
  ASSERT_EQ(m->Start(), nullptr);
  std::atomic<int> started = 0, calledBack = 0;
  auto callsBack = [&](std::string iface) {
    return [&, iface = std::move(iface)](const base::Context& ctx, const SetIfaceIDCallback& set) {
      set(iface);
      auto reg = ctx.OnCancel([&] {
        m->FIFOModeEnabled();
        ++calledBack;
      });
      ++started;
      ctx.Wait();
      return Ok();
    };
  };
  auto [byID, byIDResult] = m->QueueJob(callsBack("aa:aa"), Meta("t"));
  auto byIface = m->QueueJob(callsBack("bb:bb"), Meta("t")).second;
  Tick();
  ASSERT_TRUE(WaitFor([&] { return started == 2; }));
  m->CancelJob(byID, "");
  ASSERT_TRUE(byIDResult.Wait().has_value());
  m->CancelActiveJobsByInterfaceID("bb:bb");
  auto r = byIface.Wait();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->Error, errors::ErrIfaceDisabled);
  EXPECT_EQ(calledBack, 2);
  EXPECT_EQ(m->Stop(), nullptr);
}

TEST_F(ManagerTest, StopDropsQueuedAndWaitsForRunning) {
  auto m = Make(2);
  ASSERT_EQ(m->Start(), nullptr);
  Gate gate;
  std::atomic<int> running = 0;
  std::atomic<bool> returned = false;
  std::vector<ResultChan> runningChans;
  runningChans.reserve(2);
  std::vector<Output<std::string>> ends(2);
  const pid_t stopper = ::gettid();
  for (const auto& end : ends) {
    runningChans.push_back(m->QueueJob(end.Of([&](const base::Context& ctx, const SetIfaceIDCallback&) {
                              ++running;
                              ctx.Wait();
                              // Still returning once Stop waits.
                              EXPECT_TRUE(WaitFor([&] { return test::Sleeping(stopper); }, 60s));
                              returned = true;
                              return errors::Result<std::string>(std::string("wound up"));
                            }),
                                       Meta("t"))
                               .second);
  }
  Tick();
  ASSERT_TRUE(WaitFor([&] { return running == 2; }));
  Order order;
  std::vector<ResultChan> queued;
  queued.reserve(5);
  for (int i = 0; i < 5; ++i)
    queued.push_back(m->QueueJob(order.Record("q"), Meta("t", i % 2 ? "D" : "")).second);
  // None of them is taken while both workers are busy, tick or not.
  DispatchTick();
  std::atomic<bool> waiterDone = false;
  errors::ErrorPtr waiterErr;
  std::thread waiter([&] {
    auto [res, err] = QueueAndWaitForJob(base::Background(), *m, order.Record("w"), Meta("t"));
    waiterErr = err;
    waiterDone = true;
  });
  EXPECT_EQ(m->DiskJobCounts()[""], 2);
  EXPECT_EQ(m->Stop(), nullptr);
  EXPECT_TRUE(returned);
  for (size_t i = 0; i < runningChans.size(); ++i) {
    auto r = runningChans[i].Wait();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(ends[i].Take(), "wound up");
  }
  for (auto& ch : queued) EXPECT_FALSE(ch.Wait().has_value());
  waiter.join();
  EXPECT_EQ(waiterErr, ErrJobCancelled);
  EXPECT_TRUE(order.Seen().empty());
  EXPECT_EQ(m->GetNumWorkers(), 0u);
}

// While every worker is busy nothing leaves the queues, so the worker that ends first starts the
// best job there is, then the next, with the clock never moving after the tick below. A job
// taken early and held for a worker would start ahead of better ones queued after it.
TEST_F(ManagerTest, FreedWorkerStartsQueuedJobsInSelectOrder) {
  // Queued worst first.
  const std::vector<OrderCase> cases = {
      {"priority",
       false,
       {{"p1", "A", 1, -1}, {"p2", "", 2, -1}, {"p3", "B", 3, -1}, {"p5", "A", 5, -1}, {"p9", "", 9, -1}},
       {"p9", "p5", "p3", "p2", "p1"}},
      {"fifo",
       true,
       {{"r-1", "A", 9, -1}, {"r4", "", 0, 4}, {"r2", "B", 0, 2}, {"r1", "A", 0, 1}, {"r0", "", 0, 0}},
       {"r0", "r1", "r2", "r4", "r-1"}},
  };
  auto taken = [this] {
    auto tl = tracker->Lock();
    return tracker->diskJobCount("") + tracker->diskJobCount("A") + tracker->diskJobCount("B");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Make(2, c.fifo, 10);
    ASSERT_EQ(m->Start(), nullptr);
    Tick();
    ASSERT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 2; }));
    Gate first, second;
    std::atomic<int> running = 0;
    auto busy1 = m->QueueJob(Blocking(first, running), Meta("busy")).second;
    auto busy2 = m->QueueJob(Blocking(second, running), Meta("busy")).second;
    ASSERT_TRUE(WaitFor([&] { return running == 2; }));

    Order order;
    for (const auto& j : c.jobs) m->QueueJob(order.Record(j.label), Meta("t", j.disk, j.priority, j.rank));
    // Outranks them all but is cancelled while queued; without its disk id it stays in the heap
    // for the freed worker to pop and drop.
    auto [cancelledID, cancelled] = m->QueueJob(order.Record("cancelled"), Meta("t", "A", 100, 0));
    m->CancelJob(cancelledID, "");
    DispatchTick();
    // Looks a while for a job taken early: a slow machine may miss one, never invents one.
    EXPECT_FALSE(WaitFor([&] { return taken() > 2; }, 200ms));

    first.Open();
    ASSERT_TRUE(WaitFor([&] { return order.Count() == c.jobs.size(); }, 60s)) << order.Count();
    EXPECT_EQ(order.Seen(), c.want);
    EXPECT_FALSE(cancelled.Wait().has_value());
    // The dropped job let go of its disk; only the second blocker is left.
    EXPECT_TRUE(WaitFor([&] { return taken() == 1; }, 60s));
    EXPECT_EQ(m->Counts(), (JobCounts{.queued = 0, .running = 1}));
    second.Open();
    ASSERT_TRUE(busy1.Wait().has_value());
    ASSERT_TRUE(busy2.Wait().has_value());
    EXPECT_EQ(m->Stop(), nullptr);
  }
}

// Workers of two managers pull jobs of one serial disk at once; the shared tracker still lets
// one run at a time. A manager learns that the other freed the disk on its tick.
TEST_F(ManagerTest, SerialDiskRunsOneJobAtATimeWhileWorkersPull) {
  {
    std::lock_guard lk(settings->mu);
    settings->modes["D"] = disk::kDiskWriteModeSerial;
  }
  auto shared = NewDiskUsageTracker();
  std::vector<std::shared_ptr<manager>> managers = {Make(3, false, 0, shared), Make(3, false, 0, shared)};
  for (auto& m : managers) ASSERT_EQ(m->Start(), nullptr);
  Tick();
  for (auto& m : managers) ASSERT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 3; }));

  std::atomic<int> onDisk = 0, most = 0, done = 0;
  auto job = [&](bool serial) -> Job {
    return [&, serial](const base::Context&, const SetIfaceIDCallback&) {
      if (serial) {
        const int now = ++onDisk;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Stays on the disk a while, so that a second job let through would overlap it.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        --onDisk;
      }
      ++done;
      return Ok();
    };
  };
  constexpr int kPerManager = 40;
  std::vector<std::thread> producers;
  producers.reserve(managers.size());
  for (auto& m : managers) {
    producers.emplace_back([&, m] {
      for (int i = 0; i < kPerManager; ++i) m->QueueJob(job(i % 4 != 0), Meta("t", i % 4 != 0 ? "D" : ""));
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(WaitFor(
      [&] {
        DispatchTick();
        return done == 2 * kPerManager;
      },
      60s))
      << done;
  EXPECT_EQ(most, 1);
  for (auto& m : managers) EXPECT_EQ(m->Stop(), nullptr);
}

// A worker is idle before it lets go of the manager's lock, so a job queued at any moment is
// handed to it or found by it when its job ends. The clock stands still within a round, so a
// lost wake-up leaves a job queued for good and the round's deadline catches it. Some rounds
// start with the pool being resized, so idle workers take termination signals meanwhile.
TEST_F(ManagerTest, NoJobIsLeftQueuedWhileWorkersPark) {
  auto m = Make(3);
  ASSERT_EQ(m->Start(), nullptr);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 3; }));
  std::atomic<int> ran = 0;
  Job job = [&](const base::Context&, const SetIfaceIDCallback&) {
    ++ran;
    return Ok();
  };
  constexpr int kProducers = 4, kJobs = 10;
  for (int round = 0; round < 300; ++round) {
    if (round % 10 == 0) {
      m->SetWorkerCount(1 + static_cast<uint32_t>(round / 10 % 4));
      Tick();
    }
    const int before = ran;
    std::atomic<bool> lost = false;
    std::vector<std::thread> producers;
    producers.reserve(kProducers);
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        // Half wait for each result before queueing the next, as a file's chain of jobs does,
        // so the next job comes just as a worker ends the last.
        auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
        for (int i = 0; i < kJobs; ++i) {
          // The waiting half may run its jobs itself, on an idle worker's slot.
          auto ch = p % 2 == 0 ? m->RunOrQueueJob(ctx, job, Meta("t", i % 2 ? "" : "D"), nullptr).second
                               : m->QueueJob(job, Meta("t", i % 2 ? "" : "D")).second;
          if (p % 2 == 0 && !ch.Wait(ctx)) {
            lost = true;
            break;
          }
        }
        cancel();
      });
    }
    for (auto& t : producers) t.join();
    ASSERT_FALSE(lost) << "round " << round;
    ASSERT_TRUE(WaitFor([&] { return ran == before + kProducers * kJobs; }, 60s)) << "round " << round;
  }
  EXPECT_EQ(m->Stop(), nullptr);
}

// A job queued while the only worker is busy skips the manager's lock and waits in the intake;
// one queued just after the worker found nothing there and before it parks must still be taken
// by it. The clock never moves, so no tick would find a job left behind.
TEST_F(ManagerTest, AJobQueuedAsTheWorkerParksIsTakenByIt) {
  auto m = Make(1);
  ASSERT_EQ(m->Start(), nullptr);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->IdleWorkers() == 1; }));
  Order order;
  std::atomic<bool> armed = true, queued = false;
  ResultChan late;
  m->SetBeforeParkForTesting([&] {
    if (!armed.exchange(false)) return;
    late = m->QueueJob(order.Record("late"), Meta("t")).second;
    queued = true;
  });
  // Handed to the idle worker, which then finds nothing and is about to park.
  auto first = m->QueueJob(order.Record("first"), Meta("t")).second;
  ASSERT_TRUE(first.Wait().has_value());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
  ASSERT_TRUE(WaitFor([&] { return queued.load(); }, 60s));
  EXPECT_TRUE(late.Wait(ctx).has_value());
  cancel();
  EXPECT_EQ(order.Seen(), (std::vector<std::string>{"first", "late"}));
  EXPECT_EQ(m->Stop(), nullptr);
}

// With a worker idle and nothing queued, a waiting caller runs its job itself: counted and
// registered on its disk as a worker's job, and cancelled by id, by interface and by its own
// context as one; the worker sleeps through it and serves jobs after.
TEST_F(ManagerTest, AWaitedJobRunsOnItsCallersThreadWhenAWorkerIsIdle) {
  {
    std::lock_guard lk(disks->mu);
    disks->statuses["D"] = disk::DiskStatus{"/mnt/d", disk::kDiskWriteModeParallel};
  }
  auto m = Make(2);
  ASSERT_EQ(m->Start(), nullptr);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->IdleWorkers() == 2; }));

  JobID announced;
  std::thread::id ranOn;
  JobCounts during;
  int64_t onDisk = 0;
  Output<int> value;
  auto [res, err] = QueueAndWaitForJob(base::Background(), *m,
                                       value.Of([&](const base::Context&, const SetIfaceIDCallback&) {
                                         ranOn = std::this_thread::get_id();
                                         during = *m->Counts();
                                         onDisk = m->DiskJobCounts()["/mnt/d"];
                                         EXPECT_EQ(m->IdleWorkers(), 1u);
                                         return errors::Result<int>(7);
                                       }),
                                       Meta("t", "D"), [&](const JobID& id) { announced = id; });
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(announced.empty());
  EXPECT_EQ(res->JobID, announced);
  EXPECT_EQ(value.Take(), 7);
  EXPECT_EQ(during, (JobCounts{.queued = 0, .running = 1}));
  EXPECT_EQ(onDisk, 1);
  EXPECT_EQ(m->DiskJobCounts()["/mnt/d"], 0);
  EXPECT_EQ(*m->Counts(), (JobCounts{}));
  EXPECT_EQ(m->IdleWorkers(), 2u);

  struct Case {
    const char* name;
    std::function<void(const JobID&, const base::CancelFunc&)> cancel;
    int64_t code;  // of the Result's error
  };
  const std::vector<Case> cases = {
      {"by id", [&](const JobID& id, const base::CancelFunc&) { m->CancelJob(id, ""); }, 0x40001},
      {"by interface",
       [&](const JobID&, const base::CancelFunc&) { m->CancelActiveJobsByInterfaceID("if9"); },
       errors::ErrIfaceDisabled->Code()},
      {"by the caller's context", [](const JobID&, const base::CancelFunc& end) { end(); }, 0x40001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, end] = base::WithCancel(base::Background());
    std::atomic<int> running = 0;
    std::atomic<bool> here = false;
    JobID id;
    std::mutex idMu;
    errors::Result<ResultPtr> out;
    std::thread caller([&] {
      out = QueueAndWaitForJob(
          ctx, *m,
          [&, callerThread = std::this_thread::get_id()](const base::Context& jobCtx,
                                                         const SetIfaceIDCallback& setIface) {
            here = std::this_thread::get_id() == callerThread;
            setIface("if9");
            ++running;
            jobCtx.Wait();
            return errors::New(jobCtx.Err(), 0x40001);
          },
          Meta("t"),
          [&](const JobID& got) {
            std::lock_guard lk(idMu);
            id = got;
          });
    });
    ASSERT_TRUE(WaitFor([&] { return running == 1; }));
    EXPECT_TRUE(here);
    {
      std::lock_guard lk(idMu);
      c.cancel(id, end);
    }
    caller.join();
    // A job that ran answers with its Result, whatever ended it.
    ASSERT_EQ(out.err, nullptr);
    ASSERT_NE(out.value->Error, nullptr);
    EXPECT_EQ(out.value->Error->Code(), c.code);
    EXPECT_TRUE(WaitFor([&] { return m->IdleWorkers() == 2; }));
  }
  EXPECT_EQ(m->Stop(), nullptr);
}

// A job that would not be handed to a worker at once is queued as before, and runs on a worker.
TEST_F(ManagerTest, AWaitedJobThatMustWaitIsQueuedForAWorker) {
  {
    std::lock_guard lk(settings->mu);
    settings->modes["S"] = disk::kDiskWriteModeSerial;
  }
  auto fifo = Make(2, true, 10);
  std::atomic<uint64_t> window = 1;
  fifo->SetGetFIFOConcurrentRanksFunc([&] { return window.load(); });
  auto m = Make(2);
  ASSERT_EQ(m->Start(), nullptr);
  ASSERT_EQ(fifo->Start(), nullptr);

  // Runs `job` as a waiting caller on a thread of its own and tells where it ran.
  struct Waiter {
    std::thread thread;
    std::atomic<bool> ran = false, onCaller = false;
  };
  auto wait = [](manager& mgr, Waiter& w, JobMetadata md) {
    w.thread = std::thread([&mgr, &w, md = std::move(md)] {
      const auto self = std::this_thread::get_id();
      auto [res, err] = QueueAndWaitForJob(
          base::Background(), mgr,
          [&w, self](const base::Context&, const SetIfaceIDCallback&) {
            w.onCaller = std::this_thread::get_id() == self;
            w.ran = true;
            return Ok();
          },
          md);
      EXPECT_EQ(err, nullptr);
    });
  };

  {
    SCOPED_TRACE("no worker yet");
    Waiter w;
    wait(*m, w, Meta("t"));
    EXPECT_TRUE(WaitFor([&] { return m->Counts()->queued == 1; }));
    Tick();
    w.thread.join();
    EXPECT_TRUE(w.ran);
    EXPECT_FALSE(w.onCaller);
  }
  {
    SCOPED_TRACE("its serial disk busy, then a job waiting before it");
    ASSERT_TRUE(WaitFor([&] { return m->IdleWorkers() == 2; }));
    Gate gate;
    std::atomic<int> running = 0;
    auto held = m->QueueJob(Blocking(gate, running), Meta("t", "S")).second;
    ASSERT_TRUE(WaitFor([&] { return running == 1; }));
    Waiter onSerial, behind;
    wait(*m, onSerial, Meta("t", "S"));
    ASSERT_TRUE(WaitFor([&] { return m->Counts()->queued == 1; }));
    // The idle worker is free, but a job waits: this one is handed to it, not run here.
    wait(*m, behind, Meta("t", ""));
    behind.thread.join();
    EXPECT_TRUE(behind.ran);
    EXPECT_FALSE(behind.onCaller);
    EXPECT_FALSE(onSerial.ran);
    gate.Open();
    onSerial.thread.join();
    EXPECT_TRUE(onSerial.ran);
    EXPECT_FALSE(onSerial.onCaller);
    ASSERT_TRUE(held.Wait().has_value());
  }
  {
    SCOPED_TRACE("outside the FIFO window");
    Tick();
    ASSERT_TRUE(WaitFor([&] { return fifo->IdleWorkers() == 2; }));
    Waiter w;
    wait(*fifo, w, Meta("t", "", 0, 3));
    ASSERT_TRUE(WaitFor([&] { return fifo->Counts()->queued == 1; }));
    DispatchTick();
    EXPECT_FALSE(w.ran);
    window = 4;
    DispatchTick();
    w.thread.join();
    EXPECT_TRUE(w.ran);
    EXPECT_FALSE(w.onCaller);
  }
  EXPECT_EQ(m->Stop(), nullptr);
  EXPECT_EQ(fifo->Stop(), nullptr);
}

// A lent worker sleeps through a termination signal and a stop, and takes them when its slot
// comes back; a stop cancels the job run on it and waits for it.
TEST_F(ManagerTest, ALentWorkerTakesTheSignalAndTheStopItSleptThrough) {
  auto m = Make(2);
  ASSERT_EQ(m->Start(), nullptr);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->IdleWorkers() == 2; }));
  Gate gate;
  std::atomic<int> running = 0;
  std::vector<std::thread> callers;
  std::vector<errors::Result<ResultPtr>> out(2);
  std::vector<Output<std::string>> ends(2);
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      out[static_cast<size_t>(i)] = QueueAndWaitForJob(
          base::Background(), *m, Blocking(gate, running, i == 1, ends[static_cast<size_t>(i)]), Meta("t"));
    });
  }
  ASSERT_TRUE(WaitFor([&] { return running == 2; }));
  EXPECT_EQ(m->IdleWorkers(), 0u);
  m->SetWorkerCount(1);
  Tick();
  ASSERT_TRUE(WaitFor([&] { return m->PendingTerminationSignals() == 1; }));
  EXPECT_EQ(m->GetNumWorkers(), 2u) << "both sleep through the signal";
  gate.Open();
  callers[0].join();
  EXPECT_TRUE(WaitFor([&] { return m->GetNumWorkers() == 1 && m->PendingTerminationSignals() == 0; }));
  ASSERT_EQ(out[0].err, nullptr);
  EXPECT_EQ(ends[0].Take(), "finished");

  // The other still runs on the last worker's slot: the stop ends it and joins that worker.
  EXPECT_EQ(m->Stop(), nullptr);
  callers[1].join();
  ASSERT_EQ(out[1].err, nullptr);
  EXPECT_EQ(out[1].value->Error->Code(), 0x40001);
  EXPECT_EQ(m->GetNumWorkers(), 0u);
}

}  // namespace
}  // namespace vusk::work
