// The small-file road of the whole agent, run again and again, inside a loopback-only network
// namespace: downloads by link of packages of many small files, some stopped (SIGTERM) or killed
// (SIGKILL) half way and finished by the next start over the same state database, each tree then
// compared file by file (name, size, bytes) with what the package holds; and uploads of as many
// files repeated in one agent, with its resident memory after each. The objects are served and
// the block PUTs taken by a server in this process, so the fake backend and the agent are all
// that run beside it.
//
// VUSK_SMALL_BENCH_RUNS (30) downloads (with VUSK_SMALL_BENCH_RESUMES=1 every fourth resumed by the API
// while it runs), of VUSK_SMALL_BENCH_COUNTS files ("2000,5000,20000", one
// count a run in turn), 4 KiB each; VUSK_SMALL_BENCH_UPLOADS (4) uploads of the largest count.
// Never a test: a tree that differs is printed and counted, and only a set-up that cannot start
// ends the run with an error.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/exit.h"
#include "bench/load_avg.h"
#include "bench/loopback.h"
#include "bench/proc_status.h"
#include "e2e/fake_backend.h"
#include "e2e/harness.h"
#include "e2e/tree.h"
#include "test/http_server.h"
#include "test/temp_dir.h"

namespace {

using namespace vusk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::json;
namespace fs = std::filesystem;

constexpr size_t kFileSize = 4096;

[[noreturn]] void Fail(const std::string& why) { bench::Fail("small files bench", why); }

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::StatusMiB;

void ResetPeakRSS(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%05d.bin", i);
  return name;
}

// A package's files: 1,000 a folder.
std::string Folder(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "d%d", i / 1000);
  return name;
}

std::vector<int> Counts() {
  const char* env = std::getenv("VUSK_SMALL_BENCH_COUNTS");
  std::vector<int> out;
  std::stringstream in(env && *env ? env : "2000,5000,20000");
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::max(1, std::atoi(part.c_str())));
  return out;
}

int Env(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(0, std::atoi(v)) : otherwise;
}

// The regular files below root that are not temporary, by their path below it.
int CountFinished(const fs::path& root) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() != ".tmp") ++n;
  }
  return n;
}

// Whether gdb can call into a process here: on some machines it cannot ("Couldn't write extended
// state status") and leaves the process it touched failing its system calls, so it is tried on a
// process of its own before the agent.
bool GdbCanCall() {
  // The call's value is printed as "$1 = <pid>" only when the call went through.
  return std::system(
             "sleep 30 & p=$!; gdb -p $p -batch -ex 'call (int)getpid()' 2>&1 | grep -q '^\\$1 = '; "
             "ok=$?; kill $p 2>/dev/null; [ $ok -eq 0 ]") == 0;
}

// What of the agent's resident memory is the allocator's free memory rather than live objects:
// the allocator's own figures (printed by the agent on its standard error), then the RSS once
// malloc_trim has given back what it can. Through gdb, attached for the moment.
void Trim(pid_t pid, e2e::Child& agent) {
  const size_t before = agent.Output().size();
  const std::string gdb =
      "gdb -p " + std::to_string(pid) +
      " -batch -ex 'call (void)malloc_stats()' -ex 'call (int)malloc_trim(0)' >/dev/null 2>&1";
  if (std::system(gdb.c_str()) != 0) {
    std::printf("  gdb could not call into the agent\n");
    return;
  }
  const std::string out = agent.Output().substr(before);
  // The totals of every arena: the last "system bytes" and "in use bytes" lines.
  std::istringstream in(out);
  long long system = 0, inUse = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("system bytes") != std::string::npos)
      system = std::atoll(line.c_str() + line.find('=') + 1);
    if (line.find("in use bytes") != std::string::npos) inUse = std::atoll(line.c_str() + line.find('=') + 1);
  }
  std::printf("  malloc: %.1f MiB taken from the system, %.1f MiB in use; RSS after malloc_trim %.1f MiB\n",
              static_cast<double>(system) / (1 << 20), static_cast<double>(inUse) / (1 << 20),
              StatusMiB(pid, "VmRSS:"));
}

class Driver {
 public:
  Driver(std::string backend, std::string config)
      : backend_(std::move(backend)), config_(std::move(config)) {}

  void Start(bool autoresume) {
    agent_.reset();
    std::vector<std::string> args;
    if (autoresume) args.push_back("-autoresume");
    auto [a, why] = e2e::Agent::Start({.backendURL = backend_, .configDir = config_, .extraArgs = args});
    if (!a) Fail("the agent did not start: " + why);
    if (!a->WaitReady(why)) Fail(why);
    agent_ = std::move(a);
    const auto got = agent_->Call("POST", "/api/v1/login",
                                  json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    if (got.status != 200) Fail("sign-in failed: " + got.body);
  }
  void Stop(int sig) {
    agent_->Process().Stop(sig);
    agent_.reset();
  }
  e2e::Agent& Api() { return *agent_; }
  pid_t Pid() { return agent_->Process().Pid(); }

  // The state of a transfer of kind ("downloads", "uploads") from the list, whose entries carry
  // no items.
  std::string State(const std::string& kind, const std::string& id) {
    const std::string idKey = kind.substr(0, kind.size() - 1) + "_id";
    const json answer = json::parse(agent_->Call("GET", "/api/v1/" + kind).body, nullptr, false);
    if (!answer.is_object() || !answer.contains(kind) || !answer[kind].is_array()) return "";
    for (const auto& t : answer[kind]) {
      if (t.is_object() && t.value(idKey, "") == id) return t.value("state", "");
    }
    return "";
  }
  // Waits for want; the state it ended in otherwise (error, or "timed out").
  std::string Await(const std::string& kind, const std::string& id, const std::string& want) {
    const auto deadline = Clock::now() + 30min;
    for (;;) {
      std::string s = State(kind, id);
      if (s == want || s == "error") return s;
      if (Clock::now() > deadline) return "timed out in " + s;
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  std::string backend_, config_;
  std::unique_ptr<e2e::Agent> agent_;
};

// What the tree below root lacks, holds in excess or holds otherwise than files; empty when
// they are the same.
std::string Compare(const fs::path& root, const std::map<std::string, std::string>& files) {
  const e2e::Tree got = e2e::ReadTree(root);
  int missing = 0, wrong = 0, extra = 0;
  std::string first;
  for (const auto& [path, bytes] : files) {
    auto it = got.files.find(path);
    if (it == got.files.end()) {
      if (missing++ == 0 && first.empty()) first = "missing " + path;
    } else if (it->second != bytes) {
      if (wrong++ == 0 && first.empty())
        first = path + " holds " + std::to_string(it->second.size()) + " other bytes";
    }
  }
  for (const auto& [path, bytes] : got.files) {
    if (!files.count(path) && extra++ == 0) first += (first.empty() ? "extra " : ", extra ") + path;
  }
  if (missing + wrong + extra == 0) return "";
  return std::to_string(missing) + " missing, " + std::to_string(wrong) + " differ, " +
         std::to_string(extra) + " extra (" + first + ")";
}

}  // namespace

// An exception (a refused file, an answer of another shape) ends the run with its text, after the
// agent and the folders are cleaned away.
int main() try {
  if (std::string why = bench::EnterLoopbackOnly(); !why.empty()) Fail(why);
  signal(SIGPIPE, SIG_IGN);
  const std::vector<int> counts = Counts();
  const int most = *std::max_element(counts.begin(), counts.end());
  const int runs = Env("VUSK_SMALL_BENCH_RUNS", 30);
  const int uploads = Env("VUSK_SMALL_BENCH_UPLOADS", 4);
  // VUSK_SMALL_BENCH_TRIM=1: after each upload, what the allocator holds free (gdb is needed).
  bool trim = Env("VUSK_SMALL_BENCH_TRIM", 0) > 0;
  if (trim && !GdbCanCall()) {
    std::printf(
        "VUSK_SMALL_BENCH_TRIM: gdb cannot call into a process on this machine; the uploads run without "
        "it\n");
    trim = false;
  }

  // The objects, served with ranges; block PUTs are taken and dropped.
  std::map<std::string, std::string> objects;
  for (int i = 0; i < most; ++i) objects["/objects/" + Name(i)] = e2e::Pattern(kFileSize, i);
  test::Server store;
  store.Route("GET", "/objects/*", [&objects](const test::Request& r) {
    auto it = objects.find(r.path);
    if (it == objects.end()) return test::Response(404, "");
    const std::string range = r.Header("Range");
    long long first = 0, last = static_cast<long long>(it->second.size()) - 1;
    if (range.rfind("bytes=", 0) == 0 && std::sscanf(range.c_str() + 6, "%lld-%lld", &first, &last) >= 1) {
      last = std::min<long long>(last, static_cast<long long>(it->second.size()) - 1);
      return test::Response(
                 206, it->second.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)))
          .Header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                       std::to_string(it->second.size()));
    }
    return test::Response(200, it->second);
  });
  store.Route("PUT", "/sink/*", test::Response(201, ""));
  auto [backend, backendWhy] = e2e::Backend::Start({.maxChunkSize = 1 << 20, .storageURL = store.BaseURL()});
  if (!backend) Fail(backendWhy);

  test::TempDir dir;
  std::map<int, std::string> links;
  std::map<int, std::map<std::string, std::string>> trees;
  for (int n : runs > 0 ? counts : std::vector<int>{}) {
    json package = {
        {"team", e2e::kBlobTeam}, {"name", "small-" + std::to_string(n)}, {"files", json::array()}};
    auto& tree = trees[n];
    for (int i = 0; i < n; ++i) {
      package["files"].push_back({{"name", Name(i)},
                                  {"path", Folder(i)},
                                  {"object", "objects/" + Name(i)},
                                  {"size", static_cast<int64_t>(kFileSize)}});
      tree[Folder(i) + "/" + Name(i)] = objects["/objects/" + Name(i)];
    }
    const json seeded = backend->Seed(package);
    if (!seeded.contains("link_id")) Fail("seeding failed: " + seeded.dump());
    links[n] = backend->URL() + "/" + seeded["link_id"].get<std::string>() +
               "?secret=" + seeded["secret"].get<std::string>();
  }

  Driver agent(backend->URL(), dir.Join("config"));
  agent.Start(true);
  int differed = 0;
  const char* modes[] = {"whole", "stopped half way", "killed half way", "resumed as it runs"};
  const int modeCount = Env("VUSK_SMALL_BENCH_RESUMES", 0) > 0 ? 4 : 3;
  for (int r = 0; r < runs; ++r) {
    const int n = counts[static_cast<size_t>(r) % counts.size()];
    const int mode = r % modeCount;
    const fs::path dst = dir.Join("down-" + std::to_string(r));
    fs::create_directories(dst);
    const double load = bench::LoadAverage();
    const auto start = Clock::now();
    const json made = agent.Api().CallJSON("POST", "/api/v1/downloads",
                                           json{{"url", links[n]}, {"dst_folder", dst.string()}}.dump());
    if (!made.contains("download_id")) Fail("the download was refused: " + made.dump());
    const std::string id = made["download_id"];
    if (mode == 3) {
      // A resume asked while the download runs: a second start of it (after the start window).
      const auto resumed = agent.Api().Call("POST", "/api/v1/downloads/" + id + "/resume");
      if (resumed.status != 200) std::printf("  the resume was refused: %s\n", resumed.body.c_str());
    } else if (mode > 0) {
      // Half the files under their final names, or the end, whichever comes first.
      const auto until = Clock::now() + 10min;
      while (CountFinished(dst) < n / 2 && agent.State("downloads", id) != "complete" && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
      agent.Stop(mode == 1 ? SIGTERM : SIGKILL);
      agent.Start(true);
    }
    const std::string state = agent.Await("downloads", id, "complete");
    // The agent makes the package's folder in the destination.
    const std::string diff = Compare(dst / ("small-" + std::to_string(n)), trees[n]);
    const bool bad = state != "complete" || !diff.empty();
    differed += bad ? 1 : 0;
    std::printf("run %2d: %5d files, %-16s %-9s in %6.1f s%s%s; load %.1f\n", r + 1, n, modes[mode],
                state.c_str(), Since(start), diff.empty() ? "" : ": ", diff.c_str(), load);
    std::fflush(stdout);
    if (!bad) fs::remove_all(dst);
  }
  if (runs > 0) std::printf("%d of %d downloads ended otherwise than complete and whole\n", differed, runs);

  // Repeated uploads in one agent: what is resident after each, once it is complete.
  if (uploads > 0) {
    agent.Stop(SIGTERM);
    agent.Start(false);
    const fs::path src = dir.Join("up");
    e2e::Tree source;
    for (int i = 0; i < most; ++i) source.files[Folder(i) + "/" + Name(i)] = objects["/objects/" + Name(i)];
    e2e::WriteTree(src, source);
    std::printf("\n%d uploads of %d x 4 KiB in one agent (RSS from %.1f MiB at the start)\n", uploads, most,
                StatusMiB(agent.Pid(), "VmRSS:"));
    for (int u = 0; u < uploads; ++u) {
      const pid_t pid = agent.Pid();
      ResetPeakRSS(pid);
      const double load = bench::LoadAverage();
      const auto start = Clock::now();
      const json made = agent.Api().CallJSON("POST", "/api/v1/uploads",
                                             json{{"team_id", e2e::kBlobTeam},
                                                  {"package_name", "up-" + std::to_string(u)},
                                                  {"paths", {src.string()}}}
                                                 .dump());
      if (!made.contains("upload_id")) Fail("the upload was refused: " + made.dump());
      const std::string id = made["upload_id"];
      std::string state = agent.Await("uploads", id, "idle");
      if (state == "idle") {
        const auto fin = agent.Api().Call("POST", "/api/v1/uploads/" + id + "/finalize", "{}");
        state = fin.status == 200 ? agent.Await("uploads", id, "complete") : "finalize " + fin.body;
      }
      std::printf("upload %d: %-9s in %6.1f s, peak RSS %.1f MiB, RSS after %.1f MiB; load %.1f\n", u + 1,
                  state.c_str(), Since(start), StatusMiB(pid, "VmHWM:"), StatusMiB(pid, "VmRSS:"), load);
      if (trim) Trim(pid, agent.Api().Process());
      std::fflush(stdout);
    }
  }
  agent.Stop(SIGTERM);
  return differed == 0 ? 0 : 1;
} catch (const std::exception& e) {
  Fail(e.what());
}
