#include "pkg/retry/retry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "pkg/base/checked_mutex.h"

namespace vusk::retry {

namespace {

constexpr int kIOAttempts = 10;
constexpr base::Duration kIOFirstWait = std::chrono::seconds(1);
constexpr base::Duration kIOMaxWait = std::chrono::seconds(60);

// min(1 s × 2^(k-1), 60 s) after k failures.
base::Duration IOBackoff(int failures) {
  base::Duration wait = kIOFirstWait;
  for (int i = 1; i < failures && wait < kIOMaxWait; ++i) wait *= 2;
  return std::min(wait, kIOMaxWait);
}

bool EndsWithElementNotFound(const std::string& text) {
  static constexpr std::string_view kSuffix = "element not found";
  if (text.size() < kSuffix.size()) return false;
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = text[text.size() - kSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

base::FailurePtr MkdirAllOnce(const std::string& path) {
  if (path.find('\0') != std::string::npos) return files::NewPathError("mkdir", path, EINVAL);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return files::NewPathError("mkdir", path, ENOTDIR);
  }
  // Make the parent first: skip trailing slashes, then the last element and its slash.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (auto err = MkdirAllOnce(path.substr(0, j - 1))) return err;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int code = errno;
    // Someone else may have made it meanwhile; a directory there is what was asked for.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return files::NewPathError("mkdir", path, code);
  }
  return nullptr;
}

// Every wait between attempts: one under a checked lock would hold its other users that long.
bool Wait(const Sleeper& sleep, const base::Context& ctx, base::Duration d) {
  base::AssertNoCheckedLockHeld("retry wait");
  return sleep(ctx, d);
}

base::FailurePtr CancelledFailure(const base::Context& ctx) {
  auto err = ctx.Err();
  return err ? err : base::Canceled();
}

}  // namespace

errors::ErrorPtr WithLinearBackoff(const base::Context& ctx,
                                   const std::function<errors::ErrorPtr(const base::Context&)>& work,
                                   base::Duration initialWait, int retries, const Sleeper& sleep) {
  int attempts = std::max(retries, 1);
  for (int failures = 0;;) {
    errors::ErrorPtr err = work(ctx);
    if (!err) return nullptr;
    if (++failures >= attempts) return err;
    if (!Wait(sleep, ctx, initialWait * failures)) return errors::ErrContextCancelled;
  }
}

namespace detail {

bool ShouldRetryIOOperation(const base::FailurePtr& err) {
  auto pathErr = base::As<files::PathError>(err);
  if (!pathErr) return true;
  int code = pathErr->Errno();
  if (code == EIO || code == EINTR || code == EBUSY) return true;
  if (EndsWithElementNotFound(pathErr->Message())) {
    std::string line = "element not found error code: " + pathErr->Unwrap()->Message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  return false;
}

base::FailurePtr RetryIOOperation(const base::Context& ctx, const std::function<base::FailurePtr()>& attempt,
                                  const Sleeper& sleep) {
  for (int failures = 0;;) {
    base::FailurePtr err = attempt();
    if (!err) return nullptr;
    if (!ShouldRetryIOOperation(err)) return err;
    if (++failures >= kIOAttempts) return err;
    if (!Wait(sleep, ctx, IOBackoff(failures))) return CancelledFailure(ctx);
  }
}

}  // namespace detail

base::FailurePtr MkdirAll(const base::Context& ctx, const std::string& path, const Sleeper& sleep) {
  return detail::RetryIOOperation(
      ctx, [&] { return MkdirAllOnce(path); }, sleep);
}

base::Result<files::File> CreateFile(const base::Context& ctx, const std::string& path,
                                     const Sleeper& sleep) {
  files::File file;
  auto err = detail::RetryIOOperation(
      ctx,
      [&] {
        auto [f, e] = files::OpenFile(path, O_RDONLY | O_CREAT, 0666);
        file = std::move(f);
        return e;
      },
      sleep);
  if (err) return {files::File(), err};
  return {std::move(file), nullptr};
}

}  // namespace vusk::retry
