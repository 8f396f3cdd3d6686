// One large upload through the engine (real work managers, 8 chunk workers, the pooled handles,
// MD5 and the storage client) to a loopback sink that answers every PUT like the block-list
// storage kind (201), in the same run as 8 parallel `curl -T` of chunks of the same size to the
// same sink. Targets: throughput >= 0.85 x curl's, CPU <= 2.5 s per GiB, peak RSS <= 100 MiB
// (chunks stream from the file and are never held whole).
//
// The sink runs in a child process, so its CPU is not counted. VUSK_UPLOAD_BENCH_GIB sets the
// upload's size (default 4), VUSK_UPLOAD_BENCH_DIR the folder of the source file (default /tmp).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.h"
#include "pkg/test/http_server.h"
#include "pkg/uploader/test_fakes.h"
#include "pkg/work/disk_usage_tracker.h"
#include "pkg/work/manager.h"

namespace {

using namespace vusk;
using namespace std::chrono_literals;

constexpr int64_t kChunk = 100LL * 1024 * 1024;
constexpr uint32_t kWorkers = 8;

// Reads each request's head and Content-Length bytes of body, answers 201 (100 Continue first
// when asked); one thread per connection, keep-alive.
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
    int64_t have = static_cast<int64_t>(head.size() - end - 4);
    std::string rest;
    if (have > length) rest = head.substr(end + 4 + static_cast<size_t>(length));
    while (have < length) {
      ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(length - have, 1 << 20)));
      if (n <= 0) return ::close(fd), void();
      have += n;
    }
    static const char kCreated[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
    if (::send(fd, kCreated, sizeof kCreated - 1, MSG_NOSIGNAL) < 0) return ::close(fd), void();
    head = rest;
  }
}

// The sink in a child process; gives its port and pid.
std::pair<int, pid_t> StartSink() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 128);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) std::thread(ServeConnection, c).detach();
    }
  }
  ::close(fd);
  return {ntohs(a.sin_port), pid};
}

// A file of size bytes with a pattern that changes per MiB.
bool WriteSource(const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, 'x');
  for (int64_t done = 0, i = 0; done < size; done += static_cast<int64_t>(block.size()), ++i) {
    for (size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>('a' + i % 26);
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(size - done, 1 << 20)));
  }
  return static_cast<bool>(out);
}

double PeakRSSMiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// 8 curl processes at a time, each sending one chunk file, until count chunks are sent.
double CurlSeconds(const std::string& chunkFile, const std::string& url, int count) {
  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> running;
  for (int i = 0; i < count; ++i) {
    if (running.size() == kWorkers) {
      ::waitpid(running.front(), nullptr, 0);
      running.erase(running.begin());
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("curl", "curl", "-s", "-o", "/dev/null", "-T", chunkFile.c_str(), url.c_str(), nullptr);
      ::_exit(127);
    }
    running.push_back(pid);
  }
  for (pid_t pid : running) ::waitpid(pid, nullptr, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_UploadThroughEngine(benchmark::State& state) {
  const char* gibText = std::getenv("VUSK_UPLOAD_BENCH_GIB");
  const char* dirText = std::getenv("VUSK_UPLOAD_BENCH_DIR");
  const int64_t size = static_cast<int64_t>((gibText ? std::atof(gibText) : 4.0) * 1024 * 1024 * 1024);
  const std::string dir = dirText ? dirText : "/tmp";
  const std::string source = dir + "/vusk-upload-bench.bin";
  const std::string chunkFile = dir + "/vusk-upload-bench-chunk.bin";
  if (!WriteSource(source, size) || !WriteSource(chunkFile, kChunk)) {
    state.SkipWithError("cannot write the source files");
    return;
  }
  auto [port, sinkPID] = StartSink();
  const std::string sink = "http://127.0.0.1:" + std::to_string(port);

  test::Server backend;
  backend.Route("POST", "/v1/packages/pkg-1/files", [&](const test::Request&) {
    return test::Response(201, R"({"storageType":"azure","maxChunkSize":5368709120,"maxChunksCount":10000,)"
                               R"("createBlueprint":{"method":"POST","url":")" +
                                   backend.URL("/create") + R"(","headers":{}},"file":{"id":"file-1"}})");
  });
  backend.Route("POST", "/create", test::Response(200, "<UploadId>bench</UploadId>"));
  backend.Route("POST", "/v1/packages/pkg-1/files/file-1/finalize", test::Response(204));
  backend.Route("POST", "/v1/packages/pkg-1/files/file-1", [&](const test::Request& r) {
    int64_t start = std::atoll(r.target.substr(r.target.find("start=") + 6).c_str());
    int64_t count = std::atoll(r.target.substr(r.target.find("count=") + 6).c_str());
    std::string list = "[";
    for (int64_t k = start; k < start + count; ++k) {
      if (k > start) list += ",";
      list += R"({"method":"PUT","url":")" + sink + "/blob?comp=block&blockid=" + std::to_string(k) +
              R"(","headers":{}})";
    }
    return test::Response(200, list + "]");
  });

  auto log = std::make_shared<logging::RecordingLogger>(logging::Level::kError);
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

  const int chunks = static_cast<int>((size + kChunk - 1) / kChunk);
  double engineSeconds = 0, curlSeconds = 0;
  bench::ProcessCPU cpu;
  bool ok = true;
  for (auto _ : state) {
    auto upload = std::make_shared<transfer::Upload>(transfer::UploadParams{
        .uploadID = "bench", .packageID = "pkg-1", .packageToken = "token", .chunkSize = kChunk});
    auto item = transfer::NewItem("item-1", source, "bench.bin", "", transfer::State::kPaused, base::Time(),
                                  "file", size);
    static_cast<void>(upload->AddItem(item));
    cpu.Start();
    auto start = std::chrono::steady_clock::now();
    auto err = engine->Upload(upload, {});
    engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu.Stop();
    if (err || transfer::LockedState(*upload) != transfer::State::kIdle) {
      ok = false;
      state.SkipWithError(err ? err->Message().c_str() : "upload did not end idle");
      break;
    }
    curlSeconds += CurlSeconds(chunkFile, sink + "/blob", chunks);
  }
  static_cast<void>(chunkJobs->Stop());
  static_cast<void>(apiJobs->Stop());
  ::kill(sinkPID, SIGKILL);
  ::waitpid(sinkPID, nullptr, 0);
  std::remove(source.c_str());
  std::remove(chunkFile.c_str());
  if (!ok) return;

  const double gib =
      static_cast<double>(size) / (1024.0 * 1024 * 1024) * static_cast<double>(state.iterations());
  const double engineRate = gib * 1024 / engineSeconds;
  const double curlRate = gib * 1024 / curlSeconds;
  state.counters["engine_MiB_s"] = engineRate;
  state.counters["curl_MiB_s"] = curlRate;
  state.counters["ratio"] = engineRate / curlRate;
  state.counters["cpu_s_per_GiB"] = cpu.Seconds() / gib;
  state.counters["peak_rss_MiB"] = PeakRSSMiB();
  std::printf(
      "engine %.1f MiB/s, curl %.1f MiB/s, ratio %.3f (>= 0.85), CPU %.2f s/GiB (<= 2.5), peak RSS %.1f MiB "
      "(<= 100)\n",
      engineRate, curlRate, engineRate / curlRate, cpu.Seconds() / gib, PeakRSSMiB());
}
BENCHMARK(BM_UploadThroughEngine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
