/*
 * Tests how the FIFO task groups events, without a registry. Most tests run RunFIFOEvents on a
 * thread of its own, feed it through a channel and read what a Recorder collected under its lock.
 * A fake clock makes the batch window exact, but the test must first wait until the task has made
 * its deadline before advancing it. Closing the channel and joining the thread ends such a task.
 */
#include "engine/transfer/fifo_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vusk::transfer {
namespace {

using namespace std::chrono_literals;

// Records what the task hands over.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<FIFOEvent>> batches;
  std::vector<FIFODirection> recalculations;

  // Both handlers capture this recorder, so it has to outlive the task that calls them.
  FIFOHandlers Handlers() {
    return {[this](std::vector<FIFOEvent> b) {
              std::lock_guard lk(mu);
              batches.push_back(std::move(b));
              cv.notify_all();
            },
            [this](FIFODirection d) {
              std::lock_guard lk(mu);
              recalculations.push_back(d);
              cv.notify_all();
            }};
  }
  // Waits for at least these numbers, and returns false after five seconds without them.
  bool WaitFor(size_t nBatches, size_t nRecalcs) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s,
                       [&] { return batches.size() >= nBatches && recalculations.size() >= nRecalcs; });
  }
  size_t Batches() {
    std::lock_guard lk(mu);
    return batches.size();
  }
};

FIFOEvent Add(const std::string& id) { return {id, FIFOOperation::kAddRank, kFIFOUpload, 0}; }
FIFOEvent Update(const std::string& id, int32_t rank) {
  return {id, FIFOOperation::kUpdateRank, kFIFOUpload, rank};
}
FIFOEvent Recalc(FIFODirection d) { return {"", FIFOOperation::kRecalculate, d, 0}; }

TEST(FIFOEventsTest, DropConsecutiveDuplicates) {
  FIFOEvent downloadAdd{"a", FIFOOperation::kAddRank, kFIFODownload, 0};
  auto out = DropConsecutiveDuplicates(
      {Update("a", 1), Update("a", 4), Update("b", 0), Update("a", 2), Add("a"), downloadAdd, downloadAdd});
  // Seven events leave five: the first update of "a" and one of the two download adds go. The
  // upload add of "a" stays beside them, because the direction differs.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].Rank, 4) << "a run keeps its last requested rank";
  EXPECT_EQ(out[1].TransferID, "b");
  EXPECT_EQ(out[2].Rank, 2) << "the same update after another transfer's event stays";
  EXPECT_EQ(out[3].Operation, FIFOOperation::kAddRank);
  EXPECT_EQ(out[4].Direction, kFIFODownload);
  EXPECT_TRUE(DropConsecutiveDuplicates({}).empty());
}

// A batch is processed one window after its first event, however many follow; a
// recalculation is applied at once, inside or outside a batch.
TEST(FIFOEventsTest, OneSecondBatchWithFakeClock) {
  base::Channel<FIFOEvent> events(1000);
  base::FakeTimeSource clock;
  Recorder rec;
  std::thread task([&] { RunFIFOEvents(events, 1s, clock, rec.Handlers()); });

  events.Send(Add("a"));
  // Without this wait the clock could advance before the window exists, which would then end 600ms
  // later than the test expects.
  ASSERT_TRUE(clock.WaitForDeadlinesMade(1, 60s));
  clock.Advance(600ms);
  events.Send(Update("a", 3));
  events.Send(Recalc(kFIFODownload));
  // Events are received in order, so seeing the recalculation also proves that the update sent
  // before it has joined the batch.
  ASSERT_TRUE(rec.WaitFor(0, 1));
  EXPECT_EQ(rec.Batches(), 0u) << "the recalculation did not wait for the batch";

  // The clock now stands at 600 + 399 = 999ms, one short of the window.
  clock.Advance(399ms);
  events.Send(Recalc(kFIFOUpload));
  ASSERT_TRUE(rec.WaitFor(0, 2));
  EXPECT_EQ(rec.Batches(), 0u) << "a later event does not re-arm, and 999ms is not yet a second";

  clock.Advance(1ms);
  ASSERT_TRUE(rec.WaitFor(1, 2));
  EXPECT_TRUE(clock.WaitForDeadlinesCancelled(1, 60s)) << "the window is cancelled once its batch is done";
  {
    // The lock is limited to this block, since the handlers and WaitFor take it again below.
    std::lock_guard lk(rec.mu);
    ASSERT_EQ(rec.batches[0].size(), 2u);
    EXPECT_EQ(rec.batches[0][0].Operation, FIFOOperation::kAddRank);
    EXPECT_EQ(rec.batches[0][1].Rank, 3);
    EXPECT_EQ(rec.recalculations, (std::vector<FIFODirection>{kFIFODownload, kFIFOUpload}));
  }

  // The next event starts a new batch with a window of its own.
  events.Send(Add("b"));
  ASSERT_TRUE(clock.WaitForDeadlinesMade(2, 60s));
  clock.Advance(1s);
  ASSERT_TRUE(rec.WaitFor(2, 2));

  // Closing the channel processes what is left and ends the task.
  events.Send(Add("c"));
  ASSERT_TRUE(clock.WaitForDeadlinesMade(3, 60s));
  // The clock is not advanced after "c" was sent, so only the closing can have flushed its batch.
  events.Close();
  task.join();
  std::lock_guard lk(rec.mu);
  ASSERT_EQ(rec.batches.size(), 3u);
  EXPECT_EQ(rec.batches[2][0].TransferID, "c");
}

// Recalculations that pile up while the task is busy are one recalculation per direction; the
// other events among them still make the batch.
TEST(FIFOEventsTest, WaitingRecalculationsAreDoneOncePerDirection) {
  base::Channel<FIFOEvent> events(1000);
  base::FakeTimeSource clock;
  Recorder rec;
  // All six are queued before the task starts, so the first recalculation finds the other five
  // waiting. Uploads are noted first, then downloads; the repeats are dropped and "a" joins the
  // batch.
  for (const auto& e : {Recalc(kFIFOUpload), Recalc(kFIFOUpload), Add("a"), Recalc(kFIFODownload),
                        Recalc(kFIFOUpload), Recalc(kFIFODownload)}) {
    events.Send(e);
  }
  std::thread task([&] { RunFIFOEvents(events, 1s, clock, rec.Handlers()); });
  ASSERT_TRUE(rec.WaitFor(0, 2));
  ASSERT_TRUE(clock.WaitForDeadlinesMade(1, 60s));
  clock.Advance(1s);
  ASSERT_TRUE(rec.WaitFor(1, 2));
  events.Close();
  task.join();
  EXPECT_EQ(rec.recalculations, (std::vector<FIFODirection>{kFIFOUpload, kFIFODownload}));
  ASSERT_EQ(rec.batches.size(), 1u);
  EXPECT_EQ(rec.batches[0][0].TransferID, "a");
}

TEST(FIFOEventsTest, ClosedWhileIdleEndsWithoutABatch) {
  base::Channel<FIFOEvent> events(10);
  Recorder rec;
  events.Close();
  // Runs on the test's own thread, so simply returning shows that the task ends on a closed
  // channel.
  RunFIFOEvents(events, 1s, *base::SystemTimeSource(), rec.Handlers());
  EXPECT_EQ(rec.Batches(), 0u);
}

TEST(FIFOEventsTest, SystemClockFiresTheBatch) {
  base::Channel<FIFOEvent> events(10);
  Recorder rec;
  // Uses real time, with a window short enough to end well within the recorder's wait.
  std::thread task([&] { RunFIFOEvents(events, 10ms, *base::SystemTimeSource(), rec.Handlers()); });
  events.Send(Add("a"));
  EXPECT_TRUE(rec.WaitFor(1, 0));
  events.Close();
  task.join();
}

}  // namespace
}  // namespace vusk::transfer
