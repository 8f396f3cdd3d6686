#include "engine/transfer/file_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace vusk::transfer {
namespace {

// A run's wait, by when its context ends: before the wait, while a task runs, or never. The
// contexts are cancelled once more only while a task still runs, and the wait still lasts
// until every task has ended.
TEST(FileTasks, AnEndedContextStopsTheRunningFilesOnceAndTheWaitOutlastsThem) {
  enum class End { kBefore, kWhileRunning, kNever };
  for (End end : {End::kBefore, End::kWhileRunning, End::kNever}) {
    SCOPED_TRACE(static_cast<int>(end));
    base::TaskPool pool(4);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<int> finished = 0;
    int stops = 0;
    {
      FileTasks files(pool);
      for (int i = 0; i < 3; ++i) {
        files.Go([&, released] {
          released.wait();
          ++finished;
        });
      }
      if (end == End::kBefore) cancel();
      auto waited = std::async(std::launch::async, [&] {
        files.Wait(ctx, [&] {
          ++stops;
          // The run's stop ends its files, as cancelling their contexts does.
          release->set_value();
        });
      });
      if (end == End::kWhileRunning) cancel();
      if (end == End::kNever) release->set_value();
      waited.get();
      EXPECT_EQ(finished, 3);
    }
    EXPECT_EQ(stops, end == End::kNever ? 0 : 1);
    cancel();
  }
}

}  // namespace
}  // namespace vusk::transfer
