#include "pkg/retry/retry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "pkg/base/checked_mutex.h"
#include "test/temp_dir.h"

namespace vusk::retry {
namespace {

using namespace std::chrono_literals;
using Waits = std::vector<base::Duration>;

// Records the waits instead of sleeping.
struct FakeSleeper {
  Waits waits;
  Sleeper Fn() {
    return [this](const base::Context&, base::Duration d) {
      waits.push_back(d);
      return true;
    };
  }
};

TEST(WithLinearBackoff, WaitsLongerAfterEachFailureAndGivesTheLastError) {
  FakeSleeper sleeper;
  std::vector<errors::ErrorPtr> returned;
  auto work = [&](const base::Context&) {
    returned.push_back(errors::New("busy", 0x30014));
    return returned.back();
  };
  auto err = WithLinearBackoff(base::Background(), work, 1s, 5, sleeper.Fn());
  ASSERT_EQ(returned.size(), 5u);
  EXPECT_EQ(err, returned.back());
  EXPECT_EQ(sleeper.waits, (Waits{1s, 2s, 3s, 4s}));
}

TEST(WithLinearBackoff, AttemptCountsAndSuccess) {
  for (int retries : {-1, 0, 1}) {
    FakeSleeper sleeper;
    int calls = 0;
    auto err = WithLinearBackoff(
        base::Background(), [&](const base::Context&) { return ++calls, errors::New("x", 1); }, 1s, retries,
        sleeper.Fn());
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(calls, 1) << retries;
    EXPECT_TRUE(sleeper.waits.empty());
  }
  FakeSleeper sleeper;
  int calls = 0;
  auto err = WithLinearBackoff(
      base::Background(),
      [&](const base::Context&) { return ++calls < 3 ? errors::New("x", 1) : errors::ErrorPtr(); }, 500ms, 5,
      sleeper.Fn());
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sleeper.waits, (Waits{500ms, 1s}));
}

TEST(WithLinearBackoff, CancelDuringTheWaitEndsWithoutAnotherAttempt) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  int calls = 0;
  // The real sleeper returns at once on a finished context.
  auto err = WithLinearBackoff(
      ctx, [&](const base::Context&) { return ++calls, errors::New("x", 1); }, 1h, 5);
  EXPECT_EQ(err, errors::ErrContextCancelled);
  EXPECT_EQ(calls, 1);
}

TEST(RetryIOOperation, TransientFailureIsTriedTenTimesOver243Seconds) {
  FakeSleeper sleeper;
  std::vector<base::FailurePtr> returned;
  auto err = detail::RetryIOOperation(
      base::Background(),
      [&] {
        returned.push_back(files::NewPathError("mkdir", "/x", EBUSY));
        return returned.back();
      },
      sleeper.Fn());
  ASSERT_EQ(returned.size(), 10u);
  EXPECT_EQ(err, returned.back());
  EXPECT_EQ(sleeper.waits, (Waits{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  base::Duration total{};
  for (auto w : sleeper.waits) total += w;
  EXPECT_EQ(total, 243s);
}

TEST(RetryIOOperation, CancelDuringTheWaitGivesThePlainContextFailure) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  int calls = 0;
  auto err = detail::RetryIOOperation(
      ctx, [&] { return ++calls, files::NewPathError("open", "/x", EIO); }, base::SleepFor);
  EXPECT_EQ(err, base::Canceled());
  EXPECT_EQ(calls, 1);
}

#ifdef VUSK_CHECKED_LOCKS
// A wait between attempts under a checked lock would hold every other user of the lock that long.
TEST(RetryDeathTest, AWaitUnderACheckedLockEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::CheckedMutex mu("registry lock");
  FakeSleeper sleeper;
  auto failOnce = [n = 0]() mutable -> base::FailurePtr {
    return n++ == 0 ? files::NewPathError("mkdir", "/x", EIO) : nullptr;
  };
  EXPECT_DEATH(
      {
        std::lock_guard lk(mu);
        (void)detail::RetryIOOperation(base::Background(), failOnce, sleeper.Fn());
      },
      "retry wait started while the registry lock is held");
  EXPECT_DEATH(
      {
        std::lock_guard lk(mu);
        (void)WithLinearBackoff(
            base::Background(), [](const base::Context&) { return errors::New("no", 1); }, 1s, 2,
            sleeper.Fn());
      },
      "retry wait started while the registry lock is held");
  // Without the lock the same calls wait and try again.
  EXPECT_EQ(detail::RetryIOOperation(base::Background(), failOnce, sleeper.Fn()), nullptr);
}
#endif

TEST(ShouldRetryIOOperation, Rules) {
  EXPECT_TRUE(detail::ShouldRetryIOOperation(base::NewFailure("some other failure")));
  for (int code : {EIO, EINTR, EBUSY}) {
    EXPECT_TRUE(detail::ShouldRetryIOOperation(files::NewPathError("mkdir", "/x", code))) << code;
  }
  for (int code : {ENOENT, EACCES, ENOTDIR, EEXIST}) {
    EXPECT_FALSE(detail::ShouldRetryIOOperation(files::NewPathError("mkdir", "/x", code))) << code;
  }
}

TEST(MkdirAll, CreatesParentsAndFailsAtOnceOnAFileInTheWay) {
  test::TempDir dir;
  FakeSleeper sleeper;
  EXPECT_EQ(MkdirAll(base::Background(), dir.Join("a/b/c/"), sleeper.Fn()), nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(MkdirAll(base::Background(), dir.Join("a/b"), sleeper.Fn()), nullptr) << "an existing directory";

  dir.Write("file", "x");
  for (const std::string& path : {dir.Join("file"), dir.Join("file/sub")}) {
    auto err = MkdirAll(base::Background(), path, sleeper.Fn());
    auto pathErr = base::As<files::PathError>(err);
    ASSERT_NE(pathErr, nullptr) << path;
    EXPECT_EQ(pathErr->Errno(), ENOTDIR);
  }
  EXPECT_TRUE(sleeper.waits.empty()) << "no failure here is worth another attempt";
}

TEST(CreateFile, OpensForReadingWithoutTruncating) {
  test::TempDir dir;
  FakeSleeper sleeper;
  auto [made, err] = CreateFile(base::Background(), dir.Join("new"), sleeper.Fn());
  ASSERT_EQ(err, nullptr);
  EXPECT_TRUE(made.IsOpen());
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  std::string path = dir.Write("old", "keep me");
  auto [old, err2] = CreateFile(base::Background(), path, sleeper.Fn());
  ASSERT_EQ(err2, nullptr);
  char buf[16];
  auto [n, readErr] = old.Read(buf);
  EXPECT_EQ(std::string(buf, n), "keep me");
  EXPECT_NE(old.Write(std::string_view("x")).err, nullptr) << "opened for reading only";

  auto [none, err3] = CreateFile(base::Background(), dir.Join("missing/f"), sleeper.Fn());
  EXPECT_FALSE(none.IsOpen());
  ASSERT_NE(base::As<files::PathError>(err3), nullptr);
  EXPECT_EQ(base::As<files::PathError>(err3)->Errno(), ENOENT) << "the parent is not made";
  EXPECT_TRUE(sleeper.waits.empty());
}

}  // namespace
}  // namespace vusk::retry
