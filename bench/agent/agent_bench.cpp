// The whole agent (the built vusksrv, driven over its local API only) against the tools its users
// would pick instead, all on loopback inside one network namespace of its own: nginx serves the
// data, takes the agent's block PUTs on a location answering 201 without storing, and is the
// WebDAV peer; the end-to-end suite's fake backend hands out blueprints that point at nginx.
// Every row runs its tools in turns (the order rotating per repetition) and shows medians.
//
// Run by bench/agent/run.sh (which installs the peers first). VUSK_AGENT_BENCH_DIR holds the test
// data, made once (/var/tmp/vusk-agent-bench when unset); VUSK_AGENT_BENCH_REPS sets the
// repetitions (3 when unset). Never a test: its goals are printed as met / not met, and only a
// missing tool or a set-up that cannot start ends it with an error.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/agent/floor.h"
#include "bench/exit.h"
#include "bench/load_avg.h"
#include "bench/loopback.h"
#include "bench/perf_record.h"
#include "bench/verdict.h"
#include "bench/warm_pages.h"
#include "bench/wrk_output.h"
#include "e2e/fake_backend.h"
#include "e2e/harness.h"

extern char** environ;

namespace {

using namespace vusk;
using namespace std::chrono_literals;
using e2e::json;
namespace fs = std::filesystem;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kBigSize = 4096 * kMiB;
constexpr int64_t kChunk = 100 * kMiB;
constexpr int kSmallFiles = 20000;
constexpr int64_t kSmallSize = 4096;
constexpr int64_t kNestedSize = 1024;
constexpr int kStoredTransfers = 10000;
constexpr int kStreams = 8;
// The agent's upload API workers by default, and the backend calls a small file makes in turn
// (add file, the storage's create, the chunk links, finalize file).
constexpr int kAPISlots = 8;
constexpr int kAPICallsPerFile = 4;
// The small-file download's files being flushed at once (the engine's flush stage,
// VuskDownloader::kFlushStageCap) and the bounds beside it.
constexpr int kAgentFilesInFlight = 128;
constexpr int kDurableInFlight[] = {8, 64, kAgentFilesInFlight, 256};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& why) { bench::Fail("agent bench", why); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- test data, made once ---

// Bytes that differ everywhere (no tool may gain from repeated blocks).
void FillPattern(std::vector<uint64_t>& buf, uint64_t& x) {
  for (auto& w : buf) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    w = x;
  }
}

void WriteFile(const fs::path& path, int64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> buf(static_cast<size_t>(std::min<int64_t>(size, 4 * kMiB) + 7) / 8);
  for (int64_t at = 0; at < size;) {
    FillPattern(buf, seed);
    const int64_t n = std::min<int64_t>(size - at, static_cast<int64_t>(buf.size() * 8));
    out.write(reinterpret_cast<const char*>(buf.data()), n);
    at += n;
  }
  if (!out.flush()) Fail("cannot write " + path.string());
}

std::string SmallName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%05d.bin", i);
  return name;
}

// The data folder: big.bin, its 100 MiB chunks as files of their own (for curl -T), small/ with
// the small files, one/ with one small file (the stored transfers' upload).
void MakeData(const fs::path& data) {
  const fs::path done = data / "made";
  if (fs::exists(done)) return;
  std::printf("making the test data in %s (once)\n", data.c_str());
  std::fflush(stdout);
  fs::remove_all(data / "chunks");
  fs::create_directories(data / "chunks");
  fs::create_directories(data / "one");
  WriteFile(data / "big.bin", kBigSize, 0x9e3779b97f4a7c15ull);
  const int big = ::open((data / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
  for (int64_t at = 0, k = 0; at < kBigSize; at += kChunk, ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "c%03lld", static_cast<long long>(k));
    const int out = ::open((data / "chunks" / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    loff_t in = at;
    for (int64_t left = std::min(kChunk, kBigSize - at); left > 0;) {
      const ssize_t n = ::copy_file_range(big, &in, out, nullptr, static_cast<size_t>(left), 0);
      if (n <= 0) Fail("cannot split big.bin into chunks");
      left -= n;
    }
    ::close(out);
  }
  ::close(big);
  WriteFile(data / "one" / "one.bin", kSmallSize, 7);
  std::ofstream(done) << "ok\n";
}

uint64_t SmallSeed(int i) { return 0x51ed27ull + static_cast<uint64_t>(i) * 0x2545f4914f6cdd1dull; }

// small/: the small files in one folder.
void MakeSmall(const fs::path& data) {
  const fs::path done = data / "small-made";
  if (fs::exists(done)) return;
  fs::remove_all(data / "small");
  fs::create_directories(data / "small");
  for (int i = 0; i < kSmallFiles; ++i) WriteFile(data / "small" / SmallName(i), kSmallSize, SmallSeed(i));
  std::ofstream(done) << "ok\n";
}

// A package's tree of count small files: 100 files a folder, ten folders a parent folder.
std::string NestedPath(int i) {
  char path[48];
  std::snprintf(path, sizeof path, "d%03d/e%d", i / 1000, (i / 100) % 10);
  return path;
}

fs::path MakeNested(const fs::path& data, int count) {
  fs::path root = data / ("nested-" + std::to_string(count));
  const fs::path done = data / ("nested-" + std::to_string(count) + "-made");
  if (fs::exists(done)) return root;
  fs::remove_all(root);
  for (int i = 0; i < count; ++i) {
    if (i % 100 == 0) fs::create_directories(root / NestedPath(i));
    WriteFile(root / NestedPath(i) / SmallName(i), kNestedSize, SmallSeed(i));
  }
  std::ofstream(done) << "ok\n";
  return root;
}

// Reads a file or a folder's files into the page cache: every tool then starts from warm data.
void Warm(const fs::path& path) {
  auto one = [](const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static std::vector<char> buf(4 * kMiB);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  };
  if (!fs::is_directory(path)) return one(path);
  for (const auto& e : fs::recursive_directory_iterator(path)) {
    if (e.is_regular_file()) one(e.path());
  }
}

// No write of an earlier run still pending, the inputs warm.
void Settle(const std::vector<fs::path>& inputs) {
  ::sync();
  for (const auto& p : inputs) Warm(p);
}

int64_t BytesBelow(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return 0;
  if (!fs::is_directory(path, ec)) return static_cast<int64_t>(fs::file_size(path, ec));
  int64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
    if (e.is_regular_file(ec)) n += static_cast<int64_t>(e.file_size(ec));
  }
  return n;
}

// --- processes: CPU and memory ---

std::vector<int64_t> StatFields(pid_t pid) {
  const std::string text = Slurp("/proc/" + std::to_string(pid) + "/stat");
  std::vector<int64_t> out;
  const size_t at = text.rfind(')');
  if (at == std::string::npos) return out;
  std::istringstream in(text.substr(at + 2));
  std::string field;
  out.push_back(0);  // the state letter
  in >> field;
  while (in >> field) out.push_back(std::atoll(field.c_str()));
  return out;  // out[k] is the stat file's field k + 3
}

double ProcessCPU(pid_t pid) {
  const auto f = StatFields(pid);
  if (f.size() < 13) return 0;
  return static_cast<double>(f[11] + f[12]) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The number on a line of /proc/<pid>/status ("Threads:").
long long StatusValue(pid_t pid, const std::string& key) {
  std::istringstream in(Slurp("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

// A line of /proc/<pid>/status in MiB ("VmRSS:", "VmHWM:").
double StatusMiB(pid_t pid, const std::string& key) {
  return static_cast<double>(StatusValue(pid, key)) / 1024.0;
}

void ResetPeakRSS(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The resident memory of every process of a process group, summed (the 8 curl pieces together).
double GroupRSSMiB(pid_t group) {
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  double total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const auto f = StatFields(static_cast<pid_t>(std::atoi(name.c_str())));
    if (f.size() > 21 && f[2] == group) total += static_cast<double>(f[21]) * page;
  }
  return total / static_cast<double>(kMiB);
}

// Runs the benchmark in a child and, however it ends, ends everything it left behind: the
// children run in process groups of their own (out of reach of the terminal's signals), and this
// process, their subreaper, inherits any it leaves orphaned. Answers the child's exit status.
int RunReaped(const std::function<int()>& bench) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t child = ::fork();
  if (child == 0) vusk::bench::Exit(bench());
  static pid_t forwardTo = child;
  auto forward = [](int sig) { ::kill(forwardTo, sig); };
  ::signal(SIGINT, forward);
  ::signal(SIGTERM, forward);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (;;) {
    bool any = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
      const auto f = pid > 0 ? StatFields(pid) : std::vector<int64_t>{};
      if (f.size() > 2 && f[1] == ::getpid()) {
        ::kill(-static_cast<pid_t>(f[2]), SIGKILL);
        ::kill(pid, SIGKILL);
        any = true;
      }
    }
    if (!any) break;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::this_thread::sleep_for(50ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Figures {
  double seconds = 0, cpu = 0, rssMiB = 0;
  double startRSSMiB = 0;  // the agent's resident memory as the run began (what earlier runs left)
  double loadBefore = -1, loadAfter = -1;  // the one-minute load average around the run
  // The agent's store transactions over the run and their seconds in all (from its metrics page).
  double commits = 0, commitSeconds = 0;
  bool ok = false;
  std::string why{};
};

// A peer's shell command in a process group of its own, its output in log: wall time, the CPU of
// it and everything it waited for, and the group's peak resident memory (sampled).
Figures RunPeer(const std::string& command, const std::string& log) {
  const std::string line = "exec >" + log + " 2>&1\n" + command;
  std::vector<std::string> args = {"/bin/sh", "-c", line};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  Figures f;
  f.loadBefore = bench::LoadAverage();
  pid_t pid = -1;
  const auto start = Clock::now();
  const int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) Fail("cannot start /bin/sh");
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      f.rssMiB = std::max(f.rssMiB, GroupRSSMiB(pid));
      std::this_thread::sleep_for(50ms);
    }
  });
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  f.seconds = Since(start);
  f.loadAfter = bench::LoadAverage();

  done = true;
  sampler.join();
  f.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!f.ok) {
    const std::string out = Slurp(log);
    f.why = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
            ": " + out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  }
  return f;
}

// --- the agent over its local API ---

// VUSK_AGENT_BENCH_PERF=<folder>: each measured agent run is recorded by perf record (DWARF call graphs) into
// <folder>/agent-<n>.data; 0 when unset or perf did not start.
std::unique_ptr<bench::PerfRecord> StartPerf(pid_t agent) {
  static int runs = 0;
  const char* dir = std::getenv("VUSK_AGENT_BENCH_PERF");
  if (dir == nullptr || *dir == 0) return nullptr;
  const std::string out = std::string(dir) + "/agent-" + std::to_string(++runs) + ".data";
  const std::string target = std::to_string(agent);
  // VUSK_AGENT_BENCH_PERF_EVENTS=<events>: counted by perf stat instead (for instance uprobes).
  const char* events = std::getenv("VUSK_AGENT_BENCH_PERF_EVENTS");
  std::vector<std::string> args =
      events && *events
          ? std::vector<std::string>{"perf", "stat", "-e", events, "-p", target, "-o", out + ".txt"}
          : std::vector<std::string>{"perf", "record", "-q", "--call-graph", "dwarf,16384", "-F", "200", "-p",
                                     target, "-o",     out};
  // VUSK_AGENT_BENCH_PERF_RECORD=<options>: perf record with these instead (say, -e context-switches).
  if (const char* record = std::getenv("VUSK_AGENT_BENCH_PERF_RECORD"); record && *record && !events) {
    std::stringstream in(record);
    args = {"perf", "record", "-q", "-p", target, "-o", out};
    for (std::string a; in >> a;) args.push_back(a);
  }
  auto perf = std::make_unique<bench::PerfRecord>(std::move(args), out);
  if (!perf->Started()) return nullptr;
  std::printf("  perf recording into %s\n", out.c_str());
  return perf;
}

class AgentDriver {
 public:
  AgentDriver(std::string backendURL, std::string configDir)
      : backend_(std::move(backendURL)), config_(std::move(configDir)) {}

  void Start(const std::string& chunkSize) {
    agent_.reset();
    auto [a, why] = e2e::Agent::Start(
        {.backendURL = backend_, .configDir = config_, .extraArgs = {"-chunk-size=" + chunkSize}});
    if (!a) Fail("the agent did not start: " + why);
    if (!a->WaitReady(why)) Fail(why);
    agent_ = std::move(a);
  }

  e2e::Agent& Api() { return *agent_; }
  pid_t Pid() { return agent_->Process().Pid(); }

  void SignIn() {
    const auto got = agent_->Call("POST", "/api/v1/login",
                                  json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    if (got.status != 200) Fail("sign-in failed: " + got.body);
  }

  // Polls a transfer until it reaches want; false (why set) on an error state or after timeout.
  // With listPolls the state is read from the list of that kind, whose entries carry no items:
  // one transfer's own status lists every item, which for a package of many files would cost
  // the agent more than the transfer itself.
  bool WaitState(const std::string& kind, const std::string& id, const std::string& want, std::string& why,
                 std::chrono::milliseconds poll = 10ms) {
    const auto deadline = Clock::now() + 60min;
    const std::string idKey = kind.substr(0, kind.size() - 1) + "_id";
    for (;;) {
      const auto got = agent_->Call("GET", "/api/v1/" + kind + (listPolls ? "" : "/" + id));
      const json answer = json::parse(got.body, nullptr, false);
      json status = answer;
      if (listPolls && answer.is_object() && answer.contains(kind) && answer[kind].is_array()) {
        for (const auto& t : answer[kind]) {
          if (t.is_object() && t.value(idKey, "") == id) status = t;
        }
      }
      const std::string state = status.is_object() ? status.value("state", "") : "";
      if (state == want) return true;
      if (state == "error" || Clock::now() > deadline) {
        why.assign(kind).append(" ").append(id).append(" ended ");
        why.append(state.empty() ? "without a state" : state).append(": ").append(got.body);
        return false;
      }
      std::this_thread::sleep_for(poll);
    }
  }

  bool listPolls = false;

  // A download by link into dst, to its end; the poll interval grows with the expected length.
  bool Download(const std::string& link, const std::string& dst, std::string& why,
                std::string* idOut = nullptr, std::chrono::milliseconds poll = 10ms) {
    const json got =
        agent_->CallJSON("POST", "/api/v1/downloads", json{{"url", link}, {"dst_folder", dst}}.dump());
    if (!got.contains("download_id")) {
      why = "the download was refused: " + got.dump();
      return false;
    }
    if (idOut) *idOut = got["download_id"];
    return WaitState("downloads", got["download_id"], "complete", why, poll);
  }

  // An upload of paths to the block-list team, finalised once idle as the API's callers do;
  // createSeconds is how long the creating call took.
  bool Upload(const std::string& path, const std::string& name, std::string& why,
              double* createSeconds = nullptr, std::chrono::milliseconds poll = 10ms) {
    const auto start = Clock::now();
    const auto answer =
        agent_->Call("POST", "/api/v1/uploads",
                     json{{"team_id", e2e::kBlobTeam}, {"package_name", name}, {"paths", {path}}}.dump());
    if (createSeconds) *createSeconds = Since(start);
    const json got = json::parse(answer.body, nullptr, false);
    if (!got.is_object() || !got.contains("upload_id")) {
      why = "the upload was refused: " + answer.body;
      return false;
    }
    const std::string id = got["upload_id"];
    if (!WaitState("uploads", id, "idle", why, poll)) return false;
    const auto finalized = agent_->Call("POST", "/api/v1/uploads/" + id + "/finalize", "{}");
    if (finalized.status != 200) {
      why = "finalising the upload failed: " + finalized.body;
      return false;
    }
    return WaitState("uploads", id, "complete", why, poll);
  }

  // Runs one transfer of the agent: wall time, the agent's CPU over it and its peak RSS.
  // The store writer's transactions so far and their seconds in all; zeros without the page.
  std::pair<double, double> Commits() {
    const auto page = agent_->Call("GET", "/api/v1/metrics");
    double count = 0, sum = 0;
    std::istringstream in(page.body);
    for (std::string line; std::getline(in, line);) {
      const auto value = [&] { return std::strtod(line.c_str() + line.rfind(' ') + 1, nullptr); };
      if (line.starts_with("vusk_store_commit_duration_seconds_count ")) count = value();
      if (line.starts_with("vusk_store_commit_duration_seconds_sum ")) sum = value();
    }
    return {count, sum};
  }

  Figures Measure(const std::function<bool(std::string&)>& transfer) {
    Figures f;
    const auto [commits, commitSeconds] = Commits();
    const pid_t pid = Pid();
    ResetPeakRSS(pid);
    f.startRSSMiB = StatusMiB(pid, "VmRSS:");
    const double cpu = ProcessCPU(pid);
    f.loadBefore = bench::LoadAverage();
    const auto perf = StartPerf(pid);
    const auto start = Clock::now();
    f.ok = transfer(f.why);
    f.seconds = Since(start);
    if (perf) perf->Stop();
    f.loadAfter = bench::LoadAverage();
    f.cpu = ProcessCPU(pid) - cpu;
    f.rssMiB = StatusMiB(pid, "VmHWM:");
    const auto [commitsAfter, commitSecondsAfter] = Commits();
    f.commits = commitsAfter - commits;
    f.commitSeconds = commitSecondsAfter - commitSeconds;
    return f;
  }

 private:
  std::string backend_, config_;
  std::unique_ptr<e2e::Agent> agent_;
};

// --- readers of the event stream ---

// n readers of GET /api/v1/events, each on a thread of its own, reading every byte as it comes
// until Stop. Connected counts those whose answer's head has come.
class EventReaders {
 public:
  EventReaders(int n, const std::string& url, const std::string& key) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, url, key] { Read(url, key); });
  }
  ~EventReaders() { Stop(); }

  // Waits until every reader's head has come; false after a minute.
  bool WaitConnected() {
    const auto deadline = Clock::now() + 60s;
    while (connected_.load() < static_cast<int>(threads_.size())) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  int64_t Bytes() const { return bytes_.load(); }
  int Connected() const { return connected_.load(); }

 private:
  void Read(const std::string& url, const std::string& key) {
    CURL* e = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("X-API-Key: " + key).c_str());
    headers = curl_slist_append(headers, "Accept: text/event-stream");
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void* self) -> size_t {
          static_cast<EventReaders*>(self)->bytes_ += static_cast<int64_t>(size * n);
          return size * n;
        });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // Connected once a 200 has come: a reader refused (the agent still counts one gone) tries again.
    curl_easy_setopt(
        e, CURLOPT_HEADERFUNCTION, +[](char* line, size_t size, size_t n, void* self) -> size_t {
          const std::string_view head(line, size * n);
          if (head.starts_with("HTTP/") && head.find(" 200") != std::string_view::npos)
            ++static_cast<EventReaders*>(self)->connected_;
          return size * n;
        });
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(
        e, CURLOPT_XFERINFOFUNCTION, +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<EventReaders*>(self)->stop_.load() ? 1 : 0;
        });
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    while (!stop_) {
      curl_easy_perform(e);
      long code = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
      if (code == 200) break;
      std::this_thread::sleep_for(100ms);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> connected_{0};
  std::atomic<int64_t> bytes_{0};
  std::vector<std::thread> threads_;
};

constexpr int kEventReaders = 64;

// --- wrk ---

struct Load {
  double rps = 0, p99ms = 0;
  double loadBefore = -1, loadAfter = -1;
  bool ok = false;
};

Load RunWrk(const std::string& url, int threads, int connections, double seconds, const std::string& key,
            const fs::path& log) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.0fs", std::max(1.0, seconds));
  const Figures f = RunPeer("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                                duration + " --latency -H 'X-Secret-Key: " + key + "' '" + url + "'",
                            log.string());
  Load l;
  l.loadBefore = f.loadBefore;
  l.loadAfter = f.loadAfter;
  const bench::WrkFigures w = bench::ParseWrk(Slurp(log.string()));
  l.rps = w.rps;
  l.p99ms = w.p99ms;
  l.ok = f.ok && l.rps > 0 && !w.errors;
  if (!l.ok) std::printf("  wrk on %s: %s\n", url.c_str(), Slurp(log.string()).c_str());
  std::printf("  wrk -c%d %s: %.0f req/s, p99 %.2f ms; %s\n", connections, url.c_str(), l.rps, l.p99ms,
              bench::LoadNote(l.loadBefore, l.loadAfter).c_str());
  std::fflush(stdout);
  return l;
}

// --- the report ---

struct Goal {
  std::string text;
  bool met = false;
  bool ran = true;  // false: nothing was measured, so the goal is neither met nor missed
};

std::string Mark(const Goal& g) { return g.text + "  " + bench::Verdict(g.met, g.ran); }

struct Row {
  std::string name;
  std::vector<Figures> runs;
  double Rate(double units) const {  // units per second, median of the runs
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.ok ? units / r.seconds : 0);
    return Median(v);
  }
  double CPUPer(double units) const {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.cpu / units);
    return Median(v);
  }
  double PeakRSS() const {
    double m = 0;
    for (const auto& r : runs) m = std::max(m, r.rssMiB);
    return m;
  }
  bool AllOK() const {
    return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const Figures& f) { return f.ok; });
  }
};

void PrintRun(const std::string& name, const Figures& f, double units, const char* unit) {
  std::printf("  %-38s %s %10.1f %s/s  %6.2f s CPU  %7.1f MiB peak RSS  (%.2f s); %s%s%s\n", name.c_str(),
              f.ok ? "ok    " : "FAILED", f.ok ? units / f.seconds : 0.0, unit, f.cpu, f.rssMiB, f.seconds,
              bench::LoadNote(f.loadBefore, f.loadAfter).c_str(), f.ok ? "" : "\n    ",
              f.ok ? "" : f.why.c_str());
  if (f.commits > 0) {
    std::printf("    store: %.0f transactions, %.1f ms each on average\n", f.commits,
                1000 * f.commitSeconds / f.commits);
  }
  std::fflush(stdout);
}

// Runs every tool once per repetition, the order rotating, each after cleanup and settling.
void Rounds(const std::string& title, std::vector<Row>& rows, std::vector<std::function<Figures()>>& runs,
            int reps, double units, const char* unit) {
  std::printf("\n%s, %d repetitions\n", title.c_str(), reps);
  for (int r = 0; r < reps; ++r) {
    std::printf(" repetition %d\n", r + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      const size_t k = (i + static_cast<size_t>(r)) % rows.size();
      rows[k].runs.push_back(runs[k]());
      PrintRun(rows[k].name, rows[k].runs.back(), units, unit);
    }
  }
}

// One table: the agent's row first, each peer with the ratio of the agent's rate to its own.
void PrintTable(const std::string& title, const std::vector<Row>& rows, const std::vector<double>& minRatio,
                double units, const char* unit, double cpuUnits, const char* cpuLabel) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-38s %12s %8s  %-16s %10s %10s\n", "tool", (std::string(unit) + "/s").c_str(), "ratio",
              "goal", cpuLabel, "peak RSS");
  const double ours = rows[0].Rate(units);
  for (size_t i = 0; i < rows.size(); ++i) {
    const double rate = rows[i].Rate(units);
    std::string goal;
    char ratio[32] = "";
    if (i > 0) {
      const double q = rate > 0 ? ours / rate : 0;
      std::snprintf(ratio, sizeof ratio, "%.2f", q);
    }
    if (i > 0 && minRatio[i - 1] >= 0) {  // a negative bound: a row shown for its figure, no goal
      const double q = rate > 0 ? ours / rate : 0;
      char text[32];
      std::snprintf(text, sizeof text, ">= %.2f", minRatio[i - 1]);
      goal = Mark(
          {text, rows[0].AllOK() && q >= minRatio[i - 1], !rows[0].runs.empty() && !rows[i].runs.empty()});
    }
    std::printf("  %-38s %12.1f %8s  %-16s %10.2f %8.1f MiB%s\n", rows[i].name.c_str(), rate, ratio,
                goal.c_str(), rows[i].CPUPer(cpuUnits), rows[i].PeakRSS(),
                rows[i].AllOK() ? "" : "  (a run failed)");
  }
}

void PrintGoal(const std::string& what, double value, const char* unit, const Goal& g) {
  std::printf("  %-38s %12.2f %-6s %s\n", what.c_str(), value, unit, Mark(g).c_str());
}

std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// --- nginx ---

std::string NginxConfig(const fs::path& run, const fs::path& data, int port) {
  std::ostringstream c;
  c << "daemon off;\nuser root;\nworker_processes 4;\npid " << (run / "nginx.pid").string() << ";\n"
    << "error_log " << (run / "nginx-error.log").string() << ";\n"
    << "include /etc/nginx/modules-enabled/*.conf;\n"
    << "events { worker_connections 4096; }\n"
    << "http {\n"
    << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
    << "  keepalive_timeout 300s;\n  keepalive_requests 1000000;\n"
    << "  client_max_body_size 0;\n  client_body_temp_path " << (data / "dav-tmp").string() << ";\n"
    << "  default_type application/octet-stream;\n"
    << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << data.string()
    << ";\n"
    // The WebDAV peer's location (downloads read the same tree).
    << "    location / {\n      dav_methods PUT DELETE MKCOL COPY MOVE;\n      dav_ext_methods PROPFIND "
       "OPTIONS;\n"
    << "      create_full_put_path on;\n      autoindex on;\n    }\n"
    // The agent's block PUTs and the curl pieces: read, answered, never stored.
    << "    location /sink/ { return 201; }\n"
    // The local API's answers as static files, for the load rows.
    << "    location = /api/v1/health { default_type application/json; alias "
    << (run / "health.json").string() << "; }\n"
    << "    location = /api/v1/transfers { default_type application/json; alias "
    << (run / "transfers.json").string() << "; }\n"
    << "  }\n}\n";
  return c.str();
}

bool Accepts(const std::string& url) {
  return e2e::Send({.method = "HEAD", .url = url, .timeout = 1s}).status > 0;
}

json Seed(const std::string& backend, const json& package) {
  const auto got = e2e::Send(
      {.method = "POST", .url = backend + "/_control/packages", .body = package.dump(), .timeout = 30min});
  json out = json::parse(got.body, nullptr, false);
  if (!out.is_object() || !out.contains("link_id")) Fail("seeding a package failed: " + got.body);
  return out;
}

std::string LinkURL(const std::string& backend, const json& seeded) {
  return backend + "/" + seeded["link_id"].get<std::string>() +
         "?secret=" + seeded["secret"].get<std::string>();
}

json BigPackage(int64_t chunkSize) {
  return {{"team", e2e::kBlobTeam},
          {"name", "big-" + std::to_string(chunkSize / kMiB)},
          {"chunk_size", chunkSize},
          {"files", {{{"name", "big.bin"}, {"path", ""}, {"object", "big.bin"}, {"size", kBigSize}}}}};
}

}  // namespace

// The groups of rows a run takes.
struct Parts {
  bool big = true;        // the big file down and up against the peers
  bool small = true;      // many small files
  bool nested = true;     // packages in nested folders
  bool api = true;        // the local API under wrk, the probe and the stored transfer list
  bool memory = true;     // idle RSS and the peak at other chunk sizes
  bool events = true;     // the cost of 64 event-stream readers: the 20,000-file download, idle RSS
  bool smallUp = true;    // with small: the 20,000 files' upload too, not only their download
  bool smallDown = true;  // with small: their download too, not only their upload

  // "big,api" and the like; unknown names are refused.
  static std::optional<Parts> Parse(const std::string& text) {
    Parts p{false, false, false, false, false, false, false, false};
    std::stringstream in(text);
    for (std::string name; std::getline(in, name, ',');) {
      // "small" names both, "files" the 20,000 alone, "down" their download alone, "up" their upload
      if (name == "small") p.nested = true;
      if (name == "small" || name == "files" || name == "up") p.smallUp = true;
      if (name == "small" || name == "files" || name == "down") p.smallDown = true;
      bool* part = name == "big"      ? &p.big
                   : name == "small"  ? &p.small
                   : name == "files"  ? &p.small
                   : name == "down"   ? &p.small
                   : name == "up"     ? &p.small
                   : name == "nested" ? &p.nested
                   : name == "api"    ? &p.api
                   : name == "memory" ? &p.memory
                   : name == "events" ? &p.events
                                      : nullptr;
      if (part == nullptr) return std::nullopt;
      *part = true;
    }
    return p;
  }
};

// The rows of parts, inside the namespace; quick: fewer small files and stored transfers.
int Bench(const fs::path& data, int reps, int smallReps, bool quick, Parts parts) {
  const bool needBig = parts.big || parts.api || parts.memory;
  // VUSK_AGENT_BENCH_PEERS=0: the small-file rows run the agent alone (for profiling it).
  const char* peersEnv = std::getenv("VUSK_AGENT_BENCH_PEERS");
  const bool smallPeers = !(peersEnv && std::string(peersEnv) == "0");
  const int smallFiles = quick ? 500 : kSmallFiles;
  const int storedTransfers = quick ? 300 : kStoredTransfers;
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  if (needBig) MakeData(data);
  const bool needSmall = parts.small || parts.events;
  if (needSmall) MakeSmall(data);
  const std::vector<int> nestedCounts =
      quick ? std::vector<int>{1000, 10000} : std::vector<int>{10000, 100000};
  std::vector<fs::path> nestedDirs;
  for (int n : nestedCounts) {
    if (parts.nested) nestedDirs.push_back(MakeNested(data, n));
  }
  const fs::path run = data / "run";
  fs::remove_all(run);
  fs::remove_all(data / "dav");
  fs::remove_all(data / "dav-tmp");
  fs::create_directories(run / "out");
  fs::create_directories(data / "dav");
  fs::create_directories(data / "dav-tmp");
  std::printf("warming the test data\n");
  std::fflush(stdout);
  if (needBig) {
    Warm(data / "big.bin");
    Warm(data / "chunks");
  }
  // The small files' folder: all of them, or the quick pass's first ones (linked).
  const fs::path smallDir = quick ? data / "small-quick" : data / "small";
  if (needSmall && quick && !fs::exists(smallDir)) {
    fs::create_directories(smallDir);
    for (int i = 0; i < smallFiles; ++i)
      fs::create_hard_link(data / "small" / SmallName(i), smallDir / SmallName(i));
  }
  if (needSmall) Warm(smallDir);

  const int nginxPort = e2e::FreePort();
  const std::string nginxURL = "http://127.0.0.1:" + std::to_string(nginxPort);
  std::ofstream(run / "nginx.conf") << NginxConfig(run, data, nginxPort);
  std::ofstream(run / "health.json") << "{}";
  std::ofstream(run / "transfers.json") << "{}";
  auto [nginx, nginxWhy] = e2e::Child::Start({.argv = {"/usr/sbin/nginx", "-c", (run / "nginx.conf").string(),
                                                       "-e", (run / "nginx-error.log").string()}});
  if (!nginx) Fail(nginxWhy);
  for (int i = 0; i < 200 && !Accepts(nginxURL + "/"); ++i) std::this_thread::sleep_for(25ms);
  if (!Accepts(nginxURL + "/"))
    Fail("nginx did not start: " + nginx->Output() + Slurp(run / "nginx-error.log"));

  auto [backend, backendWhy] = e2e::Backend::Start({.maxChunkSize = 256 * kMiB, .storageURL = nginxURL});
  if (!backend) Fail(backendWhy);
  const std::string backendURL = backend->URL();

  std::printf("seeding the packages (the backend hashes their MD5 manifests)\n");
  std::fflush(stdout);
  const std::string bigLink = !needBig ? "" : LinkURL(backendURL, Seed(backendURL, BigPackage(kChunk)));
  json small = {{"team", e2e::kBlobTeam}, {"name", "small-down"}, {"files", json::array()}};
  for (int i = 0; i < (needSmall ? smallFiles : 0); ++i) {
    small["files"].push_back({{"name", SmallName(i)},
                              {"path", "small"},
                              {"object", "small/" + SmallName(i)},
                              {"size", kSmallSize}});
  }
  const std::string smallLink = LinkURL(backendURL, Seed(backendURL, small));

  AgentDriver agent(backendURL, (run / "config").string());
  agent.Start("100MB");
  agent.SignIn();
  std::this_thread::sleep_for(3s);
  const double idleRSS = StatusMiB(agent.Pid(), "VmRSS:");
  // What the idle figure is made of: the heap and stacks, the mapped binary and libraries, threads.
  char idleParts[160];
  std::snprintf(idleParts, sizeof idleParts, "anonymous %.1f MiB, file-backed %.1f MiB, %lld threads",
                StatusMiB(agent.Pid(), "RssAnon:"), StatusMiB(agent.Pid(), "RssFile:"),
                StatusValue(agent.Pid(), "Threads:"));
  // The same idle agent with every event-stream reader it takes attached.
  double idleEventsRSS = 0;
  bool idleEventsOK = false;
  if (parts.events) {
    EventReaders readers(kEventReaders, agent.Api().BaseURL() + "/api/v1/events", agent.Api().SecretKey());
    idleEventsOK = readers.WaitConnected();
    std::this_thread::sleep_for(3s);
    idleEventsRSS = StatusMiB(agent.Pid(), "VmRSS:");
    readers.Stop();
    if (!idleEventsOK)
      std::printf("only %d of %d event readers connected\n", readers.Connected(), kEventReaders);
  }

  const fs::path out = run / "out";
  const double bigGiB = static_cast<double>(kBigSize) / (1024.0 * kMiB);
  const double bigMiB = static_cast<double>(kBigSize) / kMiB;
  int seq = 0;
  auto fresh = [&](const std::string& name) {
    fs::path p = out / (name + "-" + std::to_string(++seq));
    fs::create_directories(p);
    return p;
  };
  // Each run leaves nothing behind and starts settled; one that writes a copy of copyBytes
  // starts with that much memory backed where the copy goes (see WarmPages).
  auto clean = [&](const std::vector<fs::path>& inputs, int64_t copyBytes = 0) {
    fs::remove_all(out);
    fs::remove_all(data / "dav");
    fs::create_directories(out);
    fs::create_directories(data / "dav");
    if (copyBytes > 0) bench::WarmPages((out / "warm").string(), copyBytes);
    Settle(inputs);
  };
  auto expectBytes = [](Figures f, const fs::path& where, int64_t bytes) {
    if (f.ok && BytesBelow(where) != bytes) {
      f.ok = false;
      f.why = where.string() + " holds " + std::to_string(BytesBelow(where)) + " bytes, not " +
              std::to_string(bytes);
    }
    return f;
  };

  // A peer's run, its result checked by the bytes it left in where.
  auto peer = [&](const std::string& command, const fs::path& where, int64_t bytes) {
    return expectBytes(RunPeer(command, (run / "peer.log").string()), where, bytes);
  };
  const std::string rclone = "rclone copy --config /dev/null -q ";

  // --- download of the big file ---
  std::vector<Row> down = {{"agent (MD5 verified)", {}},
                           {"rclone copy --multi-thread-streams 8", {}},
                           {"aria2c -x 8 -s 8", {}},
                           {"8 x curl --range, one file", {}}};
  std::vector<std::function<Figures()>> downRuns = {
      [&] {
        clean({data / "big.bin"}, kBigSize);
        const fs::path dst = fresh("agent");
        return expectBytes(agent.Measure([&](std::string& why) { return agent.Download(bigLink, dst, why); }),
                           dst, kBigSize);
      },
      [&] {
        clean({data / "big.bin"}, kBigSize);
        const fs::path dst = fresh("rclone");
        return peer(rclone + "--http-url " + nginxURL +
                        " --multi-thread-streams 8 --multi-thread-cutoff 1M :http:big.bin " + dst.string(),
                    dst, kBigSize);
      },
      [&] {
        clean({data / "big.bin"}, kBigSize);
        const fs::path dst = fresh("aria2c");
        return peer("aria2c -x 8 -s 8 -q --file-allocation=falloc --auto-file-renaming=false -d " +
                        dst.string() + " -o big.bin " + nginxURL + "/big.bin",
                    dst / "big.bin", kBigSize);
      },
      [&] {
        clean({data / "big.bin"}, kBigSize);
        const fs::path file = fresh("curl") / "big.bin";
        std::string script = "truncate -s " + std::to_string(kBigSize) + " " + file.string();
        const int64_t piece = (kBigSize + kStreams - 1) / kStreams;
        for (int64_t at = 0; at < kBigSize; at += piece) {
          const int64_t end = std::min(kBigSize, at + piece) - 1;
          script += "\n(curl -sfS -r " + std::to_string(at) + "-" + std::to_string(end) + " " + nginxURL +
                    "/big.bin | dd of=" + file.string() +
                    " bs=1M iflag=fullblock seek=" + std::to_string(at) +
                    " oflag=seek_bytes conv=notrunc status=none) &";
        }
        return peer(script + "\nwait", file, kBigSize);
      }};
  if (parts.big) Rounds(Format("download of %.2f GiB by link", bigGiB), down, downRuns, reps, bigMiB, "MiB");

  // --- upload of the big file ---
  std::vector<Row> up = {{"agent (block-list kind, 201 sink)", {}},
                         {"8 x curl -T of the chunks, 201 sink", {}},
                         {"rclone copy --transfers 8, WebDAV", {}}};
  std::vector<std::function<Figures()>> upRuns = {
      [&] {
        clean({data / "big.bin"});
        return agent.Measure([&](std::string& why) {
          return agent.Upload((data / "big.bin").string(), "up-" + std::to_string(++seq), why);
        });
      },
      [&] {
        clean({data / "chunks"});
        // Chunk k goes with curl k mod 8, each curl sending its chunks in turn on one connection.
        std::vector<fs::path> chunks;
        for (const auto& c : fs::directory_iterator(data / "chunks")) chunks.push_back(c.path());
        std::sort(chunks.begin(), chunks.end());
        std::vector<std::string> lines(kStreams);
        for (size_t k = 0; k < chunks.size(); ++k) {
          lines[k % kStreams] +=
              " -T " + chunks[k].string() + " " + nginxURL + "/sink/curl/" + chunks[k].filename().string();
        }
        std::string script;
        for (const auto& l : lines) script += "curl -sfS -o /dev/null" + l + " &\n";
        return RunPeer(script + "wait", (run / "peer.log").string());
      },
      [&] {
        clean({data / "big.bin"});
        const std::string dst = "dav/rclone-" + std::to_string(++seq);
        return peer(rclone + "--transfers 8 --webdav-url " + nginxURL + " " + (data / "big.bin").string() +
                        " :webdav:" + dst,
                    data / dst / "big.bin", kBigSize);
      }};
  if (parts.big) Rounds(Format("upload of %.2f GiB", bigGiB), up, upRuns, reps, bigMiB, "MiB");

  // --- many small files ---
  const double files = smallFiles;
  std::vector<double> createSeconds;
  std::vector<Row> smallUp = {{"agent (block-list kind, 201 sink)", {}},
                              {"curl --parallel-max 64 -T, 201 sink", {}},
                              {"backend calls: 8 curls, 4 POSTs a file", {}}};
  // The unpaced peer: one curl sending every file to the agent's sink over kept connections.
  const fs::path curlList = run / "curl-small.txt";
  {
    std::ofstream list(curlList);
    for (int i = 0; i < smallFiles; ++i) {
      list << "upload-file = \"" << (smallDir / SmallName(i)).string() << "\"\nurl = \"" << nginxURL
           << "/sink/curl/" << SmallName(i) << "\"\noutput = /dev/null\n";
    }
  }
  // The bound of the agent's upload API slots (8 workers, four backend calls a file in turn): 8
  // curls, each making 4 calls a file in turn on one kept connection to the same fake backend
  // (its block-list create, a cheap answer), so files/s is what 8 slots allow at this round trip.
  std::vector<fs::path> boundLists;
  for (int k = 0; k < kAPISlots; ++k) {
    boundLists.push_back(run / ("backend-calls-" + std::to_string(k) + ".txt"));
    std::ofstream list(boundLists.back());
    for (int i = k; i < smallFiles; i += kAPISlots) {
      for (int call = 0; call < kAPICallsPerFile; ++call) {
        list << "url = \"" << backendURL << "/az-create/bound-" << i << "-" << call
             << "\"\noutput = /dev/null\n";
      }
    }
  }
  std::vector<std::function<Figures()>> smallUpRuns = {
      [&] {
        clean({smallDir});
        double created = 0;
        Figures f = agent.Measure([&](std::string& why) {
          return agent.Upload((smallDir).string(), "small-" + std::to_string(++seq), why, &created, 50ms);
        });
        createSeconds.push_back(created);
        return f;
      },
      [&] {
        clean({smallDir});
        return RunPeer("curl -sfS --parallel --parallel-max 64 -K " + curlList.string(),
                       (run / "peer.log").string());
      },
      [&] {
        std::string script;
        for (const auto& l : boundLists) script += "curl -sfS -d '{}' -K " + l.string() + " &\n";
        return RunPeer(script + "wait", (run / "peer.log").string());
      }};
  agent.listPolls = true;
  if (!smallPeers) smallUp.resize(1), smallUpRuns.resize(1);
  if (parts.small && parts.smallUp) {
    Rounds(
        "upload of " + std::to_string(smallFiles) + " files of " + std::to_string(kSmallSize / 1024) + " KiB",
        smallUp, smallUpRuns, smallReps, files, "files");
  }

  std::vector<Row> smallDown = {
      {"agent (MD5 verified, " + std::to_string(kAgentFilesInFlight) + " in flush)", {}},
      {"rclone copy --transfers 8, HTTP", {}}};
  // The bounds: the same files made durable one by one (write, fdatasync, rename) with as many in
  // flight as the row says, in the folder the agent writes to.
  for (int inFlight : kDurableInFlight) {
    smallDown.push_back({"durable writes, " + std::to_string(inFlight) + " in flight", {}});
  }
  std::vector<std::function<Figures()>> smallDownRuns = {
      [&] {
        clean({smallDir});
        const fs::path dst = fresh("agent-small");
        return expectBytes(agent.Measure([&](std::string& why) {
          return agent.Download(smallLink, dst, why, nullptr, 50ms);
        }),
                           dst, smallFiles * kSmallSize);
      },
      [&] {
        clean({smallDir});
        const fs::path dst = fresh("rclone-small");
        return peer(rclone + "--transfers 8 --http-url " + nginxURL +
                        " :http:" + smallDir.filename().string() + " " + dst.string(),
                    dst, smallFiles * kSmallSize);
      }};
  for (int inFlight : kDurableInFlight) {
    smallDownRuns.emplace_back([&, inFlight] {
      clean({smallDir});
      const fs::path dst = fresh("durable") / "files";
      return peer(std::string(VUSK_DURABLE_WRITES_PATH) + " " + dst.string() + " " +
                      std::to_string(smallFiles) + " " + std::to_string(kSmallSize) + " " +
                      std::to_string(inFlight),
                  dst, smallFiles * kSmallSize);
    });
  }
  if (!smallPeers) smallDown.resize(1), smallDownRuns.resize(1);
  if (parts.small && parts.smallDown) {
    Rounds("download of the same " + std::to_string(smallFiles) + " files", smallDown, smallDownRuns,
           smallReps, files, "files");
  }

  // --- the floor: one more run each way, the agent's task switches and system calls recorded ---
  std::function<void(double)> floorUp = [](double) {}, floorDown = [](double) {};
  // VUSK_AGENT_BENCH_FLOOR=0: no floor runs (rounds of the rows alone, in turns).
  const char* floorEnv = std::getenv("VUSK_AGENT_BENCH_FLOOR");
  const bool floorWanted = !(floorEnv && std::string(floorEnv) == "0");
  const bool floorTools = floorWanted && bench::floor::Have("perf") && bench::floor::Have("gdb");
  bench::HandOffCost handOff, handOffOneCPU;
  double handOffLoad = 0;
  if (parts.small && floorTools) {
    handOffLoad = bench::LoadAverage();
    handOff = bench::MeasureHandOff(100000);
    handOffOneCPU = bench::MeasureHandOff(100000, true);
  }
  auto floorRun = [&](const std::string& what, const std::function<bool(std::string&)>& transfer) {
    const std::string switchesOut = (run / "floor-switches.data").string();
    const std::string syscallsOut = (run / "floor-syscalls.data").string();
    bench::PerfRecord switches(bench::floor::TracepointRecord(agent.Pid(), "sched:sched_switch", switchesOut),
                               switchesOut);
    bench::PerfRecord syscalls(
        bench::floor::TracepointRecord(agent.Pid(), "raw_syscalls:sys_enter", syscallsOut), syscallsOut);
    const double cpu = ProcessCPU(agent.Pid());
    // The threads are named half way through (a file task's thread may end before the run does)
    // and again at the end.
    std::map<int, std::string> kinds;
    std::thread halfWay([&] {
      std::this_thread::sleep_for(2s);
      bench::floor::AddThreadKinds(agent.Pid(), kinds);
    });
    std::string why;
    const bool ok = transfer(why);
    halfWay.join();
    switches.Stop();
    syscalls.Stop();
    const double used = ProcessCPU(agent.Pid()) - cpu;
    bench::floor::AddThreadKinds(agent.Pid(), kinds);
    std::map<int, int64_t> byCall;
    const auto counts = bench::floor::CountByThread(switches.Out(), syscalls.Out(), byCall);
    fs::remove(switches.Out());
    fs::remove(syscalls.Out());
    if (!ok || !switches.Ok() || !syscalls.Ok() || counts.empty()) {
      const std::string failed = why.empty() ? "perf recorded nothing" : why;
      return std::function<void(double)>(
          [what, failed](double) { std::printf("\n%s: not counted (%s)\n", what.c_str(), failed.c_str()); });
    }
    return std::function<void(double)>([=](double rowCPU) {
      bench::floor::Print(what, files, used, rowCPU, counts, kinds, byCall, handOff);
    });
  };
  if (parts.small && floorTools) {
    std::printf("\nthe floor: one more run each way with perf recording the agent\n");
    std::fflush(stdout);
    if (parts.smallUp) {
      clean({smallDir});
      floorUp = floorRun("The floor up: the upload's task switches and system calls", [&](std::string& why) {
        return agent.Upload(smallDir.string(), "floor-" + std::to_string(++seq), why, nullptr, 50ms);
      });
    }
    if (parts.smallDown) {
      clean({smallDir});
      const fs::path dst = fresh("floor-small");
      floorDown =
          floorRun("The floor down: the download's task switches and system calls",
                   [&](std::string& why) { return agent.Download(smallLink, dst, why, nullptr, 50ms); });
    }
  }
  auto printHandOff = [&] {
    if (!parts.small) return;
    if (!floorTools) {
      if (floorWanted) std::printf("\nThe floor: skipped, perf and gdb are needed\n");
      return;
    }
    std::printf(
        "\nOne hand-off between two threads here (condition variable, %lld round trips, load %.1f): "
        "%.1f us of CPU, a round trip %.1f us; both threads on one CPU: %.1f us, %.1f us\n",
        static_cast<long long>(handOff.roundTrips), handOffLoad, handOff.cpuPerHandOff * 1e6,
        handOff.wallPerRoundTrip * 1e6, handOffOneCPU.cpuPerHandOff * 1e6,
        handOffOneCPU.wallPerRoundTrip * 1e6);
  };

  // --- the event stream's cost: the same download with 64 readers following it ---
  std::vector<Row> eventsDown = {{"agent, 64 event readers", {}}, {"agent alone", {}}};
  int64_t eventBytes = 0;
  auto smallDownload = [&](bool withReaders) {
    clean({smallDir});
    const fs::path dst = fresh("agent-events");
    std::optional<EventReaders> readers;
    if (withReaders) {
      readers.emplace(kEventReaders, agent.Api().BaseURL() + "/api/v1/events", agent.Api().SecretKey());
      if (!readers->WaitConnected()) {
        Figures f;
        f.why = std::to_string(readers->Connected()) + " of 64 event readers connected";
        return f;
      }
    }
    Figures f = expectBytes(
        agent.Measure([&](std::string& why) { return agent.Download(smallLink, dst, why, nullptr, 50ms); }),
        dst, smallFiles * kSmallSize);
    if (readers) {
      readers->Stop();
      eventBytes = readers->Bytes();
    }
    return f;
  };
  std::vector<std::function<Figures()>> eventsDownRuns = {[&] { return smallDownload(true); },
                                                          [&] { return smallDownload(false); }};
  if (parts.events) {
    Rounds("download of the same " + std::to_string(smallFiles) + " files with and without " +
               std::to_string(kEventReaders) + " event readers",
           eventsDown, eventsDownRuns, smallReps, files, "files");
  }

  // --- packages of nested folders: does the cost per file stay flat as the count grows? ---
  struct NestedRow {
    int count;
    std::vector<Figures> up, down;
    std::vector<double> create;
  };
  std::vector<NestedRow> nested;
  std::vector<std::string> nestedLinks;
  for (size_t k = 0; k < nestedDirs.size(); ++k) {
    const int n = nestedCounts[k];
    const fs::path dir = nestedDirs[k];
    json package = {{"team", e2e::kBlobTeam}, {"name", dir.filename().string()}, {"files", json::array()}};
    for (int i = 0; i < n; ++i) {
      const std::string path = dir.filename().string() + "/" + NestedPath(i);
      package["files"].push_back({{"name", SmallName(i)},
                                  {"path", path},
                                  {"object", path + "/" + SmallName(i)},
                                  {"size", kNestedSize}});
    }
    nestedLinks.push_back(LinkURL(backendURL, Seed(backendURL, package)));
    nested.push_back({.count = n, .up = {}, .down = {}, .create = {}});
  }
  // The counts in turns, the order rotating per repetition, so that the per-file cost of one
  // count is set against the other's under the same load.
  if (!nested.empty()) {
    std::printf("\npackages of %d and %d files of %lld KiB in nested folders, up and down, %d repetitions\n",
                nested.front().count, nested.back().count, static_cast<long long>(kNestedSize / 1024),
                smallReps);
  }
  for (int r = 0; r < smallReps; ++r) {
    if (!nested.empty()) std::printf(" repetition %d\n", r + 1);
    for (size_t i = 0; i < nested.size(); ++i) {
      const size_t k = (i + static_cast<size_t>(r)) % nested.size();
      NestedRow& row = nested[k];
      const int n = row.count;
      const fs::path dir = nestedDirs[k];
      clean({dir});
      double created = 0;
      row.up.push_back(agent.Measure([&](std::string& why) {
        return agent.Upload(dir.string(), "nested-" + std::to_string(++seq), why, &created, 100ms);
      }));
      row.create.push_back(created);
      PrintRun("agent upload, " + std::to_string(n) + " files", row.up.back(), n, "files");
      clean({dir});
      const fs::path dst = fresh("agent-nested");
      row.down.push_back(expectBytes(agent.Measure([&](std::string& why) {
        return agent.Download(nestedLinks[k], dst, why, nullptr, 100ms);
      }),
                                     dst, n * kNestedSize));
      PrintRun("agent download, " + std::to_string(n) + " files", row.down.back(), n, "files");
    }
  }

  agent.listPolls = false;

  auto printUp = [&] {
    PrintTable("Small files up, " + std::to_string(smallFiles) + " x 4 KiB", smallUp, {0.5, -1}, files,
               "files", files / 1000, "CPU s/1k");
    const double upRate = smallUp[0].Rate(files), upCPU = smallUp[0].CPUPer(files) * 1000;
    const bool upRan = !smallUp[0].runs.empty();
    PrintGoal("agent files/s to the 201 sink", upRate, "/s",
              {">= 5000", smallUp[0].AllOK() && upRate >= 5000, upRan});
    PrintGoal("agent CPU per file", upCPU, "ms", {"<= 0.7", upCPU <= 0.7, upRan});
    PrintGoal("creating the upload (API call)", Median(createSeconds), "s",
              {"< 2", Median(createSeconds) < 2, !createSeconds.empty()});
    PrintGoal("agent peak RSS", smallUp[0].PeakRSS(), "MiB", {"<= 100", smallUp[0].PeakRSS() <= 100, upRan});
  };
  auto printFiles = [&] {
    printHandOff();
    if (parts.smallUp) printUp(), floorUp(smallUp[0].CPUPer(files) * 1000);
    if (!parts.smallDown) return;
    // rclone's rate, and 0.9 of the durable-writes bound at the agent's own files in flight; the
    // other bounds are shown beside it.
    std::vector<double> downGoals = {1.0};
    for (int inFlight : kDurableInFlight) downGoals.push_back(inFlight == kAgentFilesInFlight ? 0.9 : -1);
    downGoals.resize(smallDown.size() - 1);
    PrintTable("Small files down, the same " + std::to_string(smallFiles) +
                   " files (every file flushed before it is complete)",
               smallDown, downGoals, files, "files", files / 1000, "CPU s/1k");
    const double downRate = smallDown[0].Rate(files), downCPU = smallDown[0].CPUPer(files) * 1000;
    const bool downRan = !smallDown[0].runs.empty();
    PrintGoal("agent files/s", downRate, "/s",
              {">= 3000", smallDown[0].AllOK() && downRate >= 3000, downRan});
    PrintGoal("agent CPU per file", downCPU, "ms", {"<= 0.7", downCPU <= 0.7, downRan});
    PrintGoal("agent peak RSS", smallDown[0].PeakRSS(), "MiB",
              {"<= 100", smallDown[0].PeakRSS() <= 100, downRan});
    floorDown(downCPU);
  };
  auto printSmall = [&] {
    if (parts.small) printFiles();
    if (!parts.nested) return;
    std::printf("\nPackages in nested folders through the local API (%lld KiB files)\n",
                static_cast<long long>(kNestedSize / 1024));
    auto cpuPer = [](const std::vector<Figures>& runs, int n) {
      std::vector<double> v;
      v.reserve(runs.size());
      for (const auto& f : runs) v.push_back(f.cpu / n * 1000);
      return Median(v);
    };
    auto peak = [](const std::vector<Figures>& runs) {
      double m = 0;
      for (const auto& f : runs) m = std::max(m, f.rssMiB);
      return m;
    };
    auto allOK = [](const std::vector<Figures>& runs) {
      return std::all_of(runs.begin(), runs.end(), [](const Figures& f) { return f.ok; });
    };
    for (const auto& row : nested) {
      const std::string n = std::to_string(row.count);
      for (auto [what, runs] : {std::pair{"up", &row.up}, std::pair{"down", &row.down}}) {
        std::vector<double> rates;
        double from = 0, loadLow = -1, loadHigh = -1;
        for (const auto& f : *runs) {
          rates.push_back(f.ok ? row.count / f.seconds : 0);
          from = std::max(from, f.startRSSMiB);
          for (double l : {f.loadBefore, f.loadAfter}) {
            loadLow = loadLow < 0 ? l : std::min(loadLow, l);
            loadHigh = std::max(loadHigh, l);
          }
        }
        std::printf(
            "  %-38s %12.1f files/s %8.3f ms CPU/file %8.1f MiB peak RSS (from %.1f), load %.1f-%.1f%s\n",
            (std::string(what) + ", " + n + " files").c_str(), Median(rates), cpuPer(*runs, row.count),
            peak(*runs), from, loadLow, loadHigh, allOK(*runs) ? "" : "  (a run failed)");
      }
    }
    if (nested.size() == 2) {
      const auto& a = nested[0];
      const auto& b = nested[1];
      for (auto [what, ra, rb] : {std::tuple{"up", &a.up, &b.up}, std::tuple{"down", &a.down, &b.down}}) {
        const double q = cpuPer(*ra, a.count) > 0 ? cpuPer(*rb, b.count) / cpuPer(*ra, a.count) : 0;
        PrintGoal(std::string(what) + ": CPU/file at " + std::to_string(b.count) + " / at " +
                      std::to_string(a.count),
                  q, "x", {"<= 1.2", allOK(*ra) && allOK(*rb) && q <= 1.2, !ra->empty() && !rb->empty()});
        PrintGoal(std::string(what) + ": peak RSS at " + std::to_string(b.count), peak(*rb), "MiB",
                  {"<= 150", peak(*rb) <= 150, !rb->empty()});
      }
      PrintGoal("creating the upload of " + std::to_string(b.count), Median(b.create), "s",
                {"<= 5", Median(b.create) <= 5, !b.create.empty()});
    }
  };
  // The event stream's rows, and the idle memory rows that any part measures.
  auto printEvents = [&] {
    if (!parts.events) return;
    PrintTable("Download of " + std::to_string(smallFiles) + " x 4 KiB with 64 event-stream readers",
               eventsDown, {0.95}, files, "files", files / 1000, "CPU s/1k files");
    std::printf("  %-38s %12.1f %-6s\n", "event bytes read, last run (all readers)",
                static_cast<double>(eventBytes) / kMiB, "MiB");
  };
  auto printIdleMemory = [&] {
    std::printf("\nMemory of the agent\n");
    PrintGoal("idle RSS after start (signed in)", idleRSS, "MiB", {"<= 25", idleRSS <= 25});
    std::printf("  %-38s %s\n", "  of which", idleParts);
    if (parts.events) {
      PrintGoal("idle RSS with 64 event readers", idleEventsRSS, "MiB",
                {"<= 30", idleEventsOK && idleEventsRSS <= 30, idleEventsOK});
    }
  };
  if (!needBig) {
    std::printf("\n==== results (median of %d) ====\n", smallReps);
    printSmall();
    printEvents();
    printIdleMemory();
    nginx->Stop(SIGQUIT);
    return 0;
  }

  // --- the local API under load ---
  // The agent's address and key change with each start: the calls below take the current ones.
  auto agentURL = [&] { return agent.Api().BaseURL(); };
  auto key = [&] { return agent.Api().SecretKey(); };
  std::vector<Load> healthAgent, healthNginx;
  Load idleProbe, busyProbe;
  if (parts.api) {
    std::printf("\nlocal API under load (wrk)\n");
    std::ofstream(run / "health.json") << agent.Api().Call("GET", "/api/v1/health").body;
    for (int r = 0; r < reps; ++r) {
      healthAgent.push_back(RunWrk(agentURL() + "/api/v1/health", 4, 64, 5, key(), run / "wrk.log"));
      healthNginx.push_back(RunWrk(nginxURL + "/api/v1/health", 4, 64, 5, key(), run / "wrk.log"));
    }
    // /health's p99 with a light probe, idle and while the big file downloads at full speed.
    clean({data / "big.bin"});
    idleProbe = RunWrk(agentURL() + "/api/v1/health", 1, 4, 3, key(), run / "wrk.log");
    const double downSeconds = down[0].runs.empty() ? 3 : Median([&] {
      std::vector<double> v;
      for (const auto& f : down[0].runs) v.push_back(f.seconds);
      return v;
    }());
    {
      std::string why;
      const fs::path dst = fresh("agent-probe");
      std::thread probe([&] {
        busyProbe = RunWrk(agentURL() + "/api/v1/health", 1, 4, std::max(1.0, downSeconds * 0.8), key(),
                           run / "wrk2.log");
      });
      const bool ok = agent.Download(bigLink, dst, why);
      probe.join();
      if (!ok) std::printf("  the download under the probe failed: %s\n", why.c_str());
      busyProbe.ok = busyProbe.ok && ok;
    }
  }

  // --- peak RSS with other chunk sizes ---
  struct ChunkRow {
    int64_t chunk;
    Figures down, up;
  };
  std::vector<ChunkRow> chunkRows;
  if (parts.memory) {
    std::printf("\npeak RSS with other chunk sizes (one run each)\n");
    chunkRows = {{64 * kMiB, {}, {}}, {256 * kMiB, {}, {}}};
  }
  for (auto& c : chunkRows) {
    const std::string link = LinkURL(backendURL, Seed(backendURL, BigPackage(c.chunk)));
    agent.Start(std::to_string(c.chunk / kMiB) + "MB");
    clean({data / "big.bin"});
    const fs::path dst = fresh("agent-chunks");
    c.down = expectBytes(agent.Measure([&](std::string& why) { return agent.Download(link, dst, why); }), dst,
                         kBigSize);
    PrintRun("download, " + std::to_string(c.chunk / kMiB) + " MiB chunks", c.down, bigMiB, "MiB");
    clean({data / "big.bin"});
    c.up = agent.Measure([&](std::string& why) {
      return agent.Upload((data / "big.bin").string(), "chunks-" + std::to_string(++seq), why);
    });
    PrintRun("upload, " + std::to_string(c.chunk / kMiB) + " MiB chunks", c.up, bigMiB, "MiB");
  }

  // --- the transfer list with many stored transfers ---
  std::vector<Load> listAgent, listNginx;
  const std::string page = "/api/v1/transfers?limit=100";
  if (parts.api) {
    agent.Start("100MB");
    std::printf("\nstoring %d transfers (uploads of one small file)\n", storedTransfers);
    std::fflush(stdout);
    {
      std::atomic<int> next{0}, failed{0};
      std::vector<std::thread> callers;
      callers.reserve(16);
      const auto start = Clock::now();
      for (int t = 0; t < 16; ++t) {
        callers.emplace_back([&] {
          for (int i = next++; i < storedTransfers; i = next++) {
            std::string why;
            if (!agent.Upload((data / "one" / "one.bin").string(), "stored-" + std::to_string(i), why,
                              nullptr, 20ms)) {
              if (failed++ == 0) std::printf("  an upload failed: %s\n", why.c_str());
            }
          }
        });
      }
      for (auto& c : callers) c.join();
      std::printf("  %d stored in %.1f s, %d failed\n", storedTransfers, Since(start), failed.load());
    }
    std::ofstream(run / "transfers.json") << agent.Api().Call("GET", page).body;
    for (int r = 0; r < reps; ++r) {
      listAgent.push_back(RunWrk(agentURL() + page, 4, 64, 5, key(), run / "wrk.log"));
      listNginx.push_back(RunWrk(nginxURL + page, 4, 64, 5, key(), run / "wrk.log"));
    }
  }
  nginx->Stop(SIGQUIT);

  // --- the tables ---
  std::printf("\n==== results (median of %d; ratio = the agent's rate / the peer's) ====\n", reps);
  if (parts.big) {
    PrintTable("Download, 4 GiB by link, MD5 verification on, 100 MiB chunks, 8 workers", down,
               {1.5, 1.0, 0.9}, bigMiB, "MiB", bigGiB, "CPU s/GiB");
    const bool downRan = !down[0].runs.empty();
    PrintGoal("agent CPU per GiB", down[0].CPUPer(bigGiB), "s",
              {"<= 2", down[0].CPUPer(bigGiB) <= 2, downRan});
    // The later floor beside the 1.5 x above: at least rclone's rate, at no more CPU than the
    // 13.5 s a run took when it was set.
    const double rclone = down[1].Rate(bigMiB), cpu = down[0].CPUPer(1);
    const double vsRclone = rclone > 0 ? down[0].Rate(bigMiB) / rclone : 0;
    PrintGoal("agent / rclone (" + Format("%.1f s CPU", cpu) + ")", vsRclone, "x",
              {">= 1.0 at <= 13.5 s", down[0].AllOK() && vsRclone >= 1.0 && cpu <= 13.5,
               downRan && !down[1].runs.empty()});
    PrintGoal("agent peak RSS", down[0].PeakRSS(), "MiB", {"<= 100", down[0].PeakRSS() <= 100, downRan});
  }
  if (parts.api) {
    std::printf("  %-38s %12.2f %-6s %s\n", "/health p99 idle (wrk -t1 -c4)", idleProbe.p99ms, "ms",
                idleProbe.ok ? "(the reference below)" : "(wrk failed)");
    const double busyRatio = idleProbe.p99ms > 0 ? busyProbe.p99ms / idleProbe.p99ms : 0;
    PrintGoal("/health p99 during the download", busyProbe.p99ms, "ms",
              {"<= 10 x idle (" + Format("%.1f x", busyRatio) + ")",
               busyProbe.ok && idleProbe.ok && busyRatio <= 10});
  }

  if (parts.big) {
    PrintTable("Upload, 4 GiB, block-list kind to the 201 sink, 100 MiB chunks, 8 workers", up, {0.9, 1.3},
               bigMiB, "MiB", bigGiB, "CPU s/GiB");
    const bool upRan = !up[0].runs.empty();
    PrintGoal("agent CPU per GiB", up[0].CPUPer(bigGiB), "s", {"<= 2", up[0].CPUPer(bigGiB) <= 2, upRan});
    PrintGoal("agent peak RSS", up[0].PeakRSS(), "MiB", {"<= 100", up[0].PeakRSS() <= 100, upRan});
  }

  if (parts.small || parts.nested) printSmall();
  printEvents();
  printIdleMemory();
  for (const auto& c : chunkRows) {
    const std::string mib = std::to_string(c.chunk / kMiB) + " MiB chunks";
    PrintGoal("peak RSS, download, " + mib, c.down.rssMiB, "MiB",
              {"<= 100", c.down.ok && c.down.rssMiB <= 100});
    PrintGoal("peak RSS, upload, " + mib, c.up.rssMiB, "MiB", {"<= 100", c.up.ok && c.up.rssMiB <= 100});
  }

  if (!parts.api) return 0;
  std::printf("\nLocal API under load, wrk -t4 -c64 -d5s (the agent / nginx with the same body, static)\n");
  std::printf("  %-40s %12s %10s %12s %10s %8s\n", "endpoint", "agent req/s", "p99 ms", "nginx req/s",
              "p99 ms", "ratio");
  auto loadRow = [](const std::string& name, const std::vector<Load>& a, const std::vector<Load>& n) {
    auto med = [](const std::vector<Load>& v, double Load::*m) {
      std::vector<double> x;
      x.reserve(v.size());
      for (const auto& l : v) x.push_back(l.*m);
      return Median(x);
    };
    const double ar = med(a, &Load::rps), nr = med(n, &Load::rps);
    const bool ok = std::all_of(a.begin(), a.end(), [](const Load& l) { return l.ok; });
    std::printf("  %-40s %12.0f %10.2f %12.0f %10.2f %8.2f%s\n", name.c_str(), ar, med(a, &Load::p99ms), nr,
                med(n, &Load::p99ms), nr > 0 ? ar / nr : 0.0, ok ? "" : "  (errors)");
  };
  loadRow("GET /api/v1/health", healthAgent, healthNginx);
  loadRow("GET /api/v1/transfers?limit=100 (10,000)", listAgent, listNginx);
  return 0;
}

int main() {
  for (const char* tool : {"nginx", "rclone", "aria2c", "curl", "wrk", "dd", "truncate"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
      Fail(std::string(tool) + " is missing: run bench/agent/run.sh, which installs the peers");
    }
  }
  if (!fs::exists("/etc/nginx/modules-enabled") ||
      std::system("grep -qs dav_ext /etc/nginx/modules-enabled/*.conf") != 0) {
    Fail("nginx's WebDAV module (libnginx-mod-http-dav-ext) is missing: run bench/agent/run.sh");
  }
  const char* dirEnv = std::getenv("VUSK_AGENT_BENCH_DIR");
  const fs::path data = dirEnv && *dirEnv ? dirEnv : "/var/tmp/vusk-agent-bench";
  auto count = [](const char* name, int otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::max(1, std::atoi(v)) : otherwise;
  };
  const int reps = count("VUSK_AGENT_BENCH_REPS", 3);
  const int smallReps = count("VUSK_AGENT_BENCH_SMALL_REPS", 3);  // a median needs three
  // A quick pass over every row, for trying the driver out.
  const bool quick = std::getenv("VUSK_AGENT_BENCH_QUICK") != nullptr;
  // VUSK_AGENT_BENCH_ONLY=small,memory (any of big, small, files, nested, api, memory, events):
  // those rows alone.
  const char* only = std::getenv("VUSK_AGENT_BENCH_ONLY");
  std::optional<Parts> parts = only && *only ? Parts::Parse(only) : Parts{};
  if (!parts)
    Fail("VUSK_AGENT_BENCH_ONLY takes a list of big, small, files, up, down, nested, api, memory and events");

  // Before any thread: nothing of this run may leave the machine.
  if (std::string why = bench::EnterLoopbackOnly(); !why.empty()) Fail(why);
  return RunReaped([&] { return Bench(data, reps, smallReps, quick, *parts); });
}
