#include "pkg/base/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "test/wait.h"

namespace vusk::base {
namespace {

TEST(TaskPool, RunsAtMostItsBoundAtOnceAndEveryQueuedTaskAfter) {
  TaskPool pool(3);
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> running = 0, most = 0, finished = 0;
  for (int i = 0; i < 10; ++i) {
    pool.Go([&, opened] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      opened.wait();
      --running;
      ++finished;
    });
  }
  ASSERT_TRUE(test::WaitFor([&] { return running == 3; }));
  EXPECT_EQ(finished, 0);
  open.set_value();
  pool.Wait();
  EXPECT_EQ(finished, 10);
  EXPECT_EQ(most, 3);
  EXPECT_EQ(pool.Threads(), 3u);
}

TEST(TaskPool, ReusesItsThreadsForTasksThatComeOneAfterAnother) {
  TaskPool pool(100);
  std::mutex mu;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 200; ++i) {
    std::promise<void> ran;
    pool.Go([&] {
      {
        std::lock_guard lk(mu);
        ids.insert(std::this_thread::get_id());
      }
      ran.set_value();
    });
    ran.get_future().wait();
    pool.Wait();
  }
  // One task at a time never needs a second thread.
  EXPECT_EQ(pool.Threads(), 1u);
  EXPECT_EQ(ids.size(), 1u);
}

TEST(TaskPool, DestructionWaitsForQueuedTasksAndReleasesTheirCaptures) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::atomic<int> finished = 0;
  {
    TaskPool pool(1);
    for (int i = 0; i < 5; ++i) pool.Go([&, held] { ++finished; });
    held.reset();
  }
  EXPECT_EQ(finished, 5);
  EXPECT_TRUE(watch.expired());
}

TEST(TaskPool, ATaskGivenOnceTheLastHasEndedFindsItsThreadFree) {
  TaskPool pool(100);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 200; ++i) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> told = ended->get_future();
    pool.Go([&] { ++ran; }, [ended] { ended->set_value(); });
    // No Wait: the next task follows the end call at once, as a run's next file does.
    told.wait();
  }
  pool.Wait();
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(pool.Threads(), 1u);
}

// n tasks that each hold a thread until all n run; whileHeld is called then, before they end.
void Burst(
    TaskPool& pool, int n, const std::function<void()>& whileHeld = [] {}) {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> running = 0;
  for (int i = 0; i < n; ++i) {
    pool.Go([&, opened] {
      ++running;
      opened.wait();
    });
  }
  // Let go of them even when they did not all start, so that the pool can stop.
  const bool all = test::WaitFor([&] { return running == n; });
  EXPECT_TRUE(all);
  if (all) whileHeld();
  open.set_value();
  pool.Wait();
}

TEST(TaskPool, ThreadsBeyondKeepLeaveOnceIdleAndTheKeptOnesServeLaterTasks) {
  TaskPool pool(8, 2, std::chrono::milliseconds(1));
  Burst(pool, 6, [&] { EXPECT_EQ(pool.Live(), 6u); });
  ASSERT_TRUE(test::WaitFor([&] { return pool.Live() == 2; }));
  // The two kept threads take what comes next; no thread starts for it.
  std::atomic<int> later = 0;
  for (int i = 0; i < 20; ++i) {
    pool.Go([&] { ++later; });
    pool.Wait();
  }
  EXPECT_EQ(later, 20);
  EXPECT_EQ(pool.Threads(), 6u);
  EXPECT_EQ(pool.Live(), 2u);
}

TEST(TaskPool, ABurstsThreadsLeaveWhileTasksKeepComingOneAtATime) {
  TaskPool pool(8, 2, std::chrono::milliseconds(20));
  Burst(pool, 6);
  // One task at a time, each given as the last ends: the thread that ends one takes the next,
  // and the others, idle all along, leave.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.Live() > 2 && std::chrono::steady_clock::now() < end) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> told = ended->get_future();
    pool.Go([] {}, [ended] { ended->set_value(); });
    told.wait();
  }
  EXPECT_EQ(pool.Live(), 2u);
  EXPECT_EQ(pool.Threads(), 6u);
}

TEST(TaskPool, StopWaitsForTheTasksAndJoinsAndALaterGoStartsAThreadAgain) {
  TaskPool pool(4);
  std::atomic<int> finished = 0;
  for (int i = 0; i < 4; ++i) pool.Go([&] { ++finished; });
  pool.Stop();
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(pool.Live(), 0u);
  std::promise<void> ran;
  pool.Go([&] { ran.set_value(); });
  ran.get_future().wait();
  pool.Wait();
  EXPECT_EQ(pool.Live(), 1u);
}

}  // namespace
}  // namespace vusk::base
