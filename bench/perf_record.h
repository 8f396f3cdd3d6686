#pragma once

// perf attached to a running agent for one measured stretch: the benches' profiles and counts.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vusk::bench {

class PerfRecord {
 public:
  // args: the whole command ("perf", "record", ..., "-p", <pid>, "-o", out). Returns once perf has
  // attached; perf gives up when one of the target's short-lived threads ends while it attaches,
  // so it is started again, up to ten times.
  PerfRecord(std::vector<std::string> args, std::string out) : out_(std::move(out)) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (posix_spawnp(&pid_, "perf", nullptr, nullptr, argv.data(), environ) != 0) break;
      // perf says nothing when it has attached: half a second is far beyond what it takes.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == 0) return;
    }
    pid_ = 0;
    std::fprintf(stderr, "perf did not attach (%s)\n", out_.c_str());
  }
  ~PerfRecord() { Stop(); }
  PerfRecord(const PerfRecord&) = delete;
  PerfRecord& operator=(const PerfRecord&) = delete;

  bool Started() const { return pid_ > 0 || stopped_; }
  // Ends the recording; the data is whole once perf has exited.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // perf record ends with 0 or 128 + SIGINT when stopped so.
    ok_ = (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + SIGINT)) ||
          (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    if (!ok_) std::fprintf(stderr, "perf ended with status %d; %s may be unreadable\n", status, out_.c_str());
    pid_ = 0;
    stopped_ = true;
  }
  bool Ok() const { return ok_; }
  const std::string& Out() const { return out_; }

 private:
  std::string out_;
  pid_t pid_ = 0;
  bool stopped_ = false;
  bool ok_ = false;
};

}  // namespace vusk::bench
