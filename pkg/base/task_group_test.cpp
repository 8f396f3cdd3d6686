#include "pkg/base/task_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test/wait.h"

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

// Kernel thread ids: a pthread id is often reused by the next thread, a kernel id is not soon.
bool ThreadAlive(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

TEST(TaskGroup, KeepsAThreadForTheNextTaskUntilStopped) {
  TaskGroup group;
  pid_t first = 0, second = 0;
  ASSERT_TRUE(group.Go([&] { first = ::gettid(); }));
  // Wait does not wait for the idle thread.
  group.Wait();
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_TRUE(ThreadAlive(first));
  ASSERT_TRUE(group.Go([&] { second = ::gettid(); }));
  group.Wait();
  EXPECT_EQ(first, second);

  // Stop wakes the idle thread instead of waiting out its linger, and joins it.
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    group.Stop();
    stopped = true;
  });
  EXPECT_TRUE(test::WaitFor([&] { return stopped.load(); }, std::chrono::seconds(30)));
  stopper.join();
  EXPECT_FALSE(ThreadAlive(first));
}

TEST(TaskGroup, TaskHandedToAnIdleThreadRunsThoughCloseFollowsAtOnce) {
  TaskGroup group;
  ASSERT_TRUE(group.Go([] {}));
  group.Wait();
  std::atomic<bool> ran = false;
  ASSERT_TRUE(group.Go([&] { ran = true; }));
  group.Close();
  group.Stop();
  EXPECT_TRUE(ran);
}

TEST(TaskGroup, BoundHoldsWhileIdleThreadsAreReusedFromManyCallers) {
  constexpr size_t kBound = 3;
  TaskGroup group(kBound);
  std::mutex mu;
  std::set<pid_t> threads;
  std::atomic<int> now = 0, most = 0, ran = 0;
  auto task = [&] {
    int n = ++now;
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
    {
      std::lock_guard lk(mu);
      threads.insert(::gettid());
    }
    --now;
    ++ran;
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> callers;
    callers.reserve(4);
    for (int c = 0; c < 4; ++c) {
      callers.emplace_back([&] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(group.Go(task));
      });
    }
    for (auto& c : callers) c.join();
    group.Wait();
  }
  group.Stop();
  EXPECT_EQ(ran, 1200);
  EXPECT_LE(most, static_cast<int>(kBound));
  // Threads that went idle were taken again, not joined and replaced by new ones.
  EXPECT_LE(threads.size(), kBound);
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
