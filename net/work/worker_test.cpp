/*
 * Exercises the worker through its public calls: delivery of a result, refusal while busy or
 * stopped, cancelling with an override, and late interface reports. Where a job has to be caught
 * in the middle, it runs on a second thread, raises an atomic flag once inside, and then blocks on
 * a gate or on its context. The main thread waits for the flag before it looks at the worker, and
 * joins before it checks the final state.
 */
#include "net/work/worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/work/errors.h"
#include "test/work/test_util.h"

namespace vusk::work {
namespace {

using test::WaitFor;
using testing::Gate;

// With no disk given, Run still tries to unregister the job and ignores the error that comes back.
JobMetadata Meta(const std::string& id, const std::string& disk = "") {
  JobMetadata md;
  md.ID = id;
  md.DiskID = disk;
  return md;
}

TEST(Worker, RunDeliversResultAndReleasesDisk) {
  auto tracker = NewDiskUsageTracker();
  {
    auto lk = tracker->Lock();
    tracker->registerJob("D", "j1");
  }
  auto w = NewWorker(base::Background(), tracker);
  // The text form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(w->ID().size(), 36u);
  ResultChan ch;
  Output<int> value;
  auto err = w->Run(Meta("j1", "D"), ch, value.Of([](const base::Context&, const SetIfaceIDCallback&) {
    // Value and error are returned together: 42 has to arrive through the Output while code 7
    // travels in the Result.
    return errors::Result<int>(42, errors::New("job failed", 7));
  }));
  EXPECT_EQ(err, nullptr);
  auto r = ch.Wait();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->JobID, "j1");
  EXPECT_EQ(value.Take(), 42);
  EXPECT_EQ((*r)->Error->Code(), 7);
  auto [left, notFound] = tracker->UnregisterJob("D", "j1");
  EXPECT_EQ(left, 0u);
  ASSERT_NE(notFound, nullptr);  // Run released it already
  EXPECT_EQ(notFound->Message(), "job not found");
  EXPECT_EQ(tracker->UnregisterJob("none", "j1").err->Message(), "job not found");
}

TEST(Worker, RefusesWhileBusyOrStopped) {
  auto tracker = NewDiskUsageTracker();
  auto w = NewWorker(base::Background(), tracker);
  Gate gate;
  std::atomic<bool> started = false;
  ResultChan first;
  std::thread t([&] {
    EXPECT_EQ(w->Run(Meta("busy"), first,
                     [&](const base::Context&, const SetIfaceIDCallback&) {
                       // Run stores the job id before it calls the job, so once this flag is seen
                       // JobID() must be "busy".
                       started = true;
                       gate.Wait();
                       return errors::ErrorPtr();
                     }),
              nullptr);
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  EXPECT_EQ(w->JobID(), "busy");
  ResultChan second;
  bool ran = false;
  auto err = w->Run(Meta("other"), second, [&](const base::Context&, const SetIfaceIDCallback&) {
    ran = true;
    return errors::ErrorPtr();
  });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeWorkerBusy);
  EXPECT_EQ(err->Message(), "Worker is already running a job");
  // A refused Run leaves the channel unset, which is why the same channel can serve the next
  // attempt.
  EXPECT_FALSE(second.Ready());
  gate.Open();
  t.join();
  EXPECT_TRUE(first.Wait().has_value());
  EXPECT_EQ(w->JobID(), "");

  w->Stop();
  err = w->Run(Meta("late"), second, [&](const base::Context&, const SetIfaceIDCallback&) {
    ran = true;
    return errors::ErrorPtr();
  });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeWorkerStopped);
  EXPECT_EQ(err->Message(), "worker is stopped");
  // Covers both refusals, since the busy and the stopped attempt share this flag.
  EXPECT_FALSE(ran);
}

TEST(Worker, CancelOverridesResultAndInterfaceIsTracked) {
  auto w = NewWorker(base::Background(), NewDiskUsageTracker());
  w->Cancel(errors::ErrIfaceDisabled);  // idle: nothing happens
  std::atomic<bool> reported = false;
  ResultChan ch;
  Output<std::string> done;
  std::thread t([&] {
    EXPECT_EQ(
        w->Run(Meta("j"), ch, done.Of([&](const base::Context& ctx, const SetIfaceIDCallback& setIface) {
          setIface("aa:bb:cc:dd:ee:ff");
          reported = true;
          // Blocks until the cancel arrives. The job then reports success, so an error in the
          // Result can only be the override.
          ctx.Wait();
          return errors::Result<std::string>(std::string("done"));  // success after the cancel
        })),
        nullptr);
  });
  ASSERT_TRUE(WaitFor([&] { return reported.load(); }));
  EXPECT_EQ(w->IfaceID(), "aa:bb:cc:dd:ee:ff");
  w->Cancel(errors::ErrIfaceDisabled);
  w->Cancel(nullptr);  // keeps the stored override
  t.join();
  auto r = ch.Wait();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->Error, errors::ErrIfaceDisabled);
  EXPECT_EQ((*r)->Error->Code(), errors::kCodeIfaceDisabled);
  // The override replaces the error only; the value the job produced is still delivered.
  EXPECT_EQ(done.Take(), "done");
  EXPECT_EQ(w->IfaceID(), "");

  // The earlier idle cancel left nothing behind.
  ResultChan next;
  Output<bool> ended;
  EXPECT_EQ(w->Run(Meta("k"), next, ended.Of([](const base::Context& ctx, const SetIfaceIDCallback&) {
    // Reads whether the new job's context has already ended; false shows that the cancel of "j"
    // did not carry over.
    return errors::Result<bool>(ctx.Done());
  })),
            nullptr);
  auto r2 = next.Wait();
  EXPECT_EQ(ended.Take(), false);
  EXPECT_EQ((*r2)->Error, nullptr);
}

TEST(Worker, LateInterfaceReportDoesNotReachTheNextJob) {
  auto w = NewWorker(base::Background(), NewDiskUsageTracker());
  SetIfaceIDCallback kept;
  ResultChan a;
  EXPECT_EQ(w->Run(Meta("a"), a,
                   [&](const base::Context&, const SetIfaceIDCallback& cb) {
                     kept = cb;
                     return errors::ErrorPtr();
                   }),
            nullptr);
  std::atomic<bool> running = false;
  Gate gate;
  ResultChan b;
  std::thread t([&] {
    EXPECT_EQ(w->Run(Meta("b"), b,
                     [&](const base::Context&, const SetIfaceIDCallback&) {
                       running = true;
                       gate.Wait();
                       return errors::ErrorPtr();
                     }),
              nullptr);
  });
  ASSERT_TRUE(WaitFor([&] { return running.load(); }));
  // The callback is bound to job "a" while "b" runs, so the ids differ and the report is dropped.
  kept("11:22:33:44:55:66");
  EXPECT_EQ(w->IfaceID(), "");
  gate.Open();
  t.join();
  // Drops the last owner, so the callback's weak pointer can no longer be locked.
  w.reset();
  kept("11:22:33:44:55:66");  // the worker is gone: harmless
}

}  // namespace
}  // namespace vusk::work
