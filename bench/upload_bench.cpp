// One large upload through the engine (real work managers, 8 chunk workers, the pooled handles,
// the storage client) to a loopback sink, in the same run as 8 parallel `curl -T` of the same
// chunks to the same sink. Two storage kinds: the block-list kind, whose sink answers every PUT
// with 201, and the S3 kind, whose sink answers 200 with the MD5 of the body it read as ETag, which
// the engine compares with its own digest of every chunk. Targets: throughput >= 0.9 x curl's
// (S3 kind) and >= 1.0 x (block-list kind), the median of the rounds; CPU <= 2.0 s per GiB with
// the MD5 (the bytes are hashed once, as they go out), peak RSS <= 100 MiB (chunks stream from
// the file and are never held whole).
//
// Fair to both sides: curl sends the source's own chunks (copied into files of their own, the
// last one short) to the same sink URL, both send 64 KiB at a time (the S3 kind reads the file
// ahead in 256 KiB slots, which it hashes while it sends them), every file is flushed to the
// disk and read once before each timed pass (no write-back under way, page cache warm), 8 curl
// processes run at any time, and the passes alternate (engine first, then curl first, ...) over
// several rounds.
//
// The sink runs in a child process, so its CPU (the S3 sink's MD5 too) is not counted; curl's CPU
// is that of its processes. VUSK_UPLOAD_BENCH_GIB sets the upload's size (default 4),
// VUSK_UPLOAD_BENCH_ROUNDS the rounds (default 3), VUSK_UPLOAD_BENCH_DIR the folder of the source
// files (default /tmp).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_avg.h"
#include "bench/loopback_socket.h"
#include "bench/process_cpu.h"
#include "bench/verdict.h"
#include "net/work/disk_usage_tracker.h"
#include "net/work/manager.h"
#include "pkg/md5/md5.h"
#include "test/http_server.h"
#include "test/uploader/test_fakes.h"

namespace {

using namespace vusk;
using namespace std::chrono_literals;

constexpr int64_t kChunk = 100LL * 1024 * 1024;
constexpr uint32_t kWorkers = 8;

// Body bytes of the requests the sink answered, in memory shared with the sink's process: each
// pass must deliver exactly the source's size.
std::atomic<int64_t>* SinkReceived() {
  static auto* counter = [] {
    void* at = ::mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : new (at) std::atomic<int64_t>(0);
  }();
  return counter;
}

// Reads each request's head and Content-Length bytes of body, answers 201, or 200 with the
// body's MD5 as ETag to a part of an S3 multipart upload (100 Continue first when asked); one
// thread per connection, keep-alive.
void ServeConnection(int fd) {
  std::vector<char> buf(1 << 20);
  std::string head;
  for (;;) {
    size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) return ::close(fd), void();
      head.append(buf.data(), static_cast<size_t>(n));
    }
    std::string lower = head.substr(0, end);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int64_t length = 0;
    if (auto at = lower.find("content-length:"); at != std::string::npos)
      length = std::atoll(lower.c_str() + at + 15);
    if (lower.find("expect: 100-continue") != std::string::npos) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL) < 0) return ::close(fd), void();
    }
    const bool part = lower.substr(0, lower.find("\r\n")).find("partnumber=") != std::string::npos;
    std::optional<md5::MD5Hash> md5;
    if (part) md5.emplace();
    int64_t have = static_cast<int64_t>(head.size() - end - 4);
    std::string rest;
    if (have > length) rest = head.substr(end + 4 + static_cast<size_t>(length));
    if (md5)
      md5->Update(std::span<const char>(head.data() + end + 4, static_cast<size_t>(std::min(have, length))));
    while (have < length) {
      ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(length - have, 1 << 20)));
      if (n <= 0) return ::close(fd), void();
      if (md5) md5->Update(std::span<const char>(buf.data(), static_cast<size_t>(n)));
      have += n;
    }
    SinkReceived()->fetch_add(length);
    const std::string answer =
        part ? "HTTP/1.1 200 OK\r\nETag: \"" + md5->Hex() + "\"\r\nContent-Length: 0\r\n\r\n"
             : "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return ::close(fd), void();
    head = rest;
  }
}

// The sink in a child process; gives its port and pid.
std::pair<int, pid_t> StartSink() {
  static_assert(std::atomic<int64_t>::is_always_lock_free);
  if (SinkReceived() == nullptr) return {0, -1};
  const auto [fd, port] = bench::BindLoopback(128);
  if (fd < 0) return {0, -1};
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) std::thread(ServeConnection, c).detach();
    }
  }
  ::close(fd);
  return {port, pid};
}

// Writes all of data at offset.
bool WriteAllAt(int fd, const char* data, size_t len, off_t offset) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, offset);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// A file of size bytes with a pattern that changes per MiB, flushed to the disk.
bool WriteSource(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string block(1 << 20, 'x');
  bool ok = true;
  for (int64_t done = 0, i = 0; ok && done < size; done += static_cast<int64_t>(block.size()), ++i) {
    for (size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>('a' + i % 26);
    ok = WriteAllAt(fd, block.data(), static_cast<size_t>(std::min<int64_t>(size - done, 1 << 20)), done);
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The source's chunks, each in a file of its own (the last one short), flushed to the disk.
std::vector<std::string> WriteChunkFiles(const std::string& source, const std::string& dir, int64_t size) {
  std::vector<std::string> paths;
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (int64_t start = 0; ok && start < size; start += kChunk) {
    paths.push_back(dir + "/vusk-upload-bench-chunk-" + std::to_string(paths.size()) + ".bin");
    int out = ::open(paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) break;
    const int64_t length = std::min(kChunk, size - start);
    for (int64_t done = 0; ok && done < length;) {
      ssize_t n = ::pread(in, buf.data(), static_cast<size_t>(std::min<int64_t>(length - done, 1 << 20)),
                          start + done);
      ok = n > 0 && WriteAllAt(out, buf.data(), static_cast<size_t>(n), done);
      done += n;
    }
    ok = ok && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
  }
  ::close(in);
  if (!ok || static_cast<int64_t>(paths.size()) != (size + kChunk - 1) / kChunk) {
    for (const auto& p : paths) std::remove(p.c_str());
    return {};
  }
  return paths;
}

// Reads the files once, so that both sides start from a warm page cache.
void Warm(const std::vector<std::string>& paths) {
  std::vector<char> buf(1 << 20);
  for (const auto& path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
}

double PeakRSSMiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

struct CurlPass {
  double seconds = 0;
  double cpuSeconds = 0;  // of the curl processes
  bool ok = true;
};

// 8 curl processes at any time, each sending one chunk file, until every chunk is sent.
CurlPass RunCurl(const std::vector<std::string>& chunkFiles, const std::string& url) {
  CurlPass pass;
  auto start = std::chrono::steady_clock::now();
  size_t running = 0;
  auto reap = [&] {
    int status = 0;
    rusage ru{};
    if (::wait4(-1, &status, 0, &ru) < 0) return;
    --running;
    pass.cpuSeconds += Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) pass.ok = false;
  };
  for (const auto& file : chunkFiles) {
    if (running == kWorkers) reap();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("curl", "curl", "-s", "-f", "-o", "/dev/null", "-T", file.c_str(), url.c_str(), nullptr);
      ::_exit(127);
    }
    if (pid < 0) {
      pass.ok = false;
      break;
    }
    ++running;
  }
  while (running > 0) reap();
  pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return pass;
}

void BM_UploadThroughEngine(benchmark::State& state) {
  // 0: the block-list kind (201, no digest); 1: the S3 kind (200 + ETag, every chunk's MD5 compared).
  const bool s3 = state.range(0) == 1;
  const char* gibText = std::getenv("VUSK_UPLOAD_BENCH_GIB");
  const char* roundsText = std::getenv("VUSK_UPLOAD_BENCH_ROUNDS");
  const char* dirText = std::getenv("VUSK_UPLOAD_BENCH_DIR");
  const int64_t size = static_cast<int64_t>((gibText ? std::atof(gibText) : 4.0) * 1024 * 1024 * 1024);
  const int rounds = std::max(roundsText ? std::atoi(roundsText) : 3, 1);
  const std::string dir = dirText ? dirText : "/tmp";
  const std::string source = dir + "/vusk-upload-bench.bin";
  std::vector<std::string> chunkFiles;
  if (WriteSource(source, size)) chunkFiles = WriteChunkFiles(source, dir, size);
  if (chunkFiles.empty()) {
    std::remove(source.c_str());
    state.SkipWithError("cannot write the source files");
    return;
  }
  auto [port, sinkPID] = StartSink();
  if (sinkPID <= 0) {
    std::remove(source.c_str());
    for (const auto& file : chunkFiles) std::remove(file.c_str());
    state.SkipWithError("cannot start the sink");
    return;
  }
  const std::string sink = "http://127.0.0.1:" + std::to_string(port);

  test::Server backend;
  backend.Route("POST", "/v1/packages/pkg-1/files", [&](const test::Request&) {
    return test::Response(201, R"({"storageType":")" + std::string(s3 ? "s3" : "azure") +
                                   R"(","maxChunkSize":5368709120,"maxChunksCount":10000,)"
                                   R"("createBlueprint":{"method":"POST","url":")" +
                                   backend.URL("/create") + R"(","headers":{}},"file":{"id":"file-1"}})");
  });
  // The run's end lists the package for earlier registrations of its files: none here.
  backend.Route("GET", "/v1/packages/pkg-1/files", test::Response(200, "[]"));
  backend.Route("POST", "/create", test::Response(200, "<UploadId>bench</UploadId>"));
  backend.Route("POST", "/v1/packages/pkg-1/files/file-1/finalize", test::Response(204));
  backend.Route("POST", "/v1/packages/pkg-1/files/file-1", [&](const test::Request& r) {
    int64_t start = std::atoll(r.target.substr(r.target.find("start=") + 6).c_str());
    int64_t count = std::atoll(r.target.substr(r.target.find("count=") + 6).c_str());
    std::string list = "[";
    for (int64_t k = start; k < start + count; ++k) {
      if (k > start) list += ",";
      list += R"({"method":"PUT","url":")" + sink +
              (s3 ? "/blob?partNumber=" + std::to_string(k + 1) + "&uploadId=bench"
                  : "/blob?comp=block&blockid=" + std::to_string(k)) +
              R"(","headers":{}})";
    }
    return test::Response(200, list + "]");
  });

  auto log = std::make_shared<logging::RecordingLogger>(logging::Level::kWarning);
  work::ManagerTimings timings;
  timings.workerCountTick = 10ms;
  auto apiJobs =
      work::NewManager(4, false, 0, work::NewDiskUsageTracker(), nullptr, nullptr, nullptr, timings);
  auto chunkJobs =
      work::NewManager(kWorkers, false, 0, work::NewDiskUsageTracker(), nullptr, nullptr, nullptr, timings);
  static_cast<void>(apiJobs->Start());
  static_cast<void>(chunkJobs->Start());
  auto progress = std::make_shared<uploader::testing::FakeProgressManager>();
  auto engine = uploader::NewVuskUploaderWithURL(uploader::UploaderParams{
      .rootCtx = base::Background(),
      .apiBaseURL = backend.BaseURL(),
      .userAgent = "vusk-agent-uploader/1.0",
      .fileWatcher = filewatcher::NewWatcher(log),
      .progressManager = progress,
      .apiRequestManager = apiJobs,
      .transferRequestManager = chunkJobs,
      .fileHandleManager = transfer::NewFileHandleManager(O_RDONLY, 0, 16),
      .logger = log,
  });

  double engineSeconds = 0, curlSeconds = 0, curlCPU = 0;
  std::vector<double> roundRatios;  // curl's seconds over the engine's, per round
  bench::ProcessCPU cpu;
  bool ok = true;
  int uploads = 0;
  auto runEngine = [&]() -> double {
    // A new upload id each time: the engine holds back a resume of the same upload for 5 s.
    auto upload = std::make_shared<transfer::Upload>(
        transfer::UploadParams{.uploadID = "bench-" + std::to_string(++uploads),
                               .packageID = "pkg-1",
                               .packageToken = "token",
                               .chunkSize = kChunk});
    auto item = transfer::NewItem("item-1", source, "bench.bin", "", transfer::State::kPaused, base::Time(),
                                  "file", size);
    static_cast<void>(upload->AddItem(item));
    Warm({source});
    cpu.Start();
    auto start = std::chrono::steady_clock::now();
    auto err = engine->Upload(upload, {});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu.Stop();
    if (err || transfer::LockedState(*upload) != transfer::State::kIdle) {
      ok = false;
      std::string why = err ? err->Message()
                            : "upload ended " + std::string(transfer::String(transfer::LockedState(*upload)));
      if (auto itemErr = item->Error()) why += ": " + itemErr->Message();
      for (const auto& line : log->Messages(logging::Level::kWarning)) why += "; " + line;
      state.SkipWithError(why.c_str());
    }
    return seconds;
  };
  auto runCurl = [&]() -> double {
    Warm(chunkFiles);
    auto pass = RunCurl(chunkFiles, sink + (s3 ? "/blob?partNumber=1&uploadId=bench" : "/blob"));
    if (!pass.ok) {
      ok = false;
      state.SkipWithError("a curl upload failed");
    }
    curlCPU += pass.cpuSeconds;
    return pass.seconds;
  };
  const double mib = static_cast<double>(size) / (1024.0 * 1024);
  for (auto _ : state) {
    for (int round = 0; ok && round < rounds; ++round) {
      double e = 0, c = 0;
      const double loadBefore = bench::LoadAverage();
      // Each pass must hand the sink the whole source, no more, no less.
      auto pass = [&](auto run) {
        int64_t before = SinkReceived()->load();
        double seconds = run();
        if (ok && SinkReceived()->load() - before != size) {
          ok = false;
          state.SkipWithError("the sink did not receive the source's size");
        }
        return seconds;
      };
      if (round % 2 == 0) {
        e = pass(runEngine);
        if (ok) c = pass(runCurl);
      } else {
        c = pass(runCurl);
        if (ok) e = pass(runEngine);
      }
      if (!ok) break;
      engineSeconds += e;
      curlSeconds += c;
      roundRatios.push_back(c / e);
      std::printf("round %d (%s first): engine %.1f MiB/s, curl %.1f MiB/s, ratio %.3f; %s\n", round + 1,
                  round % 2 == 0 ? "engine" : "curl", mib / e, mib / c, c / e,
                  bench::LoadNote(loadBefore, bench::LoadAverage()).c_str());
    }
  }
  static_cast<void>(chunkJobs->Stop());
  static_cast<void>(apiJobs->Stop());
  ::kill(sinkPID, SIGKILL);
  ::waitpid(sinkPID, nullptr, 0);
  std::remove(source.c_str());
  for (const auto& file : chunkFiles) std::remove(file.c_str());
  if (!ok) return;

  const double gib =
      static_cast<double>(size) / (1024.0 * 1024 * 1024) * rounds * static_cast<double>(state.iterations());
  const double engineRate = gib * 1024 / engineSeconds;
  const double curlRate = gib * 1024 / curlSeconds;
  state.counters["engine_MiB_s"] = engineRate;
  state.counters["curl_MiB_s"] = curlRate;
  state.counters["ratio"] = engineRate / curlRate;
  state.counters["cpu_s_per_GiB"] = cpu.Seconds() / gib;
  state.counters["curl_cpu_s_per_GiB"] = curlCPU / gib;
  state.counters["peak_rss_MiB"] = PeakRSSMiB();
  // The goal is the median of the rounds' ratios: each round ran both in turn on the same machine.
  std::sort(roundRatios.begin(), roundRatios.end());
  const size_t n = roundRatios.size();
  const double ratio = n == 0       ? 0
                       : n % 2 == 1 ? roundRatios[n / 2]
                                    : (roundRatios[n / 2 - 1] + roundRatios[n / 2]) / 2;
  const double cpuPerGiB = cpu.Seconds() / gib;
  const double goal = s3 ? 0.9 : 1.0;
  const bool ran = engineSeconds > 0;  // no round, no figure
  std::printf(
      "%s: engine %.1f MiB/s, curl %.1f MiB/s, median ratio of %zu rounds %.3f (>= %.1f) %s, CPU %.2f s/GiB "
      "(<= 2.0) %s (curl %.2f), peak RSS %.1f MiB (<= 100) %s\n",
      s3 ? "S3 kind, MD5 and ETag checked" : "block-list kind", engineRate, curlRate, n, ratio, goal,
      bench::Verdict(ratio >= goal, ran), cpuPerGiB, bench::Verdict(cpuPerGiB <= 2.0, ran), curlCPU / gib,
      PeakRSSMiB(), bench::Verdict(PeakRSSMiB() <= 100, ran));
}
BENCHMARK(BM_UploadThroughEngine)
    ->ArgName("s3")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
