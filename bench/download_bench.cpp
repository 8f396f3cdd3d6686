// One large file from nginx on loopback (sendfile on), read by the download engine with 100 MiB
// chunks on 8 chunk workers with every chunk checked against the file's MD5 manifest, in the same
// run as `rclone copy --multi-thread-streams 8` and 8 parallel `curl --range` pieces written into
// one file. Targets: throughput at least 1.5 x rclone's, or at least 0.9 x the machine's bound for
// the writes alone (8 dd writing the same pieces from /dev/zero, each flushing them at its end as
// the engine does before it stores pieces verified; "dd x8 noflush" without), at most 2 s of CPU per GiB with
// the MD5 and the flushes before pieces are stored verified, peak RSS at most 100 MiB. The flush's
// cost is that of the engine against the same engine whose flushes this program skips
// ("engine-noflush"): at most 10 % of the throughput.
//
// Set up once with bench/download_bench_setup.sh (installs nginx-light and rclone). The file is
// VUSK_DOWNLOAD_BENCH_BYTES bytes (4 GiB when unset), written under TMPDIR; each reader's copy is
// removed before the next one starts, so about twice the file's size must be free.
//
// So that no reader is favoured: the source is flushed to the disk and read into the page cache
// before every reader starts, with no other reader's writes still pending; every copy is
// written under the same folder; the readers take turns in VUSK_DOWNLOAD_BENCH_ROUNDS rounds (3
// when unset), each round in another order, each reader just after the pages its copy lands in
// were touched (see WarmPages), and the ratios are those of each round, summed up by their
// median; the curl pieces are written in blocks of the engine's receive buffer (rclone
// 1.60 copies with its own fixed 32 KiB buffer). VUSK_DOWNLOAD_BENCH_READERS (say "engine", for a
// profile) runs only the readers it names.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_avg.h"
#include "bench/loopback_socket.h"
#include "bench/process_cpu.h"
#include "bench/verdict.h"
#include "bench/warm_pages.h"
#include "engine/downloader/downloader.h"
#include "net/transport/clients.h"
#include "net/work/disk_usage_tracker.h"
#include "net/work/manager.h"
#include "pkg/md5/md5.h"
#include "test/downloader/test_fakes.h"

namespace {

// The engine's flushes, counted and timed; skipped (as if the disk had taken them at once) for
// the reader that shows what the flush costs.
std::atomic<bool> gSkipFlush{false};
std::atomic<int64_t> gFlushes{0};
std::atomic<int64_t> gFlushNanos{0};

}  // namespace

namespace {

// The C library's flush named, counted and timed.
int TimedFlush(const char* name, int fd) {
  using Fn = int (*)(int);
  const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
  if (gSkipFlush.load()) return 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = real(fd);
  gFlushes.fetch_add(1);
  gFlushNanos.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  return rc;
}

}  // namespace

// Stand in for the C library's flushes in this program, the engine's among the callers.
extern "C" int fsync(int fd) { return TimedFlush("fsync", fd); }
extern "C" int fdatasync(int fd) { return TimedFlush("fdatasync", fd); }

namespace {

using namespace vusk;
namespace fs = std::filesystem;

constexpr int64_t kChunk = 100LL * 1024 * 1024;
constexpr uint32_t kWorkers = 8;
constexpr double kGiB = 1024.0 * 1024 * 1024;

struct Figures {
  double seconds = 0;
  double cpu = 0;
  double rssMiB = 0;
  bool ok = false;
};

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Writes size bytes of a pattern that differs per MiB and the manifest of its 100 MiB chunks.
void WriteSource(const std::string& path, const std::string& manifestPath, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  std::string hashes;
  auto md5 = std::make_unique<md5::MD5Hash>();
  int64_t inChunk = 0;
  for (int64_t off = 0; off < size; off += static_cast<int64_t>(buf.size())) {
    for (size_t i = 0; i < buf.size(); i += 8)
      buf[i] = static_cast<char>((off >> 20) + static_cast<int64_t>(i));
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size - off));
    out.write(buf.data(), static_cast<std::streamsize>(n));
    for (size_t done = 0; done < n;) {
      const size_t take =
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n - done), kChunk - inChunk));
      md5->Update(std::span<const char>(buf.data() + done, take));
      done += take;
      inChunk += static_cast<int64_t>(take);
      if (inChunk == kChunk) {
        hashes += (hashes.empty() ? "\"" : ",\"") + md5->Hex() + "\"";
        md5 = std::make_unique<md5::MD5Hash>();
        inChunk = 0;
      }
    }
  }
  if (inChunk > 0) hashes += (hashes.empty() ? "\"" : ",\"") + md5->Hex() + "\"";
  out.close();
  std::ofstream(manifestPath) << "{\"cs\":" << kChunk << ",\"h\":[" << hashes << "],\"t\":\"md5\"}";
}

pid_t StartNginx(const std::string& root, int port) {
  const std::string conf = root + "/nginx.conf";
  std::ofstream(conf) << "daemon off;\nworker_processes 2;\npid " << root << "/nginx.pid;\nerror_log " << root
                      << "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                      << "  sendfile on;\n  tcp_nopush on;\n  client_body_temp_path " << root << "/tmp;\n"
                      << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << "/www;\n"
                      << "  }\n}\n";
  fs::create_directories(root + "/tmp");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("nginx", "nginx", "-c", conf.c_str(), "-p", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return pid;
}

// A shell command as a child: wall time, its CPU and peak RSS (of it and what it waited for).
Figures RunChild(const std::string& command) {
  Figures f;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  f.rssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

Figures RunEngine(const std::string& base, const std::string& dst, int64_t size) {
  auto chunkJobs =
      work::NewManager(kWorkers, false, 0, work::NewDiskUsageTracker(), nullptr, nullptr, nullptr);
  auto md5Jobs = work::NewManager(kWorkers, false, 0, work::NewDiskUsageTracker(), nullptr, nullptr, nullptr);
  (void)chunkJobs->Start();
  (void)md5Jobs->Start();
  // A manager's workers come at its first worker-count tick, a second after its start; the
  // agent starts its managers with the service, long before a download.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto progress = std::make_shared<downloader::testing::FakeProgressManager>();
  downloader::DownloaderParams p;
  p.rootCtx = base::Background();
  p.apiBaseURL = base;
  p.userAgent = "vusk-agent-downloader/1.0";
  p.progressManager = progress;
  p.blueprintManager = std::make_shared<downloader::testing::FakeBlueprints>(base);
  p.apiRequestManager = std::make_shared<downloader::testing::ThreadWorkManager>();
  p.md5RequestManager = md5Jobs;
  p.transferRequestManager = chunkJobs;
  p.fileHandleManager = downloader::NewDownloadFileHandleManager(2 * kWorkers);
  p.md5FileHandleManager = downloader::NewMD5FileHandleManager(2 * kWorkers);
  p.logger = std::make_shared<logging::RecordingLogger>();
  auto engine = downloader::NewVuskDownloaderWithURL(std::move(p));

  auto download = downloader::testing::MakeDownload(dst, kChunk);
  downloader::testing::AddFile(download, "big", "big.bin", size);
  Figures f;
  bench::ProcessCPU cpu;
  const auto start = std::chrono::steady_clock::now();
  cpu.Start();
  auto err = engine->Download(download, {});
  cpu.Stop();
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = cpu.Seconds();
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  f.rssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  const size_t chunks = static_cast<size_t>((size + kChunk - 1) / kChunk);
  f.ok = !err && progress->verified["big"].size() == chunks;
  if (err) std::printf("engine: %s\n", err->Message().c_str());
  engine->Stop();
  (void)chunkJobs->Stop();
  (void)md5Jobs->Stop();
  return f;
}

// Leaves path in the page cache and no write of anybody's pending: the next reader neither waits
// for the disk nor pays for what ran before it.
void Settle(const std::string& path) {
  ::sync();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

void Print(const char* name, const Figures& f, int64_t size) {
  const double gib = static_cast<double>(size) / kGiB;
  std::printf("  %-8s %s  %8.1f MiB/s  %6.2f s CPU/GiB  %7.1f MiB peak RSS  (%.2f s)\n", name,
              f.ok ? "ok    " : "FAILED", static_cast<double>(size) / (1024.0 * 1024) / f.seconds,
              f.cpu / gib, f.rssMiB, f.seconds);
}

}  // namespace

int main() {
  for (const char* tool : {"nginx", "rclone", "curl"}) {
    if (!Have(tool)) {
      std::fprintf(stderr, "download_bench: %s missing; run bench/download_bench_setup.sh first\n", tool);
      return 1;
    }
  }
  int64_t size = 4LL << 30;
  if (const char* s = std::getenv("VUSK_DOWNLOAD_BENCH_BYTES")) size = std::atoll(s);
  int rounds = 3;
  if (const char* s = std::getenv("VUSK_DOWNLOAD_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(s));
  std::string tmpl = (fs::temp_directory_path() / "vusk-download-bench-XXXXXX").string();
  const std::string root = ::mkdtemp(tmpl.data());
  // nginx's workers run as another user: they must reach the served files.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(root + "/www/files");
  fs::create_directories(root + "/www/manifests");
  const std::string source = root + "/www/files/big";
  WriteSource(source, root + "/www/manifests/big", size);
  const int port = bench::FreeLoopbackPort();
  if (port == 0) {
    std::fprintf(stderr, "download_bench: no free loopback port for nginx\n");
    return 1;
  }
  const pid_t nginx = StartNginx(root, port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + "/files/big";

  auto engine = [&] {
    Figures f = RunEngine(base, root + "/engine", size);
    fs::remove_all(root + "/engine");
    return f;
  };
  auto engineNoFlush = [&] {
    gSkipFlush = true;
    Figures f = engine();
    gSkipFlush = false;
    return f;
  };
  // Eight pieces written into one file at once by the commands write(first, last, file) gives,
  // in blocks of the engine's receive buffer; the file is removed after.
  const std::string block = std::to_string(transport::kDownloadStorageReceiveBuffer);
  auto pieces = [&](const std::string& name,
                    const std::function<std::string(int64_t, int64_t, const std::string&)>& write) {
    const std::string file = root + "/" + name;
    std::string script = "truncate -s " + std::to_string(size) + " " + file;
    const int64_t piece = (size + 7) / 8;
    for (int64_t start = 0; start < size; start += piece) {
      script += "\n(" + write(start, std::min(size, start + piece) - 1, file) + ") &";
    }
    Figures f = RunChild(script + "\nwait");
    fs::remove(file);
    return f;
  };
  auto seekTo = [&](int64_t first, const std::string& file) {
    return " of=" + file + " bs=" + block + " seek=" + std::to_string(first) +
           " oflag=seek_bytes status=none";
  };
  // The machine's bound for the writes alone: zeros at the curl pieces' offsets, read by dd
  // itself (through a pipe they would cost two more copies than the engine's bytes), through the
  // page cache, no network and no hash; flushed or not.
  auto zeros = [&](const char* conv) {
    return [&, conv](int64_t first, int64_t last, const std::string& file) {
      return "dd if=/dev/zero count=" + std::to_string(last - first + 1) + " iflag=count_bytes conv=" + conv +
             seekTo(first, file);
    };
  };
  auto dd = [&] { return pieces("dd.bin", zeros("notrunc,fdatasync")); };
  auto ddNoFlush = [&] { return pieces("dd.bin", zeros("notrunc")); };
  auto rclone = [&] {
    Figures f = RunChild("rclone copyto --config /dev/null --http-url " + base +
                         "/files --multi-thread-streams 8 --multi-thread-cutoff 1M :http:big " + root +
                         "/rclone/big.bin >/dev/null 2>&1");
    fs::remove_all(root + "/rclone");
    return f;
  };
  auto curl = [&] {
    return pieces("curl.bin", [&](int64_t first, int64_t last, const std::string& file) {
      return "curl -sf -r " + std::to_string(first) + "-" + std::to_string(last) + " " + url +
             " | dd iflag=fullblock conv=notrunc" + seekTo(first, file);
    });
  };

  struct Tool {
    const char* name;
    std::function<Figures()> run;
    std::vector<Figures> runs;
  };
  std::vector<Tool> tools = {{"engine", engine, {}}, {"rclone", rclone, {}},
                             {"curl x8", curl, {}},  {"engine-noflush", engineNoFlush, {}},
                             {"dd x8", dd, {}},      {"dd x8 noflush", ddNoFlush, {}}};
  const char* only = std::getenv("VUSK_DOWNLOAD_BENCH_READERS");
  auto runs = [only](const Tool& t) { return only == nullptr || std::strstr(only, t.name) != nullptr; };
  std::printf("%.2f GiB, %lld MiB chunks, %u workers, MD5 verification on, %d rounds\n",
              static_cast<double>(size) / kGiB, static_cast<long long>(kChunk >> 20), kWorkers, rounds);
  std::vector<double> vsRclone, vsCurl, vsDD, vsDDNoFlush, flushCost;
  bool ok = true;
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d\n", r + 1);
    for (size_t i = 0; i < tools.size(); ++i) {
      Tool& t = tools[(i + static_cast<size_t>(r)) % tools.size()];
      if (!runs(t)) continue;
      bench::WarmPages(root + "/warm", size);
      Settle(source);
      const double loadBefore = bench::LoadAverage();
      const int64_t flushes = gFlushes.load(), flushNanos = gFlushNanos.load();
      t.runs.push_back(t.run());
      if (&t == &tools[0]) {
        std::printf("    %lld flushes, %.2f s in them (summed over the workers)\n",
                    static_cast<long long>(gFlushes.load() - flushes),
                    (gFlushNanos.load() - flushNanos) * 1e-9);
      }
      Print(t.name, t.runs.back(), size);
      std::printf("    %s\n", bench::LoadNote(loadBefore, bench::LoadAverage()).c_str());
    }
    if (!runs(tools[0])) continue;
    ok = ok && tools[0].runs.back().ok;
    const double e = tools[0].runs.back().seconds;
    if (runs(tools[3])) {
      flushCost.push_back(1 - tools[3].runs.back().seconds / e);
      std::printf("  the flush costs %.1f %% of the engine's throughput\n", 100 * flushCost.back());
    }
    if (runs(tools[4])) {
      vsDD.push_back(tools[4].runs.back().seconds / e);
      std::printf("  throughput engine/dd %.2f\n", vsDD.back());
    }
    if (runs(tools[3]) && runs(tools[5])) {
      vsDDNoFlush.push_back(tools[5].runs.back().seconds / tools[3].runs.back().seconds);
      std::printf("  throughput engine-noflush/dd-noflush %.2f\n", vsDDNoFlush.back());
    }
    if (!runs(tools[1]) || !runs(tools[2])) continue;
    vsRclone.push_back(tools[1].runs.back().seconds / e);
    vsCurl.push_back(tools[2].runs.back().seconds / e);
    std::printf("  throughput engine/rclone %.2f, engine/curl %.2f\n", vsRclone.back(), vsCurl.back());
  }

  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);
  fs::remove_all(root);

  std::printf("medians over %d rounds\n", rounds);
  const double gib = static_cast<double>(size) / kGiB;
  for (const Tool& t : tools) {
    if (t.runs.empty()) continue;
    std::vector<double> rate, cpu;
    double rss = 0;
    for (const Figures& f : t.runs) {
      rate.push_back(static_cast<double>(size) / (1024.0 * 1024) / f.seconds);
      cpu.push_back(f.cpu / gib);
      rss = std::max(rss, f.rssMiB);
    }
    std::printf("  %-8s %8.1f MiB/s  %6.2f s CPU/GiB  %7.1f MiB peak RSS\n", t.name, Median(rate),
                Median(cpu), rss);
  }
  std::vector<double> engineCPU;
  double engineRSS = 0;
  for (const Figures& f : tools[0].runs) {
    engineCPU.push_back(f.cpu / gib);
    engineRSS = std::max(engineRSS, f.rssMiB);
  }
  const bool throughputMet = Median(vsRclone) >= 1.5 || Median(vsDD) >= 0.9;
  const bool engineRan = !engineCPU.empty();
  std::printf("throughput engine/rclone %.2f (target >= 1.5, or engine/dd >= 0.9) %s, engine/curl %.2f\n",
              Median(vsRclone), bench::Verdict(throughputMet, !vsRclone.empty() || !vsDD.empty()),
              Median(vsCurl));
  std::printf("throughput engine/dd %.2f (the machine's bound for the flushed writes; target >= 0.9)\n",
              Median(vsDD));
  std::printf("throughput engine-noflush/dd-noflush %.2f (the page cache's bound)\n", Median(vsDDNoFlush));
  // Without engine-noflush in the run the flush's cost is not known.
  std::printf("the flushes before pieces are stored verified cost %.1f %% (target <= 10) %s\n",
              100 * Median(flushCost),
              flushCost.empty() ? "not measured" : bench::Verdict(Median(flushCost) <= 0.10, true));
  std::printf("engine CPU %.2f s/GiB (target <= 2.0) %s, peak RSS %.1f MiB (target <= 100) %s\n",
              Median(engineCPU), bench::Verdict(Median(engineCPU) <= 2.0, engineRan), engineRSS,
              bench::Verdict(engineRSS <= 100, engineRan));
  return ok ? 0 : 1;
}
