#pragma once

// The floor of a small file: what its fixed mechanics (thread hand-offs, system calls) cost here.
// One more run of a transfer with perf recording every task switch and system call of the agent
// (perf records every tracepoint hit, whatever period it is given); gdb names each thread alive
// half way and at the end by the agent's routine it runs, so the counts are shown by thread kind.
// Printed beside the small-file rows, with no goal.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/hand_off.h"
#include "bench/perf_record.h"

extern char** environ;

namespace vusk::bench::floor {

// Calls line with every line command prints (its errors dropped).
template <typename F>
void ForEachLine(const std::string& command, F line) {
  FILE* in = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (in == nullptr) return;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, in) != nullptr) line(std::string_view(buf));
  ::pclose(in);
}

// argv for posix_spawn: pointers into args, then a null.
inline std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs args to their end with the output into out; true when it exited 0.
inline bool RunInto(std::vector<std::string> args, const std::string& out) {
  std::vector<char*> argv = Argv(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool Have(const std::string& tool) { return RunInto({"sh", "-c", "command -v " + tool}, "/dev/null"); }

// perf recording every hit of one tracepoint of target into out.
inline std::vector<std::string> TracepointRecord(pid_t target, const std::string& event,
                                                 const std::string& out) {
  // 8 MiB of buffer a CPU: a 20,000-file run makes millions of events.
  return {"perf", "record", "-q", "-m", "2048", "-e", event, "-c", "1", "-p", std::to_string(target),
          "-o",   out};
}

// The common system calls by their x86-64 numbers; others print as their number.
inline std::string SyscallName(int nr) {
  static const std::map<int, std::string> names = {{0, "read"},
                                                   {1, "write"},
                                                   {3, "close"},
                                                   {7, "poll"},
                                                   {8, "lseek"},
                                                   {9, "mmap"},
                                                   {10, "mprotect"},
                                                   {11, "munmap"},
                                                   {12, "brk"},
                                                   {17, "pread64"},
                                                   {18, "pwrite64"},
                                                   {19, "readv"},
                                                   {20, "writev"},
                                                   {24, "sched_yield"},
                                                   {28, "madvise"},
                                                   {41, "socket"},
                                                   {42, "connect"},
                                                   {44, "sendto"},
                                                   {45, "recvfrom"},
                                                   {46, "sendmsg"},
                                                   {47, "recvmsg"},
                                                   {54, "setsockopt"},
                                                   {55, "getsockopt"},
                                                   {72, "fcntl"},
                                                   {74, "fsync"},
                                                   {75, "fdatasync"},
                                                   {82, "rename"},
                                                   {87, "unlink"},
                                                   {202, "futex"},
                                                   {228, "clock_gettime"},
                                                   {230, "clock_nanosleep"},
                                                   {232, "epoll_wait"},
                                                   {233, "epoll_ctl"},
                                                   {257, "openat"},
                                                   {262, "newfstatat"},
                                                   {271, "ppoll"},
                                                   {281, "epoll_pwait"},
                                                   {288, "accept4"},
                                                   {316, "renameat2"},
                                                   {332, "statx"},
                                                   {318, "getrandom"},
                                                   {435, "clone3"},
                                                   {437, "openat2"},
                                                   {56, "clone"},
                                                   {60, "exit"},
                                                   {16, "ioctl"},
                                                   {5, "fstat"},
                                                   {14, "rt_sigprocmask"},
                                                   {263, "unlinkat"},
                                                   {258, "mkdirat"}};
  const auto it = names.find(nr);
  return it == names.end() ? "#" + std::to_string(nr) : it->second;
}

// Adds to kinds each thread of pid by the agent's routine at the bottom of its stack
// ("vusk::base::TaskPool::loop"), from gdb's backtrace of every thread; a thread without one is
// named by its outermost known frame.
inline void AddThreadKinds(pid_t pid, std::map<int, std::string>& kinds) {
  int tid = 0;
  std::string outermost, agent;
  auto flush = [&] {
    if (tid != 0) kinds[tid] = !agent.empty() ? agent : !outermost.empty() ? outermost : "unknown";
    agent.clear();
    outermost.clear();
  };
  ForEachLine(
      "gdb -p " + std::to_string(pid) + " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt'",
      [&](std::string_view line) {
        if (line.starts_with("Thread ")) {
          flush();
          const auto lwp = line.find("(LWP ");
          tid = lwp == std::string_view::npos ? 0 : std::atoi(line.data() + lwp + 5);
          return;
        }
        if (!line.starts_with("#")) return;
        // "#3  0x... in name (args) from lib" or "#3  name (args) at file"
        const auto in = line.find(" in ");
        line = in != std::string_view::npos ? line.substr(in + 4)
                                            : line.substr(line.find_first_not_of("#0123456789 "));
        std::string name(line.substr(0, line.find(" (")));
        for (size_t anon; (anon = name.find("(anonymous namespace)::")) != std::string::npos;)
          name.erase(anon, 23);
        if (name == "??" || name.starts_with("clone") || name == "start_thread") return;
        // Frames come innermost first: the last one seen is the outermost.
        outermost = name;
        const auto at = name.find("vusk::");
        if (at == std::string::npos) return;
        const std::string routine = name.substr(at);
        if (!name.starts_with("std::")) {
          agent = routine.substr(0, routine.find('('));
        } else if (agent.empty()) {
          // A routine inlined into the std::thread state's frame: its name in the arguments.
          agent = routine.substr(0, routine.find_first_of("(),<>"));
        }
      });
  flush();
}

struct ThreadCounts {
  int64_t sleeps = 0, diskWaits = 0, preempted = 0, syscalls = 0;
};

// The recorded task switches (prev_state S: a sleep, D: a wait for the disk, else preempted) and
// system calls of each thread; byCall counts the calls by number.
inline std::map<int, ThreadCounts> CountByThread(const std::string& switches, const std::string& syscalls,
                                                 std::map<int, int64_t>& byCall) {
  std::map<int, ThreadCounts> counts;
  ForEachLine("perf script -F tid,trace -i " + switches, [&](std::string_view line) {
    const int tid = std::atoi(line.data());
    const auto state = line.find("prev_state=");
    if (tid == 0 || state == std::string_view::npos || state + 11 >= line.size()) return;
    const char s = line[state + 11];
    auto& c = counts[tid];
    (s == 'S' ? c.sleeps : s == 'D' ? c.diskWaits : c.preempted) += 1;
  });
  ForEachLine("perf script -F tid,trace -i " + syscalls, [&](std::string_view line) {
    const int tid = std::atoi(line.data());
    const auto nr = line.find("NR ");
    if (tid == 0 || nr == std::string_view::npos) return;
    counts[tid].syscalls += 1;
    byCall[std::atoi(line.data() + nr + 3)] += 1;
  });
  return counts;
}

// Prints the floor of one transfer of files: switches and system calls a file by thread kind,
// and the sleeps a file times one hand-off's CPU against rowCPU, the CPU a file (ms) of the
// transfer's row (the counted run's own is higher: perf takes its share).
inline void Print(const std::string& what, double files, double cpuSeconds, double rowCPU,
                  const std::map<int, ThreadCounts>& counts, const std::map<int, std::string>& kinds,
                  const std::map<int, int64_t>& byCall, const HandOffCost& handOff) {
  struct Kind {
    int threads = 0;
    ThreadCounts c;
  };
  std::map<std::string, Kind> byKind;
  ThreadCounts all;
  for (const auto& [tid, c] : counts) {
    const auto k = kinds.find(tid);
    auto& kind = byKind[k == kinds.end() ? "(ended before the run's end)" : k->second];
    kind.threads += 1;
    kind.c.sleeps += c.sleeps;
    kind.c.diskWaits += c.diskWaits;
    kind.c.preempted += c.preempted;
    kind.c.syscalls += c.syscalls;
    all.sleeps += c.sleeps;
    all.diskWaits += c.diskWaits;
    all.preempted += c.preempted;
    all.syscalls += c.syscalls;
  }
  auto perFile = [&](int64_t n) { return static_cast<double>(n) / files; };
  const double cpuPerFile = cpuSeconds / files * 1e3;
  const double sleeps = perFile(all.sleeps);
  std::printf("\n%s (one more run, perf attached: %.2f ms CPU a file)\n", what.c_str(), cpuPerFile);
  std::printf("  a file: %.1f sleeps, %.1f disk waits, %.1f preempted, %.1f system calls\n", sleeps,
              perFile(all.diskWaits), perFile(all.preempted), perFile(all.syscalls));
  std::printf("  %.1f sleeps x %.1f us a hand-off = %.3f ms of the row's %.2f ms CPU a file\n", sleeps,
              handOff.cpuPerHandOff * 1e6, sleeps * handOff.cpuPerHandOff * 1e3, rowCPU);
  std::printf("  %-52s %7s %8s %8s %8s %8s\n", "thread kind (its routine)", "threads", "sleeps", "disk",
              "preempt", "syscalls");
  std::vector<std::pair<std::string, Kind>> rows(byKind.begin(), byKind.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.c.sleeps > b.second.c.sleeps; });
  for (const auto& [name, k] : rows) {
    if (perFile(k.c.sleeps + k.c.preempted + k.c.diskWaits) < 0.05 && perFile(k.c.syscalls) < 0.05) continue;
    std::printf("  %-52.52s %7d %8.2f %8.2f %8.2f %8.2f\n", name.c_str(), k.threads, perFile(k.c.sleeps),
                perFile(k.c.diskWaits), perFile(k.c.preempted), perFile(k.c.syscalls));
  }
  std::vector<std::pair<int64_t, int>> calls;
  calls.reserve(byCall.size());
  for (const auto& [nr, n] : byCall) calls.emplace_back(n, nr);
  std::sort(calls.rbegin(), calls.rend());
  std::string top;
  for (size_t i = 0; i < calls.size() && i < 10; ++i) {
    char one[64];
    std::snprintf(one, sizeof one, "%s%s %.1f", i ? ", " : "", SyscallName(calls[i].second).c_str(),
                  perFile(calls[i].first));
    top += one;
  }
  std::printf("  system calls a file: %s\n", top.c_str());
}

}  // namespace vusk::bench::floor
