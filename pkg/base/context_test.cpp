/*
 * Tests contexts, channels, OneShot and Ticker, mostly by letting one thread block and ending its
 * wait from another. Before acting, many tests wait until the other side is seen to be blocked,
 * through Waiters, Sleepers or the thread's state, so that they don't depend on a guessed delay.
 * The ticker tests move a fake clock by hand. Real-time limits of several seconds are there to
 * turn a hang into a failure.
 */
#include "pkg/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "pkg/base/channel.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/ticker.h"
#include "pkg/base/time_source.h"
#include "test/threads.h"
#include "test/wait.h"

namespace vusk::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndWaiters) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, child_cancel] = WithCancel(parent);
  // The deadline is an hour away, so the failure seen below can only have come down from parent
  // through child.
  auto [grandchild, gc_cancel] = WithTimeout(child, 1h);
  std::atomic<int> fired = 0;
  auto reg = grandchild.OnCancel([&] { ++fired; });
  std::thread waiter([&, gc = grandchild] { gc.Wait(); });
  EXPECT_EQ(grandchild.Err(), nullptr);
  cancel();
  waiter.join();
  EXPECT_EQ(child.Err(), Canceled());
  EXPECT_EQ(grandchild.Err(), Canceled());
  // Safe to check right after the join, because cancel() returned only after running the callbacks
  // down the tree.
  EXPECT_EQ(fired, 1);
  cancel();  // idempotent
  EXPECT_EQ(fired, 1);
}

TEST(Context, ChildCancelLeavesParentRunning) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, child_cancel] = WithCancel(parent);
  child_cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  cancel();
}

TEST(Context, DeadlineExpires) {
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  // Waits far longer than the deadline; true means that the context ended, not that the 5 s
  // passed.
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  auto [past, cancel2] = WithDeadline(Background(), Clock::now() - 1s);
  EXPECT_EQ(past.Err(), DeadlineExceeded());
  EXPECT_TRUE(past.Deadline().has_value()) << "a deadline already passed is still the context's deadline";
  // A child keeps the earlier deadline of its parent.
  auto [p, c3] = WithTimeout(Background(), 10ms);
  auto [ch, c4] = WithTimeout(p, 1h);
  EXPECT_LE(*ch.Deadline(), *p.Deadline());
  EXPECT_TRUE(ch.WaitFor(5s));
  EXPECT_EQ(ch.Err(), DeadlineExceeded());
}

TEST(Context, OnCancelOfDoneContextRunsAtOnceAndReleaseStopsIt) {
  auto [ctx, cancel] = WithCancel(Background());
  int n = 0;
  {
    auto reg = ctx.OnCancel([&] { ++n; });
  }  // released before the cancel
  cancel();
  EXPECT_EQ(n, 0);
  // The context is done, so the callback runs inside this call and reg comes back empty.
  auto reg = ctx.OnCancel([&] { ++n; });
  EXPECT_EQ(n, 1);
}

TEST(Context, SleepForEndsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Background());
  // The cancel comes once the sleeper has parked.
  std::thread t([c = cancel, sleeper = ::gettid()] {
    // sleeper was read on the test's own thread when the lambda was made, so this watches the
    // thread that is about to call SleepFor.
    EXPECT_TRUE(test::WaitFor([&] { return test::Sleeping(sleeper); }, 60s));
    c();
  });
  auto start = Clock::now();
  EXPECT_FALSE(SleepFor(ctx, 10s));
  // Half of the 10 s asked for leaves room for a slow machine and still proves an early end.
  EXPECT_LT(Clock::now() - start, 5s);
  t.join();
}

// Waits until n tasks are blocked on ch; false when that takes implausibly long.
template <class T>
bool WaitForWaiters(const Channel<T>& ch, size_t n) {
  return test::WaitFor([&] { return ch.Waiters() >= n; });
}

TEST(Channel, BufferedAndClosedWhileWaiting) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));
  // Both places are taken, so this send has to block until the close.
  auto sent = std::async(std::launch::async, [&] { return ch.Send(3); });
  ASSERT_TRUE(WaitForWaiters(ch, 1));
  ch.Close();
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready) << "Close must wake a blocked sender";
  EXPECT_FALSE(sent.get());
  EXPECT_EQ(ch.Waiters(), 0u);
  // Buffered values drain after the close, then receives end.
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  // A closed channel refuses a send even though its buffer is empty again.
  EXPECT_FALSE(ch.Send(4));
}

TEST(Channel, UnbufferedHandsOverAndWakesReceiversOnClose) {
  Channel<int> ch;
  EXPECT_FALSE(ch.TrySend(1));  // nobody waiting
  std::optional<int> got;
  std::thread receiver([&] { got = ch.Recv(); });
  // Works whichever side comes first: the send stays blocked until the receiver has taken the 7.
  EXPECT_TRUE(ch.Send(7));
  // The value is taken before got is assigned, so got may be read only after the join.
  receiver.join();
  EXPECT_EQ(got, 7);

  std::vector<std::future<bool>> receivers;
  for (int i = 0; i < 3; ++i) {
    receivers.push_back(std::async(std::launch::async, [&] { return !ch.Recv().has_value(); }));
  }
  ASSERT_TRUE(WaitForWaiters(ch, 3));
  ch.Close();
  for (auto& r : receivers) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready) << "Close must wake every blocked receiver";
    EXPECT_TRUE(r.get());
  }
}

TEST(Channel, ContextEndsSendAndReceive) {
  Channel<int> ch;
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  EXPECT_FALSE(ch.Send(ctx, 1));
  EXPECT_EQ(ch.Size(), 0u);  // the withdrawn value is gone
  // The same context has already ended here, so the receive returns without a value instead of
  // blocking.
  EXPECT_EQ(ch.Recv(ctx), std::nullopt);
}

// Many blocked senders: each take completes the sender of that value and no other; a sender
// whose context ends withdraws its value while the rest still deliver in order.
TEST(Channel, UnbufferedTakeCompletesItsOwnSender) {
  Channel<int> ch;
  auto [ctx, cancel] = WithCancel(Background());
  std::vector<std::future<bool>> senders;
  for (int i = 0; i < 4; ++i) {
    senders.push_back(
        std::async(std::launch::async, [&, i] { return i == 1 ? ch.Send(ctx, i) : ch.Send(i); }));
    // Waiting for each sender to block before starting the next fixes the queue order as 0, 1, 2,
    // 3.
    ASSERT_TRUE(WaitForWaiters(ch, static_cast<size_t>(i) + 1));
  }
  cancel();
  ASSERT_EQ(senders[1].wait_for(10s), std::future_status::ready) << "a cancelled sender must wake";
  EXPECT_FALSE(senders[1].get());
  EXPECT_EQ(ch.Recv(), 0);
  ASSERT_EQ(senders[0].wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(senders[0].get());
  // Taking 0 must not complete this sender, whose value now stands first in the queue.
  EXPECT_EQ(senders[2].wait_for(0s), std::future_status::timeout) << "its value is not taken yet";
  // 1 was withdrawn, so 2 follows 0 directly.
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_TRUE(senders[2].get());
  ch.Close();
  ASSERT_EQ(senders[3].wait_for(10s), std::future_status::ready) << "Close must wake the last sender";
  // Taken by the close's drain or withdrawn: either way no sender is left hanging.
  (void)senders[3].get();
}

TEST(OneShot, FirstResultWinsAndCloseGivesNone) {
  OneShot<int> r;
  // The thread sets the result through a copy, so the Wait below also shows that copies share one
  // result.
  std::thread t([r]() mutable { r.Set(5); });
  EXPECT_EQ(r.Wait(), 5);
  t.join();
  // A later Set is refused and the 5 stays, which a second Wait can still read.
  EXPECT_FALSE(r.Set(6));
  EXPECT_EQ(r.Wait(), 5);
  OneShot<int> closed;
  closed.Close();
  EXPECT_EQ(closed.Wait(), std::nullopt);
  OneShot<int> never;
  auto [ctx, cancel] = WithTimeout(Background(), 10ms);
  EXPECT_EQ(never.Wait(ctx), std::nullopt);
}

// Ticks keep the schedule counted from the start; ticks nobody waited for are dropped.
TEST(Ticker, KeepsItsScheduleAndDropsMissedTicks) {
  auto clock = std::make_shared<FakeTimeSource>();
  Ticker ticker(1s, clock);
  clock->Advance(10500ms);  // ten periods pass unread
  EXPECT_TRUE(ticker.Wait(Background())) << "one tick is kept for a late reader";

  std::atomic<int> ticks = 0;
  std::thread reader([&] {
    while (ticker.Wait(Background())) ++ticks;
  });
  // The reader has to be asleep on the fake clock before it moves, or the steps below would not
  // test a waiting reader.
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  // The clock stands at 10.5 s and the next tick is due at 11 s: this step reaches 10.999 s, and
  // the 1 ms after it completes the period.
  clock->Advance(499ms);
  EXPECT_EQ(ticks, 0) << "the missed ticks are not delivered";
  clock->Advance(1ms);
  ASSERT_TRUE(test::WaitFor([&] { return ticks == 1; }));
  // The reader must be waiting again, so that Stop meets a wait in progress.
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  // Stop ends a wait in progress.
  ticker.Stop();
  reader.join();
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(ticker.Wait(Background()));
}

TEST(Ticker, ResetMovesAWaitInProgressToTheNewSchedule) {
  auto clock = std::make_shared<FakeTimeSource>();
  Ticker ticker(1h, clock);
  std::atomic<bool> ticked = false;
  std::thread reader([&] { ticked = ticker.Wait(Background()); });
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  clock->Advance(30min);
  ASSERT_TRUE(ticker.Reset(1s));
  ASSERT_TRUE(test::WaitFor([&] { return clock->Sleepers() == 1; }));
  // This reaches 30 min 1 s, well short of the old tick at 1 h, so only the new schedule can end
  // the wait.
  clock->Advance(1s);
  EXPECT_TRUE(test::WaitFor([&] { return ticked.load(); })) << "the wait stayed on the old schedule";
  ticker.Stop();
  reader.join();
  ASSERT_TRUE(ticked);
  EXPECT_FALSE(ticker.Reset(1s)) << "a stopped ticker stays stopped";

  Ticker other(1h, clock);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread cut([&, c = ctx] { ticked = other.Wait(c); });
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  cancel();
  cut.join();
  // ticked was still true from the first half, so false must have been stored by the wait that was
  // cut off.
  EXPECT_FALSE(ticked) << "an ended context ends the wait";
}

TEST(Ticker, RefusesPeriodsOfZeroOrLess) {
  auto clock = std::make_shared<FakeTimeSource>();
  for (Duration period : {Duration::zero(), Duration(-1ms)}) {
    Ticker ticker(period, clock);
    EXPECT_FALSE(ticker.Wait(Background()));
    EXPECT_FALSE(ticker.Reset(1ms));  // a refused ticker stays stopped
  }
  Ticker ticker(1h, clock);
  // Unlike a refused period at construction, a refused Reset leaves the ticker running, and the
  // valid Reset after it succeeds.
  EXPECT_FALSE(ticker.Reset(Duration::zero()));
  EXPECT_FALSE(ticker.Reset(-1s));
  EXPECT_TRUE(ticker.Reset(1ms));
  clock->Advance(1ms);
  EXPECT_TRUE(ticker.Wait(Background()));
}

}  // namespace
}  // namespace vusk::base
