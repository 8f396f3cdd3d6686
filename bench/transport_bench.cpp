// One transfer through the storage clients' layers and a connection factory with no limit,
// against plain libcurl with the same settings (64 KiB receive and send buffers, no keep-alive)
// on the same loopback peer. The layers should stay within 10 % of plain curl in wall time and
// in client CPU. The connection benchmarks hold 50 downloads open at once and report the
// resident memory each costs; it should stay under 1 MiB.
//
// client_cpu: the process's CPU per transfer without the peer's thread (so the layers' timer
// thread counts); rss_per_conn: resident memory added per open download; bytes_per_read: how
// full the reader's 64 KiB buffer comes back.
//
// The exchange rows: one small JSON POST and its small answer on a kept loopback connection,
// through the upload engine's API client and through one plain libcurl handle kept by each
// caller, at 1 and 8 callers. client_cpu is then CPU per call; items_per_second calls a second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/exit.h"
#include "bench/loopback_socket.h"
#include "bench/process_cpu.h"
#include "net/httpfactory/factory.h"
#include "net/multiconnect/helpers/dialer.h"
#include "net/transport/capped.h"
#include "net/transport/clients.h"
#include "net/transport/curl/handles.h"
#include "pkg/errors/error.h"
#include "pkg/logging/recording_logger.h"

namespace {

using namespace vusk;
namespace curl = transport::curl;

constexpr size_t kBytes = 256 * 1024 * 1024;
constexpr long kBufferSize = 64 * 1024;
constexpr int kConns = 50;
constexpr size_t kPerConn = 16 * 1024 * 1024;  // read from each open download

// A loopback peer that costs next to nothing, on one thread with non-blocking sockets: a GET is
// answered with kBytes in writes of up to 1 MiB, a PUT is read to its end and answered empty;
// every connection closes after its answer.
// A loopback peer's listening socket and its one serving thread, which the peer stops and joins
// when it goes (a member declared last, so that it goes first).
class LoopbackPeer {
 public:
  template <class Serve>
  LoopbackPeer(const char* what, Serve serve) {
    const bench::LoopbackSocket s = bench::BindLoopback(128);
    if (s.fd < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) bench::Fail("transport bench", what);
    fd_ = s.fd;
    port_ = s.port;
    thread_ = std::thread([this, serve = std::move(serve)]() mutable {
      tid_.store(::gettid());
      serve();
    });
    while (tid_.load() == 0) std::this_thread::yield();
    pthread_getcpuclockid(thread_.native_handle(), &cpu_clock_);
  }
  ~LoopbackPeer() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {fd_, stop_[0], stop_[1]}) ::close(fd);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // What the serving thread polls first: the listening socket, then the stop signal.
  std::vector<pollfd> Polled() const { return {pollfd{fd_, POLLIN, 0}, pollfd{stop_[0], POLLIN, 0}}; }
  int Listener() const { return fd_; }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  double CPUSeconds() const { return bench::CPUSeconds(cpu_clock_); }
  // The serving thread's voluntary context switches so far: the times it slept.
  long Sleeps() const {
    std::ifstream in("/proc/self/task/" + std::to_string(tid_.load()) + "/status");
    for (std::string line; std::getline(in, line);) {
      constexpr std::string_view kKey = "voluntary_ctxt_switches:";
      if (line.starts_with(kKey)) return std::strtol(line.c_str() + kKey.size(), nullptr, 10);
    }
    return 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  clockid_t cpu_clock_{};
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

class RawServer {
 public:
  std::string URL(const std::string& path) const { return peer_.URL(path); }
  double CPUSeconds() const { return peer_.CPUSeconds(); }

 private:
  struct Peer {
    int fd = -1;
    std::string head;
    bool head_done = false;
    bool get = false;
    size_t body = 0;
    bool answering = false;
    std::string out;
    size_t out_off = 0;
    size_t left = 0;
  };

  void Serve() {
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    for (;;) {
      fds = peer_.Polled();
      for (const auto& p : peers)
        fds.push_back({p.fd, static_cast<short>(p.answering ? POLLOUT : POLLIN), 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents != 0) {
        for (const auto& p : peers) ::close(p.fd);
        return;
      }
      std::vector<Peer> next;
      for (size_t i = 0; i < peers.size(); ++i) {
        if (fds[i + 2].revents == 0 || Step(peers[i])) {
          next.push_back(std::move(peers[i]));
        } else {
          ::close(peers[i].fd);
        }
      }
      peers.swap(next);
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(peer_.Listener(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
          Peer p;
          p.fd = c;
          peers.push_back(std::move(p));
        }
      }
    }
  }

  // Moves the peer on as far as its socket allows; false once it is finished with.
  bool Step(Peer& p) {
    static std::vector<char> buf(1 << 20);
    static const std::string block(1 << 20, 'd');
    while (!p.answering) {
      ssize_t n = ::read(p.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      if (!p.head_done) {
        p.head.append(buf.data(), static_cast<size_t>(n));
        size_t end = p.head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        p.head_done = true;
        p.get = p.head.starts_with("GET");
        p.body = p.head.size() - end - 4;
      } else {
        p.body += static_cast<size_t>(n);
      }
      if (p.get) {
        p.out =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBytes) + "\r\nConnection: close\r\n\r\n";
        p.left = kBytes;
        p.answering = true;
      } else if (p.body >= kBytes) {
        p.out = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        p.answering = true;
      }
    }
    for (;;) {
      const char* data = nullptr;
      size_t len = 0;
      if (p.out_off < p.out.size()) {
        data = p.out.data() + p.out_off;
        len = p.out.size() - p.out_off;
      } else if (p.left > 0) {
        data = block.data();
        len = std::min(p.left, block.size());
      } else {
        return false;
      }
      ssize_t w = ::send(p.fd, data, len, MSG_NOSIGNAL);
      if (w < 0) return errno == EAGAIN || errno == EINTR;
      if (p.out_off < p.out.size()) {
        p.out_off += static_cast<size_t>(w);
      } else {
        p.left -= static_cast<size_t>(w);
      }
    }
  }

  LoopbackPeer peer_{"no loopback port for the peer", [this] { Serve(); }};
};

// A loopback peer for small exchanges: it keeps every connection and answers each request, once
// its body is in, with kBody; on one thread with non-blocking sockets.
class KeptServer {
 public:
  static constexpr std::string_view kBody = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})";

  std::string URL(const std::string& path) const { return peer_.URL(path); }
  double CPUSeconds() const { return peer_.CPUSeconds(); }
  long Sleeps() const { return peer_.Sleeps(); }

 private:
  void Serve() {
    std::map<int, std::string> peers;  // socket -> bytes read and not yet answered
    std::vector<pollfd> fds;
    char buf[64 * 1024];
    for (;;) {
      fds = peer_.Polled();
      for (const auto& [fd, in] : peers) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents != 0) {
        for (const auto& [fd, in] : peers) ::close(fd);
        return;
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        std::string& in = peers[fd];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0 || !Answer(fd, in.append(buf, static_cast<size_t>(n)))) {
          ::close(fd);
          peers.erase(fd);
        }
      }
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(peer_.Listener(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) peers[c];
      }
    }
  }

  // Answers every whole request in `in` and drops it; false when the socket failed.
  static bool Answer(int fd, std::string& in) {
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      size_t body = 0;
      for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        const size_t at = in.find(name);
        if (at != std::string::npos && at < end)
          body = std::strtoull(in.c_str() + at + std::strlen(name), nullptr, 10);
      }
      if (in.size() < end + 4 + body) return true;
      in.erase(0, end + 4 + body);
      static const std::string answer =
          "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
        return false;
    }
  }

  LoopbackPeer peer_{"no loopback port for the exchange peer", [this] { Serve(); }};
};

struct Fixture {
  RawServer server;
  KeptServer kept;
  std::shared_ptr<multiconnect::helpers::Dialer> dialer = std::make_shared<multiconnect::helpers::Dialer>();
  std::shared_ptr<httpfactory::Factory> factory;
  transport::ClientPtr download;
  transport::ClientPtr upload;
  transport::ClientPtr api;

  Fixture() {
    auto logger = std::make_shared<logging::RecordingLogger>(logging::Level::kError);
    auto d = dialer;
    factory = httpfactory::New(httpfactory::NewMulticonnectInterface(
                                   [d](const transport::DialRequest& req) -> httpfactory::MulticonnectDial {
                                     auto r = d->Dial(req);
                                     return {std::move(r.conn), "", r.err};
                                   }),
                               logger);
    download = transport::NewDownloadStorageClient("bench", factory->Dialer(), logger);
    upload = transport::NewUploadStorageClient("bench", factory->Dialer(), logger, {base::Canceled()});
    api = transport::NewUploadAPIClient({{"X-Client-Id", {"bench"}}}, "bench", logger, {base::Canceled()});
  }
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

// Client CPU of a run: the process's, less the peer's thread.
class ClientCPU {
 public:
  ClientCPU() : server_(F().server.CPUSeconds()) { process_.Start(); }
  void Report(benchmark::State& state) {
    process_.Stop();
    double cpu = process_.Seconds() - (F().server.CPUSeconds() - server_);
    state.counters["client_cpu"] = bench::PerItem(cpu, static_cast<int64_t>(state.iterations()));
  }

 private:
  bench::ProcessCPU process_;
  double server_;
};

long ResidentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// What a reader on plain curl does at the least: every byte copied into its 64 KiB buffer.
size_t CopyOut(char* data, size_t size, size_t n, void*) {
  static char buf[kBufferSize];
  static size_t used = 0;
  size_t len = size * n;
  for (size_t off = 0; off < len;) {
    if (used == sizeof buf) used = 0;
    size_t k = std::min(len - off, sizeof buf - used);
    std::memcpy(buf + used, data + off, k);
    benchmark::DoNotOptimize(buf);
    used += k;
    off += k;
  }
  return len;
}

struct Source {
  const std::string* data;
  size_t pos = 0;
};
size_t Feed(char* buf, size_t size, size_t n, void* user) {
  auto* s = static_cast<Source*>(user);
  size_t len = std::min(size * n, s->data->size() - s->pos);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): body bytes, not text
  std::memcpy(buf, s->data->data() + s->pos, len);
  s->pos += len;
  return len;
}

// The settings the storage clients' transport gives every handle that bear on speed.
curl::Easy PlainHandle(const std::string& url) {
  curl::Easy c = curl::NewEasy();
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c.get(), CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(c.get(), CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(c.get(), CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Discard);
  return c;
}

// state.range(0): 1 when the bytes are copied out as a reader would, 0 when they are dropped.
void BM_PlainCurlDownload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  ClientCPU cpu;
  for (auto _ : state) {
    curl::Easy c = PlainHandle(url);
    if (state.range(0) == 1) curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, CopyOut);
    if (curl_easy_perform(c.get()) != CURLE_OK) state.SkipWithError("transfer failed");
  }
  cpu.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_LayersDownload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  static char buf[64 * 1024];
  ClientCPU cpu;
  int64_t reads = 0;
  for (auto _ : state) {
    auto req = transport::NewRequest("GET", url);
    // A ranged answer's body is received straight into buf; an unranged one through curl.
    if (state.range(0) == 1) req.header.Set("Range", "bytes=0-");
    auto [resp, err] = F().download->Do(req);
    if (err) {
      state.SkipWithError("transfer failed");
      break;
    }
    size_t got = 0;
    for (;;) {
      auto r = resp->body->Read(buf);
      got += r.n;
      ++reads;
      if (r.err) break;
    }
    errors::Ignore(resp->body->Close(), "the answer is already read");
    if (got != kBytes) state.SkipWithError("short body");
  }
  state.counters["bytes_per_read"] =
      static_cast<double>(state.iterations() * kBytes) / static_cast<double>(reads);
  cpu.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

const std::string& UploadData() {
  static const std::string data(kBytes, 'u');
  return data;
}

void BM_PlainCurlUpload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  ClientCPU cpu;
  for (auto _ : state) {
    Source src{&UploadData()};
    curl::Easy c = PlainHandle(url);
    curl::Slist h;
    curl::Append(h, "Expect:");
    curl_easy_setopt(c.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, h.get());
    curl_easy_setopt(c.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kBytes));
    curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, Feed);
    curl_easy_setopt(c.get(), CURLOPT_READDATA, &src);
    if (curl_easy_perform(c.get()) != CURLE_OK) state.SkipWithError("transfer failed");
  }
  cpu.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_LayersUpload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  auto data = std::make_shared<const std::string>(UploadData());
  ClientCPU cpu;
  for (auto _ : state) {
    transport::Request req;
    req.method = "PUT";
    req.url = url;
    req.body = std::make_shared<transport::BytesBody>(data);
    req.content_length = static_cast<int64_t>(kBytes);
    auto [resp, err] = F().upload->Do(req);
    if (err) {
      state.SkipWithError("transfer failed");
      break;
    }
    errors::Ignore(resp->body->Close(), "the answer is already read");
  }
  cpu.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void ReportResident(benchmark::State& state, long before) {
  state.counters["rss_per_conn"] =
      benchmark::Counter(static_cast<double>(ResidentBytes() - before) / kConns,
                         benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

// kConns downloads at once, kPerConn read from each in turn, 64 KiB at a time.
void BM_LayersConnections(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  static char buf[64 * 1024];
  for (auto _ : state) {
    long before = ResidentBytes();
    std::vector<std::unique_ptr<transport::Response>> open;
    for (int i = 0; i < kConns; ++i) {
      auto req = transport::NewRequest("GET", url);
      auto [resp, err] = F().download->Do(req);
      if (err) {
        state.SkipWithError("transfer failed");
        return;
      }
      open.push_back(std::move(resp));
    }
    std::vector<size_t> got(kConns, 0);
    for (size_t want = sizeof buf; want <= kPerConn; want += sizeof buf) {
      for (int i = 0; i < kConns; ++i) {
        while (got[i] < want) {
          auto r = open[i]->body->Read(std::span<char>(buf, want - got[i]));
          got[i] += r.n;
          if (r.err) {
            state.SkipWithError("short body");
            return;
          }
        }
      }
    }
    ReportResident(state, before);
    for (auto& resp : open) errors::Ignore(resp->body->Close(), "the figures are taken");
  }
}

// The same with plain curl: one multi handle, each transfer paused once it has kPerConn.
void BM_PlainCurlConnections(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  struct Count {
    size_t got = 0;
  };
  auto onData = +[](char*, size_t size, size_t n, void* user) -> size_t {
    auto* c = static_cast<Count*>(user);
    if (c->got >= kPerConn) return CURL_WRITEFUNC_PAUSE;
    c->got += size * n;
    return size * n;
  };
  for (auto _ : state) {
    long before = ResidentBytes();
    curl::Multi multi = curl::NewMulti();
    std::vector<curl::Easy> easies;
    std::vector<Count> counts(kConns);
    for (int i = 0; i < kConns; ++i) {
      easies.push_back(PlainHandle(url));
      curl_easy_setopt(easies.back().get(), CURLOPT_WRITEFUNCTION, onData);
      curl_easy_setopt(easies.back().get(), CURLOPT_WRITEDATA, &counts[i]);
      curl_multi_add_handle(multi.get(), easies.back().get());
    }
    auto all = [&] {
      for (const auto& c : counts) {
        if (c.got < kPerConn) return false;
      }
      return true;
    };
    int running = kConns;
    while (!all() && running > 0) {
      curl_multi_perform(multi.get(), &running);
      curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    ReportResident(state, before);
    for (auto& e : easies) curl_multi_remove_handle(multi.get(), e.get());
  }
}

// The exchange rows' request body: about what the upload engine's API calls send.
const std::string& SmallJSON() {
  static const std::string body =
      R"({"name":"report-0001.txt","size":4096,"modified":"2026-12-20T04:00:00Z","parent":"d41d8cd9"})";
  return body;
}

long VoluntarySwitches(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_nvcsw;
}

// CPU per call of an exchange row, taken on the first caller over all callers' calls; the peer's
// thread does not count. switches: the process's voluntary context switches a call (the peer's
// one included), the wake-ups an exchange costs. caller_sleeps: the calling threads' own, a call;
// peer_sleeps: the peer's. The caller sleeps once a call when the answer is not in at its poll;
// the peer's share says whether the two ran on one CPU (then the peer answers while the caller is
// preempted, and only the peer sleeps) or apart (both sleep on every call).
class ExchangeCPU {
 public:
  explicit ExchangeCPU(benchmark::State& state) : state_(state) {
    own_ = VoluntarySwitches(RUSAGE_THREAD);
    if (state_.thread_index() == 0) {
      server_ = F().kept.CPUSeconds();
      peer_ = F().kept.Sleeps();
      switches_ = VoluntarySwitches(RUSAGE_SELF);
      process_.Start();
    }
  }
  ~ExchangeCPU() {
    state_.SetItemsProcessed(state_.iterations());
    const auto mine = static_cast<double>(std::max<int64_t>(state_.iterations(), 1));
    state_.counters["caller_sleeps"] = benchmark::Counter(
        static_cast<double>(VoluntarySwitches(RUSAGE_THREAD) - own_) / mine, benchmark::Counter::kAvgThreads);
    if (state_.thread_index() != 0) return;
    process_.Stop();
    const double cpu = process_.Seconds() - (F().kept.CPUSeconds() - server_);
    const int64_t calls = std::max<int64_t>(state_.iterations() * state_.threads(), 1);
    state_.counters["client_cpu"] = bench::PerItem(cpu, calls);
    state_.counters["switches"] =
        static_cast<double>(VoluntarySwitches(RUSAGE_SELF) - switches_) / static_cast<double>(calls);
    state_.counters["peer_sleeps"] =
        static_cast<double>(F().kept.Sleeps() - peer_) / static_cast<double>(calls);
  }
  ExchangeCPU(const ExchangeCPU&) = delete;
  ExchangeCPU& operator=(const ExchangeCPU&) = delete;

 private:
  benchmark::State& state_;
  bench::ProcessCPU process_;
  double server_ = 0;
  long switches_ = 0;
  long own_ = 0;
  long peer_ = 0;
};

size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One easy handle per caller, its options set once: the least a libcurl client pays for a call.
void BM_PlainCurlExchange(benchmark::State& state) {
  const std::string url = F().kept.URL("/api/v1/files");
  curl::Easy c = curl::NewEasy();
  curl::Slist h;
  curl::Append(h, "Content-Type: application/json");
  curl::Append(h, "X-Client-Id: bench");
  curl::Append(h, "Accept:");
  curl::Append(h, "Expect:");
  std::string answer;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "bench");
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, h.get());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, SmallJSON().c_str());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(SmallJSON().size()));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &answer);
  ExchangeCPU cpu(state);
  for (auto _ : state) {
    answer.clear();
    if (curl_easy_perform(c.get()) != CURLE_OK || answer.size() != KeptServer::kBody.size()) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
}

// The same call as the upload engine makes it: its API client's layers and transport; with
// capped, through the bounded call every engine call goes through (its time limits included).
void BM_LayersExchange(benchmark::State& state) {
  const std::string url = F().kept.URL("/api/v1/files");
  const bool capped = state.range(0) != 0;
  const base::TimeSourcePtr clock = base::SystemTimeSource();
  ExchangeCPU cpu(state);
  for (auto _ : state) {
    auto req = transport::NewRequest("POST", url, SmallJSON(), true);
    req.header.Set("Content-Type", "application/json");
    std::string answer;
    if (capped) {
      auto got = transport::DoCapped(*F().api, req, {}, *clock);
      if (got.err || !got.resp) {
        state.SkipWithError("exchange failed");
        break;
      }
      answer = std::move(got.body);
    } else {
      auto [resp, err] = F().api->Do(req);
      if (err) {
        state.SkipWithError("exchange failed");
        break;
      }
      auto read = transport::ReadAll(*resp->body);
      errors::Ignore(resp->body->Close(), "the answer is read");
      if (read.err) {
        state.SkipWithError("short answer");
        break;
      }
      answer = std::move(read.value);
    }
    if (answer.size() != KeptServer::kBody.size()) {
      state.SkipWithError("short answer");
      break;
    }
  }
}

BENCHMARK(BM_PlainCurlDownload)
    ->ArgName("copied")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_LayersDownload)
    ->ArgName("ranged")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_PlainCurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LayersUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlainCurlConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LayersConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PlainCurlExchange)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2)
    ->Threads(1)
    ->Threads(8);
BENCHMARK(BM_LayersExchange)
    ->ArgName("capped")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2)
    ->Threads(1)
    ->Threads(8);

}  // namespace
