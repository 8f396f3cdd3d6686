#include "pkg/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkg/base/channel.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/ticker.h"

namespace vusk::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndWaiters) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, child_cancel] = WithCancel(parent);
  auto [grandchild, gc_cancel] = WithTimeout(child, 1h);
  std::atomic<int> fired = 0;
  auto reg = grandchild.OnCancel([&] { ++fired; });
  std::thread waiter([&, gc = grandchild] { gc.Wait(); });
  EXPECT_EQ(grandchild.Err(), nullptr);
  cancel();
  waiter.join();
  EXPECT_EQ(child.Err(), Canceled());
  EXPECT_EQ(grandchild.Err(), Canceled());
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
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_EQ(ctx.Err(), DeadlineExceeded());
  auto [past, cancel2] = WithDeadline(Background(), Clock::now() - 1s);
  EXPECT_EQ(past.Err(), DeadlineExceeded());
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
  auto reg = ctx.OnCancel([&] { ++n; });
  EXPECT_EQ(n, 1);
}

TEST(Context, SleepForEndsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  auto start = Clock::now();
  EXPECT_FALSE(SleepFor(ctx, 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  t.join();
}

TEST(Channel, BufferedAndClosedWhileWaiting) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));
  std::atomic<bool> sent{true};
  std::thread blocked_sender([&] { sent = ch.Send(3); });
  std::this_thread::sleep_for(10ms);
  ch.Close();
  blocked_sender.join();
  EXPECT_FALSE(sent);
  // Buffered values drain after the close, then receives end.
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_FALSE(ch.Send(4));
}

TEST(Channel, UnbufferedHandsOverAndWakesReceiversOnClose) {
  Channel<int> ch;
  EXPECT_FALSE(ch.TrySend(1));  // nobody waiting
  std::optional<int> got;
  std::thread receiver([&] { got = ch.Recv(); });
  EXPECT_TRUE(ch.Send(7));
  receiver.join();
  EXPECT_EQ(got, 7);

  std::vector<std::thread> receivers;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 3; ++i)
    receivers.emplace_back([&] {
      if (!ch.Recv()) ++ended;
    });
  std::this_thread::sleep_for(10ms);
  ch.Close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(ended, 3);
}

TEST(Channel, ContextEndsSendAndReceive) {
  Channel<int> ch;
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  EXPECT_FALSE(ch.Send(ctx, 1));
  EXPECT_EQ(ch.Size(), 0u);  // the withdrawn value is gone
  EXPECT_EQ(ch.Recv(ctx), std::nullopt);
}

TEST(OneShot, FirstResultWinsAndCloseGivesNone) {
  OneShot<int> r;
  std::thread t([r]() mutable { r.Set(5); });
  EXPECT_EQ(r.Wait(), 5);
  t.join();
  EXPECT_FALSE(r.Set(6));
  EXPECT_EQ(r.Wait(), 5);
  OneShot<int> closed;
  closed.Close();
  EXPECT_EQ(closed.Wait(), std::nullopt);
  OneShot<int> never;
  auto [ctx, cancel] = WithTimeout(Background(), 10ms);
  EXPECT_EQ(never.Wait(ctx), std::nullopt);
}

TEST(Ticker, DropsMissedTicks) {
  Ticker ticker(5ms);
  std::this_thread::sleep_for(60ms);  // many periods pass unread
  EXPECT_EQ(ticker.C().Size(), 1u);
  EXPECT_TRUE(ticker.Wait(Background()));
  ticker.Stop();
  EXPECT_FALSE(ticker.Wait(Background()));
}

}  // namespace
}  // namespace vusk::base
