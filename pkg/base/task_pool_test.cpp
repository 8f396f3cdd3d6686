#include "pkg/base/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace vusk::base
