#include "pkg/base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "pkg/test/wait.h"

namespace vusk::base {
namespace {

// A gate the tasks wait on until the test opens it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(TaskGroup, StopWaitsForRunningTasksAndRefusesLaterOnes) {
  TaskGroup group;
  Gate gate;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.Go([&, opened = gate.opened] {
      opened.wait();
      ++finished;
    }));
  }
  ASSERT_TRUE(test::WaitFor([&] { return group.Running() == 3; }));
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    group.Stop();
    stopped = true;
  });
  ASSERT_TRUE(test::WaitFor([&] { return group.Closed(); }));
  EXPECT_FALSE(stopped);
  gate.open.set_value();
  stopper.join();
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(group.Running(), 0u);

  // A refused task never runs, and what it holds is let go at once.
  auto held = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_FALSE(group.Go([held, &ran] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(TaskGroup, BoundedGroupQueuesBeyondItsLimitAndCloseDropsTheQueue) {
  TaskGroup group(2);
  Gate gate;
  std::atomic<int> now = 0, most = 0, ran = 0;
  auto task = [&, opened = gate.opened] {
    int n = ++now;
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
    opened.wait();
    --now;
    ++ran;
  };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(group.Go(task));
  ASSERT_TRUE(test::WaitFor([&] { return now == 2; }));
  EXPECT_EQ(group.Running(), 2u);
  EXPECT_EQ(group.Queued(), 3u);
  gate.open.set_value();
  group.Wait();
  EXPECT_EQ(ran, 5);
  EXPECT_EQ(most, 2);

  // Queued tasks are dropped by Close: they never run and release their captures.
  Gate second;
  ASSERT_TRUE(group.Go([opened = second.opened] { opened.wait(); }));
  ASSERT_TRUE(group.Go([opened = second.opened] { opened.wait(); }));
  auto held = std::make_shared<int>(0);
  bool queuedRan = false;
  ASSERT_TRUE(group.Go([held, &queuedRan] { queuedRan = true; }));
  EXPECT_EQ(group.Queued(), 1u);
  group.Close();
  EXPECT_EQ(group.Queued(), 0u);
  EXPECT_EQ(held.use_count(), 1);
  second.open.set_value();
  group.Stop();
  EXPECT_FALSE(queuedRan);
}

TEST(TaskGroup, TaskMayStartAnotherInAFullGroup) {
  TaskGroup group(1);
  std::atomic<bool> inner = false;
  ASSERT_TRUE(group.Go([&] { ASSERT_TRUE(group.Go([&] { inner = true; })); }));
  group.Wait();
  EXPECT_TRUE(inner);
}

TEST(TaskGroup, EscapingExceptionEndsOnlyItsTask) {
  std::string seen;
  std::mutex mu;
  TaskGroup group(0, [&](std::string_view what) {
    std::lock_guard lk(mu);
    seen += std::string(what) + ";";
  });
  ASSERT_TRUE(group.Go([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(group.Go([] { throw 7; }));
  group.Wait();
  std::atomic<bool> after = false;
  ASSERT_TRUE(group.Go([&] { after = true; }));
  group.Stop();
  EXPECT_TRUE(after);
  EXPECT_TRUE(seen == "boom;unknown exception;" || seen == "unknown exception;boom;") << seen;
}

}  // namespace
}  // namespace vusk::base
