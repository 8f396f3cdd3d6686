// The agent over many stored transfers, inside a loopback-only network namespace: how long it
// takes to start and answer /api/v1/health, its memory then, the transfer list's latency at
// offsets through the list, the whole upload and download lists, and how fast uploads are
// created through the API with none or 10,000 transfers stored. The transfers are written into a fresh
// data.db before the agent starts (finished ones, half uploads and half downloads). VUSK_STORED_BENCH_COUNTS
// overrides the stored counts ("0,10000,100000"); VUSK_STORED_BENCH_ONLY=creates measures only the creates.
//
// Goals: at 100,000 stored, health within 5 s at <= 150 MiB RSS and the list's p99 <= 20 ms;
// with 10,000 and 100,000 stored, the list under wrk (64 connections) at >= 2,000 req/s, and creating uploads
// at >= 0.8 x the rate of none and >= 300 per second.
//
// The creates measure the agent: the block-list storage of the uploads they start is a sink that
// answers 201 in this process, so the started uploads cost the fake backend only its own calls
// and no emulator round trip competes with the creates.

#include <signal.h>
#include <spawn.h>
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
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/exit.h"
#include "bench/load_avg.h"
#include "bench/loopback.h"
#include "bench/perf_record.h"
#include "bench/proc_status.h"
#include "bench/stored_transfers.h"
#include "bench/wrk_output.h"
#include "e2e/fake_backend.h"
#include "e2e/harness.h"
#include "engine/transfer/storage.h"
#include "pkg/errors/error.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/storage/database.h"
#include "test/http_server.h"

extern char** environ;

namespace {

using namespace vusk;
using Clock = std::chrono::steady_clock;
using e2e::json;

[[noreturn]] void Fail(const std::string& why) { bench::Fail("stored bench", why); }

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::StatusMiB;

// The process's user and system CPU so far, in seconds.
double ProcessCPU(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU so far of this process's children that run the fake backend, in seconds.
double BackendCPU() {
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("(vusk_fake_back") == std::string::npos) continue;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) total += ProcessCPU(std::atoi(name.c_str()));
  }
  return total;
}

double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The transfer tables of a new data.db in dir, with count finished transfers.
void Seed(const std::string& dir, int64_t count) {
  auto [db, openErr] = storage::DB::Open(dir + "/data.db", storage::OpenOptions{"cache=shared", 0600});
  if (openErr) Fail(openErr->Message());
  (void)storage::ConfigurePragmas(*db);
  auto logger = std::make_shared<logging::RecordingLogger>();
  {
    storage::Manager manager(db, logger);
    (void)manager.Start();
    if (auto err = transfer::NewStorage(manager, logger).err) Fail(err->Message());
    if (auto err = bench::FillStored(manager, count)) Fail(err->Message());
  }
  errors::Ignore(db->Close(), "the figures are taken");
}

double Percentile(std::vector<double> ms, int pct) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * pct / 100)];
}

struct Page {
  std::string name;
  double p99 = 0, median = 0, cpu = 0;  // ms; cpu: the agent's per call
};

struct Row {
  int64_t stored = 0;
  double startSeconds = 0, rssMiB = 0, hwmMiB = 0, createsPerSecond = 0;
  // One caller's median, then the agent's and the fake backend's CPU per create.
  double createMs = 0, createCPUMs = 0, createsCPUMs = 0, backendCPUMs = 0;
  std::string createsLoad{};
  std::vector<Page> pages{};
  std::vector<Page> lists{};  // the whole lists of one direction
  bench::WrkFigures wrk{};    // the list under wrk; rps 0 when not run
  std::string wrkLoad{};
};

// VUSK_STORED_BENCH_PERF=<folder>: the creates from 8 callers and the list under wrk are recorded
// by perf (call graphs) into <folder>/creates-<stored>.data and list-<stored>.data.
std::unique_ptr<bench::PerfRecord> StartPerf(pid_t agent, const std::string& name) {
  const char* dir = std::getenv("VUSK_STORED_BENCH_PERF");
  if (dir == nullptr || *dir == 0) return nullptr;
  std::string out = std::string(dir) + "/" + name + ".data";
  auto perf = std::make_unique<bench::PerfRecord>(
      std::vector<std::string>{"perf", "record", "-q", "--call-graph", "dwarf,8192", "-F", "1000", "-p",
                               std::to_string(agent), "-o", out},
      out);
  return perf->Started() ? std::move(perf) : nullptr;
}

// wrk on the first page of the list, 64 connections for 5 s (skipped without wrk).
void RunWrk(e2e::Agent& agent, Row& row) {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) return;
  test::TempDir out;
  const std::string log = out.Join("wrk.log");
  const double before = bench::LoadAverage();
  const std::string command = "wrk -t4 -c64 -d5s --latency -H 'X-Secret-Key: " + agent.SecretKey() + "' '" +
                              agent.BaseURL() + "/api/v1/transfers?limit=100' > " + log + " 2>&1";
  const auto perf = StartPerf(agent.Process().Pid(), "list-" + std::to_string(row.stored));
  const int status = std::system(command.c_str());
  if (perf) perf->Stop();
  if (status != 0) return;
  std::ifstream in(log);
  row.wrk =
      bench::ParseWrk(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  row.wrkLoad = bench::LoadNote(before, bench::LoadAverage());
}

Row Measure(const std::string& backendURL, int64_t stored, const std::string& file) {
  Row row{.stored = stored};
  test::TempDir config;
  if (stored > 0) Seed(config.Path(), stored);
  const auto start = Clock::now();
  auto [agent, why] = e2e::Agent::Start({.backendURL = backendURL, .configDir = config.Path()});
  if (!agent) Fail("the agent did not start: " + why);
  if (!agent->WaitReady(why)) Fail(why);
  row.startSeconds = Since(start);
  const pid_t pid = agent->Process().Pid();
  row.rssMiB = StatusMiB(pid, "VmRSS:");
  row.hwmMiB = StatusMiB(pid, "VmHWM:");

  // VUSK_STORED_BENCH_ONLY=creates skips the lists.
  const char* only = std::getenv("VUSK_STORED_BENCH_ONLY");
  const bool lists = only == nullptr || std::string(only) != "creates";
  // The list: sequential calls, so each one's time is its own.
  const int64_t lastPage = std::max<int64_t>(stored - 100, 0);
  const std::pair<std::string, std::string> pages[] = {
      {"both, offset 0", "offset=0"},
      {"both, middle", "offset=" + std::to_string(stored / 2)},
      {"both, last page", "offset=" + std::to_string(lastPage)},
      {"uploads, middle", "transfer_type=upload&offset=" + std::to_string(stored / 4)},
  };
  for (const auto& [name, query] : pages) {
    if (!lists) break;
    // One call first: the pages it reads come from the file once, as for every caller after.
    if (agent->Call("GET", "/api/v1/transfers?limit=100&" + query).status != 200) Fail("the list failed");
    std::vector<double> ms;
    const double cpu = ProcessCPU(pid);
    for (int i = 0; i < 200; ++i) {
      const auto t = Clock::now();
      const auto got = agent->Call("GET", "/api/v1/transfers?limit=100&" + query);
      ms.push_back(Since(t) * 1000);
      if (got.status != 200) Fail("the list failed: " + got.body);
    }
    row.pages.push_back({name, Percentile(ms, 99), Percentile(ms, 50), (ProcessCPU(pid) - cpu) * 1000 / 200});
  }
  if (stored > 0 && lists) RunWrk(*agent, row);
  // The whole lists of one direction, which name every stored transfer.
  for (const char* path : {"/api/v1/uploads", "/api/v1/downloads"}) {
    if (!lists) break;
    std::vector<double> ms;
    const double cpu = ProcessCPU(pid);
    for (int i = 0; i < 5; ++i) {
      const auto t = Clock::now();
      const auto got = agent->Call("GET", path);
      ms.push_back(Since(t) * 1000);
      if (got.status != 200) Fail(std::string(path) + " failed: " + got.body);
    }
    row.lists.push_back({path, Percentile(ms, 99), Percentile(ms, 50), (ProcessCPU(pid) - cpu) * 1000 / 5});
  }

  // Creating uploads of one small file: one caller at a time (each create's own latency and CPU),
  // then 8 callers at once.
  const auto signedIn = agent->Call("POST", "/api/v1/login",
                                    json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
  if (signedIn.status != 200) Fail("sign-in failed: " + signedIn.body);
  std::atomic<int> next{0}, failed{0};
  const auto create = [&](int i) {
    const auto got = agent->Call(
        "POST", "/api/v1/uploads",
        json{{"team_id", e2e::kBlobTeam}, {"package_name", "new-" + std::to_string(i)}, {"paths", {file}}}
            .dump());
    if (got.status != 200) failed++;
  };
  constexpr int kSequential = 100;
  std::vector<double> ms;
  double cpu = ProcessCPU(pid);
  for (int i = 0; i < kSequential; ++i) {
    const auto t = Clock::now();
    create(i);
    ms.push_back(Since(t) * 1000);
  }
  row.createMs = Percentile(ms, 50);
  row.createCPUMs = (ProcessCPU(pid) - cpu) * 1000 / kSequential;

  constexpr int kCreates = 400;
  const auto perf = StartPerf(pid, "creates-" + std::to_string(stored));
  const double before = bench::LoadAverage();
  cpu = ProcessCPU(pid);
  const double backendCPU = BackendCPU();
  std::vector<std::thread> callers;
  const auto createStart = Clock::now();
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = next++; i < kCreates; i = next++) create(kSequential + i);
    });
  }
  for (auto& c : callers) c.join();
  row.createsPerSecond = kCreates / Since(createStart);
  row.createsCPUMs = (ProcessCPU(pid) - cpu) * 1000 / kCreates;
  row.backendCPUMs = (BackendCPU() - backendCPU) * 1000 / kCreates;
  row.createsLoad = bench::LoadNote(before, bench::LoadAverage());
  if (perf) perf->Stop();
  if (failed > 0) Fail(std::to_string(failed.load()) + " creates failed");
  return row;
}

std::vector<int64_t> Counts() {
  const char* env = std::getenv("VUSK_STORED_BENCH_COUNTS");
  std::vector<int64_t> counts;
  std::stringstream in(env && *env ? env : "0,10000,100000");
  for (std::string part; std::getline(in, part, ',');) counts.push_back(std::atoll(part.c_str()));
  return counts;
}

const char* Met(bool ok) { return ok ? "met" : "not met"; }

}  // namespace

int main() {
  if (std::string why = bench::EnterLoopbackOnly(); !why.empty()) Fail(why);
  auto [stack, why] = e2e::Stack::Start();
  if (!stack) Fail(why);
  test::Server sink;
  sink.Route("PUT", "/sink/*", test::Response(201, ""));
  auto [backend, backendWhy] = e2e::Backend::Start({.s3URL = stack->s3->BaseURL(),
                                                    .blobURL = stack->blob->BaseURL(),
                                                    .blobSAS = stack->blob->AccountSAS(),
                                                    .storageURL = sink.BaseURL()});
  if (!backend) Fail(backendWhy);
  test::TempDir data;
  const std::string file = data.Join("one.bin");
  std::ofstream(file) << std::string(4096, 'x');

  std::vector<Row> rows;
  for (int64_t stored : Counts()) {
    std::printf("%lld stored (load average %.1f)\n", static_cast<long long>(stored), LoadAverage());
    std::fflush(stdout);
    rows.push_back(Measure(backend->URL(), stored, file));
  }

  std::printf("\n%-10s %10s %9s %9s %12s\n", "stored", "health s", "RSS MiB", "HWM MiB", "creates/s");
  for (const Row& r : rows) {
    std::printf("%-10lld %10.2f %9.1f %9.1f %12.0f\n", static_cast<long long>(r.stored), r.startSeconds,
                r.rssMiB, r.hwmMiB, r.createsPerSecond);
  }
  std::printf(
      "\ncreating one-file uploads: one caller (median ms, the agent's CPU ms per create), "
      "then 400 from 8 callers (the agent's and the fake backend's CPU ms per create; the started\n"
      "uploads run meanwhile and are counted in both)\n");
  for (const Row& r : rows) {
    std::printf("%-10lld one caller %.1f ms, cpu %.2f;  8 callers %.0f/s, cpu %.2f, backend %.2f; %s\n",
                static_cast<long long>(r.stored), r.createMs, r.createCPUMs, r.createsPerSecond,
                r.createsCPUMs, r.backendCPUMs, r.createsLoad.c_str());
  }
  std::printf(
      "\n/api/v1/transfers?limit=100, 200 calls each: p99 / median ms, the agent's CPU ms per call\n");
  for (const Row& r : rows) {
    std::printf("%-10lld", static_cast<long long>(r.stored));
    for (const Page& p : r.pages)
      std::printf("  %s %.1f / %.1f, cpu %.2f;", p.name.c_str(), p.p99, p.median, p.cpu);
    std::printf("\n");
  }
  std::printf(
      "\nthe whole list of one direction, 5 calls each: slowest / median ms, the agent's CPU ms per call\n");
  for (const Row& r : rows) {
    std::printf("%-10lld", static_cast<long long>(r.stored));
    for (const Page& p : r.lists)
      std::printf("  %s %.1f / %.1f, cpu %.1f;", p.name.c_str(), p.p99, p.median, p.cpu);
    std::printf("\n");
  }
  std::printf("\nwrk -t4 -c64 -d5s on /api/v1/transfers?limit=100\n");
  for (const Row& r : rows) {
    if (r.wrk.rps > 0) {
      std::printf("%-10lld %.0f req/s, p99 %.2f ms%s; %s\n", static_cast<long long>(r.stored), r.wrk.rps,
                  r.wrk.p99ms, r.wrk.errors ? " (errors)" : "", r.wrkLoad.c_str());
    }
  }
  std::printf("load average at the end %.1f\n\n", LoadAverage());
  const Row* fresh = nullptr;
  for (const Row& r : rows) {
    if (r.stored == 0) fresh = &r;
  }
  for (const Row& r : rows) {
    const bool scaled = r.stored == 10000 || r.stored == 100000;
    const char* at = r.stored == 10000 ? "10,000" : "100,000";
    if (scaled && fresh) {
      const double ratio = r.createsPerSecond / fresh->createsPerSecond;
      std::printf("creates at %s stored: %.2f x none (>= 0.8 %s), %.0f/s (>= 300 %s)\n", at, ratio,
                  Met(ratio >= 0.8), r.createsPerSecond, Met(r.createsPerSecond >= 300));
    }
    if (scaled && r.wrk.rps > 0) {
      std::printf("list under wrk at %s stored: %.0f req/s (>= 2,000 %s)\n", at, r.wrk.rps,
                  Met(r.wrk.rps >= 2000 && !r.wrk.errors));
    }
    if (r.stored == 100000) {
      double worst = 0;
      for (const Page& p : r.pages) worst = std::max(worst, p.p99);
      std::printf(
          "at 100,000 stored: health after %.2f s (<= 5 %s), peak RSS %.1f MiB (<= 150 %s), "
          "worst list p99 %.2f ms (<= 20 %s)\n",
          r.startSeconds, Met(r.startSeconds <= 5), r.hwmMiB, Met(r.hwmMiB <= 150), worst, Met(worst <= 20));
    }
  }
  return 0;
}
