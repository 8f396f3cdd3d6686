#include "pkg/base/timer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "test/wait.h"

namespace vusk::base {
namespace {

std::mutex exitMu;
std::condition_variable exitCv;
bool exiting = false;

void MarkExit() {
  std::lock_guard lk(exitMu);
  exiting = true;
  exitCv.notify_all();
}

// The thread sleeps until the earliest timer; one added ahead of it, or beside it, must still
// wake it, while one added behind need not.
TEST(Timer, ATimerAddedAheadOfTheWaitingOnesFiresInTime) {
  std::atomic<int> fired{0};
  Timer far = AfterFunc(std::chrono::hours(1), [&] { fired += 100; });
  Timer farther = AfterFunc(std::chrono::hours(2), [&] { fired += 100; });
  Timer soon = AfterFunc(std::chrono::milliseconds(1), [&] { fired += 1; });
  Timer alsoSoon = AfterFunc(std::chrono::milliseconds(2), [&] { fired += 1; });
  ASSERT_TRUE(test::WaitFor([&] { return fired.load() == 2; }, std::chrono::seconds(60)));
  EXPECT_TRUE(far.Stop());
  EXPECT_TRUE(farther.Stop());
  EXPECT_FALSE(soon.Stop());
  EXPECT_EQ(fired.load(), 2);
}

// The timer thread has an owner: the exit ends it after the callback under way, and joins it.
TEST(TimerDeathTest, ExitJoinsTheThreadAfterTheCallbackUnderWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> running{false};
        Timer t = AfterFunc(Duration(0), [&] {
          running = true;
          std::unique_lock lk(exitMu);
          exitCv.wait(lk, [] { return exiting; });
          const char text[] = "callback ended\n";
          (void)!::write(2, text, sizeof text - 1);
        });
        while (!running) std::this_thread::yield();
        std::atexit(MarkExit);  // runs before the timer thread's owner, which was made earlier
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): the exit with a live timer thread is the test
      },
      ::testing::ExitedWithCode(0), "callback ended");
}

// A forked child has no timer thread: its exit must not wait for one.
TEST(Timer, ForkedChildExitsWithoutTheParentsThread) {
  // Let the timer thread settle first: a thread inside malloc at the fork leaves the child's
  // allocator locked, and a sanitizer's exit-time leak check would then wait for ever.
  std::atomic<bool> ran{false};
  Timer first = AfterFunc(Duration(0), [&] { ran = true; });
  ASSERT_TRUE(test::WaitFor([&] { return ran.load(); }, std::chrono::seconds(60)));
  first.Stop();  // returns once the callback is released and the thread is back in its loop
  Timer started = AfterFunc(std::chrono::hours(1), [] {});
  const pid_t child = ::fork();
  if (child == 0)
    std::exit(7);  // NOLINT(concurrency-mt-unsafe): the child has one thread, and runs exit's handlers
  ASSERT_GT(child, 0);
  int status = 0;
  const bool ended =
      test::WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "the child's exit waited for a thread it does not have";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  EXPECT_TRUE(started.Stop());
}

}  // namespace
}  // namespace vusk::base
