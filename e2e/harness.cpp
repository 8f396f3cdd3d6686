/*
 * Runs the processes an end-to-end scenario needs and lets a test drive them over loopback HTTP. A
 * stack starts both storage emulators first, then optional fault proxies, then the fake backend,
 * since each later part is given the URLs of the earlier ones; the agent is started separately
 * with the backend's URL. Backend and agent are both held as child processes whose output a thread
 * collects, and readiness is judged from that output or by polling. The relay stands apart: it
 * forwards TCP with one thread per connection and reads an atomic switch to turn into a black hole
 * mid-connection. Failures to start come back as a null pointer with a reason.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/base/text.h"

// Handed to posix_spawn as it stands, so the proxy variables set by GuardProxyEnvironment reach
// the children only if that ran before they were started.
extern char** environ;

namespace vusk::e2e {

namespace {

using namespace std::chrono_literals;

// Two lowercase digits per byte, high half first: the byte 0xa7 gives "a7", and 16 bytes give 32
// characters.
std::string Hex(const unsigned char* data, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// With VUSK_ANSWER_LOG naming a folder, every answer of the agent's local API is appended there
// (one JSON line each, a file per test process) with the document it served, for the check that
// answers match the document (answers_match_document.js).
class AnswerLog {
 public:
  static AnswerLog& Get() {
    static AnswerLog log;
    return log;
  }
  // Needs no lock: dir_ is set in the constructor and not changed afterwards.
  bool On() const { return !dir_.empty(); }

  void Answer(const std::string& method, const std::string& path, const HttpAnswer& a) {
    // Status 0 is left out of the log, so the polls WaitReady makes before it gets an HTTP status
    // add no lines.
    if (!On() || a.status == 0) return;
    // Indent -1 keeps the JSON on one line, as the file format needs, and the replace handler
    // stops a body that is not valid UTF-8 from making dump throw.
    const std::string line =
        json{{"method", method}, {"path", path}, {"status", a.status}, {"body", a.body}}.dump(
            -1, ' ', false, json::error_handler_t::replace) +
        "\n";
    // One lock around the open, append and close keeps lines from different threads whole.
    std::lock_guard lk(mu_);
    std::ofstream(dir_ + "/answers-" + std::to_string(::getpid()) + ".jsonl", std::ios::app) << line;
  }

  // The first document of this process is kept: they differ only in the port.
  void Document(const std::string& text) {
    // The flag is tested and set under the lock, so two threads that arrive together cannot both
    // write the document.
    std::lock_guard lk(mu_);
    if (!On() || documented_) return;
    documented_ = true;
    std::ofstream(dir_ + "/document-" + std::to_string(::getpid()) + ".json") << text;
  }

 private:
  AnswerLog() {
    const char* dir = std::getenv("VUSK_ANSWER_LOG");
    if (dir == nullptr || *dir == '\0') return;
    // The error code overload keeps a folder that cannot be made from throwing; dir_ is set all
    // the same.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    dir_ = dir;
  }
  std::string dir_;
  std::mutex mu_;
  bool documented_ = false;
};

// Binds fd to a port of 127.0.0.1 the kernel picks and answers it; 0 when that fails.
int BoundPort(int fd) {
  // The zeroed address leaves the port at 0, which asks the kernel to choose; getsockname then
  // overwrites addr with the port chosen. The descriptor stays the caller's to close, on failure
  // too.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

}  // namespace

int GuardProxyEnvironment() {
  // A bound socket that never listens: every connection to it is refused, and no one else can
  // take the port while it is held (for the life of the process).
  static const int port = [] {
    // Runs once per process; later calls reuse the port and set the same variables again.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int bound = BoundPort(fd);
    // Closed only on failure. On success the descriptor is left open on purpose, because closing
    // it would give up the port.
    if (bound == 0 && fd >= 0) ::close(fd);
    return bound;
  }();
  // Leaves before the first setenv, so a failure changes none of the variables.
  if (port == 0) return -1;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::setenv(name, proxy.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): before any thread starts
  }
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    ::setenv(name, "127.0.0.1,localhost,::1", 1);  // NOLINT(concurrency-mt-unsafe): as above
  }
  return port;
}

int FreePort() {
  // The socket is closed before the number is returned, so nothing reserves the port: the caller
  // should bind it soon.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int port = BoundPort(fd);
  if (fd >= 0) ::close(fd);
  return port;
}

// --- Relay ---

std::pair<std::unique_ptr<Relay>, std::string> Relay::Start(int targetPort) {
  // From here on an early return runs ~Relay, which therefore has to cope with an acceptor thread
  // that was not started.
  std::unique_ptr<Relay> r(new Relay());
  r->target_ = targetPort;
  r->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(r->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(r->listener_, 512) != 0 ||
      ::getsockname(r->listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return {nullptr, std::string("relay listener: ") + base::ErrnoText(errno)};
  }
  r->port_ = ntohs(addr.sin_port);
  // The thread keeps the raw pointer: moving the unique_ptr to the caller does not move the Relay,
  // and the destructor joins the thread before the object goes.
  r->acceptor_ = std::thread([p = r.get()] { p->Accept(); });
  return {std::move(r), ""};
}

Relay::~Relay() {
  // Accept and the pumps look at this flag between polls of at most 50 ms, so they need no other
  // wake-up to notice it.
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // The acceptor goes first, because it is what adds to pumps_; once it is joined the list can no
  // longer grow.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  // Held while joining, which works because Pump takes headsMu_ and not mu_. A pump that locked
  // mu_ would deadlock here.
  std::lock_guard lk(mu_);
  for (auto& t : pumps_) t.join();
}

// A prefix match on what one read began with: "GET /v1/portals/" finds "GET /v1/portals/7
// HTTP/1.1".
bool Relay::SwallowedCall(std::string_view head, bool stillOpen) const {
  std::lock_guard lk(headsMu_);
  for (const auto& [h, fd] : heads_) {
    if (h.starts_with(head) && (!stillOpen || fd >= 0)) return true;
  }
  return false;
}

std::string Relay::SwallowedHeads() const {
  std::lock_guard lk(headsMu_);
  std::string out;
  for (const auto& [h, fd] : heads_) out += h + (fd >= 0 ? " (open)\n" : "\n");
  return out;
}

void Relay::Accept() {
  while (!stop_) {
    pollfd pf{listener_, POLLIN, 0};
    // The timeout bounds how long a stop goes unseen; a timeout and a poll error both just go
    // round again.
    if (::poll(&pf, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lk(mu_);
    // The thread takes over the client descriptor and closes it in Pump. Ended threads stay in the
    // list until the destructor joins them.
    pumps_.emplace_back([this, client] { Pump(client); });
  }
}

void Relay::Pump(int client) {
  // Counts the connection before upstream is tried, so one whose connect fails is also counted
  // until it is closed.
  ++open_;
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(target_));
  // When the target refuses, the loop is skipped and both sockets are closed, so the caller sees
  // its connection end.
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buf[65536];
    bool open = true;
    while (open && !stop_) {
      // Read again each round, so BlackHole also takes hold of connections already open and lets
      // them go on when switched off. Bytes swallowed meanwhile are lost to the target.
      if (held_) {
        // Read and drop what the caller sends, pass nothing back: it waits for ever.
        pollfd in{client, POLLIN, 0};
        // Only the client is watched here, so an upstream that closes goes unnoticed while held,
        // and the caller keeps waiting.
        if (::poll(&in, 1, 50) <= 0) continue;
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) {
          open = false;
        } else {
          const std::string_view got(buf, static_cast<size_t>(n));
          {
            std::lock_guard lk(headsMu_);
            // Keeps the text up to the first CRLF, or the whole read when there is none. An entry
            // stands for a read, not a request: a request that arrives in two reads adds two
            // entries, the second starting wherever the split fell.
            heads_.emplace_back(got.substr(0, got.find("\r\n")), client);
          }
          ++swallowed_;
        }
        continue;
      }
      // Both directions share this thread. Index 0 is the client and 1 the upstream, so 1 - i
      // below is the side to write to.
      if (::poll(fds, 2, 50) <= 0) continue;
      // Held while this poll waited: what arrived is the black hole's.
      if (held_) continue;
      for (int i = 0; i < 2 && open; ++i) {
        // Hang-up and error also go on to read, which returns any bytes still waiting and then 0
        // or -1, ending the connection.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        // End of input from either side closes both; a half-closed connection is not kept going.
        if (n <= 0) {
          open = false;
          break;
        }
        // A write may take only part: with 1000 bytes read and 600 taken, off becomes 600 and the
        // next round sends the other 400.
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::write(fds[1 - i].fd, buf + off, static_cast<size_t>(n - off));
          if (w <= 0) {
            open = false;
            break;
          }
          off += w;
        }
      }
    }
  }
  {
    // Must come before the close: the kernel may give the same number to the next connection, and
    // old entries would then look open again.
    std::lock_guard lk(headsMu_);
    for (auto& [head, fd] : heads_) {
      if (fd == client) fd = -1;
    }
  }
  ::close(upstream);
  ::close(client);
  --open_;
}

std::string BuiltBinary(const char* variable) {
  // A variable that is set but empty counts as unset. Names other than "VUSK_BINARY" fall back to
  // the fake backend's path.
  if (const char* path = std::getenv(variable); path != nullptr && *path != '\0') return path;
  return std::string_view(variable) == "VUSK_BINARY" ? VUSK_AGENT_PATH : VUSK_FAKE_BACKEND_PATH;
}

// --- Child ---

std::pair<std::unique_ptr<Child>, std::string> Child::Start(Params p) {
  std::unique_ptr<Child> c(new Child());
  int fds[2];
  // Close-on-exec keeps both pipe ends out of other children; a stray copy of the write end would
  // hold back the end of file Drain waits for.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {nullptr, "pipe failed"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output and error share one pipe, so they are kept in the order written. The copies made by
  // dup2 do not carry close-on-exec and so survive into the program.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child leader of a new group whose id is its pid, which is what lets Stop
  // signal the whole group with -pid. The emptied mask keeps signals blocked in the calling
  // thread, such as SIGTERM, from staying blocked in the child.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> argv;
  // These pointers lead into p.argv, which must stay unchanged until posix_spawn returns.
  for (auto& a : p.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The path is used as given, without a PATH search, and the error is the return value rather
  // than errno.
  int rc = ::posix_spawn(&c->pid_, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  // The parent's write end is closed by now; while it was open, read would not report end of file
  // even after the child ended.
  c->out_ = fds[0];
  if (rc != 0) {
    // A failed spawn leaves the pid unspecified; -1 makes Running answer false, so the destructor
    // signals nothing.
    c->pid_ = -1;
    return {nullptr, "cannot start " + p.argv[0] + ": " + base::ErrnoText(rc)};
  }
  // Reading from the start keeps the child from blocking on a full pipe while the test is busy
  // elsewhere.
  c->drain_ = std::thread([raw = c.get()] { raw->Drain(); });
  if (p.ready.empty()) return {std::move(c), ""};
  const auto deadline = std::chrono::steady_clock::now() + p.readyTimeout;
  while (c->Output().find(p.ready) == std::string::npos) {
    // Running also waits briefly for the last output, so the message can hold what the child wrote
    // as it died. Returning null here destroys the Child, which stops and cleans up.
    if (!c->Running()) return {nullptr, p.argv[0] + " ended at start; it wrote:\n" + c->Output()};
    if (std::chrono::steady_clock::now() > deadline) {
      return {nullptr, p.argv[0] + " did not get ready; it wrote:\n" + c->Output()};
    }
    std::this_thread::sleep_for(5ms);
  }
  return {std::move(c), ""};
}

void Child::Drain() {
  char buf[4096];
  for (;;) {
    // Blocks without the lock, so Output can be called meanwhile. End of file comes once no
    // process holds the write end, including those the child started.
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      drained_ = true;
      break;
    }
    std::lock_guard lk(mu_);
    output_.append(buf, static_cast<size_t>(n));
  }
}

std::string Child::Output() const {
  std::lock_guard lk(mu_);
  return output_;
}

bool Child::Running() {
  // A child already reaped, or not started, answers false without another waitpid.
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs. When it has ended, this call also reaps it, so exit_ is
  // filled only through here.
  pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    // A normal exit keeps its code; death by SIGKILL, signal 9, gives 137.
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Forgotten once reaped, because the kernel may reuse the number. The wait below is capped at
    // 200 rounds of 5 ms, about a second.
    pid_ = -1;
    // What it wrote last is read before anyone looks (unless something it started holds the pipe).
    for (int i = 0; i < 200 && !drained_; ++i) std::this_thread::sleep_for(5ms);
    return false;
  }
  return true;
}

int Child::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Running is asked before the clock, so even a zero timeout notices a child that has already
  // ended.
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
  return exit_;
}

int Child::Stop(int sig, std::chrono::milliseconds grace) {
  if (Running()) {
    // Copied because Running, called through Wait, sets pid_ to -1 on reaping, while the group is
    // still signalled afterwards.
    const pid_t group = pid_;
    ::kill(-group, sig);
    // Negative means only that the grace ran out: exit codes start at 0 and deaths by signal at
    // 129.
    if (Wait(grace) < 0) {
      ::kill(-group, SIGKILL);
      Wait(std::chrono::seconds(30));
    }
    // Whatever the child started goes with it.
    ::kill(-group, SIGKILL);
  }
  // For a child that had already ended, this is the code kept when it was reaped, so Stop can be
  // called again.
  return exit_;
}

Child::~Child() {
  // The order matters: stopping the group closes the pipe's write ends, which lets Drain finish
  // and be joined, and only then is the descriptor it reads closed.
  Stop(SIGTERM);
  if (drain_.joinable()) drain_.join();
  if (out_ >= 0) ::close(out_);
}

// --- Backend ---

std::pair<std::unique_ptr<Backend>, std::string> Backend::Start(const Params& p) {
  const std::string binary = BuiltBinary("VUSK_FAKE_BACKEND");
  std::vector<std::string> argv = {binary, "--s3-url=" + p.s3URL, "--blob-url=" + p.blobURL,
                                   "--blob-sas=" + p.blobSAS,
                                   "--max-chunk-size=" + std::to_string(p.maxChunkSize)};
  if (!p.storageURL.empty()) argv.push_back("--storage-url=" + p.storageURL);
  if (!p.s3Front.empty()) argv.push_back("--s3-front=" + p.s3Front);
  if (!p.blobFront.empty()) argv.push_back("--blob-front=" + p.blobFront);
  auto [child, why] = Child::Start({.argv = std::move(argv), .ready = "listening on 127.0.0.1:"});
  if (!child) return {nullptr, why};
  std::unique_ptr<Backend> b(new Backend());
  std::string out = child->Output();
  // 23 is the length of the searched text, so at points to the first digit of the port.
  // Child::Start returned only after seeing that text, so find succeeds.
  size_t at = out.find("listening on 127.0.0.1:") + 23;
  // The line may still be arriving; wait for its end.
  while (out.find('\n', at) == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out = child->Output();
  }
  b->url_ = "http://127.0.0.1:" + out.substr(at, out.find('\n', at) - at);
  b->child_ = std::move(child);
  return {std::move(b), ""};
}

std::vector<json> Backend::Requests(const std::string& kind) const {
  HttpAnswer got = Send({.url = url_ + "/_control/requests"});
  std::vector<json> out;
  // With exceptions off, a body that does not parse gives a discarded value, which is not an
  // object: a failed call therefore looks like an empty list.
  json all = json::parse(got.body, nullptr, false);
  if (!all.is_object()) return out;
  for (const auto& r : all["requests"]) {
    if (kind.empty() || r.value("kind", "") == kind) out.push_back(r);
  }
  return out;
}

size_t Backend::Count(const std::string& kind, const std::string& targetPart) const {
  size_t n = 0;
  for (const auto& r : Requests(kind)) {
    // Both filters must match; an empty targetPart lets each request of the kind count.
    if (targetPart.empty() || r.value("target", "").find(targetPart) != std::string::npos) ++n;
  }
  return n;
}

void Backend::Fault(const json& fault) const {
  Send({.method = "POST", .url = url_ + "/_control/faults", .body = fault.dump()});
}

void Backend::Chaos(const json& chaos) const {
  Send({.method = "POST", .url = url_ + "/_control/chaos", .body = chaos.dump()});
}

void Backend::ClearFaults() const { Send({.method = "DELETE", .url = url_ + "/_control/faults"}); }

json Backend::State() const {
  // Gives a discarded value, not an exception, when the answer is not JSON.
  return json::parse(Send({.url = url_ + "/_control/state"}).body, nullptr, false);
}

std::pair<int, std::string> Backend::Object(const std::string& fileID) const {
  HttpAnswer got = Send({.url = url_ + "/_control/object?file=" + Escape(fileID)});
  return {got.status, got.body};
}

json Backend::Seed(const json& package) const {
  // Seeding uploads to the storage emulators, which can drop a connection on a loaded machine; a
  // seed is the test's set-up, so it is tried again, and the last failure comes back as answered.
  HttpAnswer got;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(200ms);
    got = Send({.method = "POST", .url = url_ + "/_control/packages", .body = package.dump()});
    // Success returns the backend's parsed answer. After three failures the caller gets an object
    // with status, error and body instead, so a test should check what it received.
    if (got.status >= 200 && got.status <= 299) return json::parse(got.body, nullptr, false);
  }
  return json{{"status", got.status}, {"error", got.error}, {"body", got.body}};
}

// --- Stack ---

namespace {

std::pair<std::unique_ptr<Stack>, std::string> StartStack(int64_t maxChunkSize, const uint64_t* proxySeed) {
  auto stack = std::make_unique<Stack>();
  // Each part stays in a local until the backend is up, so a failure on the way destroys, and
  // thereby stops, what was already started.
  auto [s3, s3Why] = test::StorageEmulator::Start(test::StorageEmulator::Kind::kS3);
  if (!s3) return {nullptr, s3Why};
  auto [blob, blobWhy] = test::StorageEmulator::Start(test::StorageEmulator::Kind::kBlob);
  if (!blob) return {nullptr, blobWhy};
  // Without proxies the two front addresses stay empty, and Backend::Start then leaves out their
  // flags.
  Backend::Params params{.s3URL = s3->BaseURL(),
                         .blobURL = blob->BaseURL(),
                         .blobSAS = blob->AccountSAS(),
                         .maxChunkSize = maxChunkSize};
  if (proxySeed != nullptr) {
    auto [s3Proxy, s3ProxyWhy] =
        FaultProxy::Start({.upstream = s3->BaseURL(), .seed = *proxySeed, .shortenUploads = true});
    if (!s3Proxy) return {nullptr, s3ProxyWhy};
    // Seed 7 gives the S3 proxy 7 and this one 8, so a run can be repeated from one number while
    // the two differ. Only the S3 proxy is asked to shorten uploads.
    auto [blobProxy, blobProxyWhy] = FaultProxy::Start({.upstream = blob->BaseURL(), .seed = *proxySeed + 1});
    if (!blobProxy) return {nullptr, blobProxyWhy};
    params.s3Front = s3Proxy->URL();
    params.blobFront = blobProxy->URL();
    stack->s3Proxy = std::move(s3Proxy);
    stack->blobProxy = std::move(blobProxy);
  }
  auto [backend, why] = Backend::Start(params);
  if (!backend) return {nullptr, why};
  stack->s3 = std::move(s3);
  stack->blob = std::move(blob);
  stack->backend = std::move(backend);
  return {std::move(stack), ""};
}

}  // namespace

std::pair<std::unique_ptr<Stack>, std::string> Stack::Start(int64_t maxChunkSize) {
  return StartStack(maxChunkSize, nullptr);
}

std::pair<std::unique_ptr<Stack>, std::string> Stack::StartProxied(uint64_t seed, int64_t maxChunkSize) {
  return StartStack(maxChunkSize, &seed);
}

// --- Agent ---

std::pair<std::unique_ptr<Agent>, std::string> Agent::Start(Params p) {
  const std::string binary = BuiltBinary("VUSK_BINARY");
  std::unique_ptr<Agent> a(new Agent());
  unsigned char raw[16];
  // A new key for each start: a restart over the same configuration folder answers to a different
  // key and usually another port, so read both from the new Agent.
  RAND_bytes(raw, sizeof raw);
  a->key_ = Hex(raw, sizeof raw);
  a->port_ = FreePort();
  if (a->port_ == 0) return {nullptr, "no free loopback port for the agent"};
  std::vector<std::string> argv = {binary,
                                   "-listen=http://127.0.0.1:" + std::to_string(a->port_),
                                   "-config-dir=" + p.configDir,
                                   "-api=" + p.backendURL,
                                   "-secret-key=" + a->key_,
                                   "-chunk-size=5MB",
                                   "-log-level=debug"};
  argv.insert(argv.end(), p.extraArgs.begin(), p.extraArgs.end());
  // No ready text is given, so this returns as soon as the process exists; call WaitReady before
  // using the local API.
  auto [child, why] = Child::Start({.argv = argv});
  if (!child) return {nullptr, why};
  a->child_ = std::move(child);
  return {std::move(a), ""};
}

bool Agent::WaitReady(std::string& why, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    HttpAnswer got = Call("GET", "/api/v1/health");
    if (got.status == 200) {
      // Fetched only when logging is on, and after health has answered, since the document comes
      // from the same server.
      if (AnswerLog::Get().On()) {
        AnswerLog::Get().Document(Send({.url = BaseURL() + "/swagger.json", .timeout = 30s}).body);
      }
      return true;
    }
    // Asked after the failed call, so an agent that dies at start is reported at once with its
    // output instead of at the timeout.
    if (!child_->Running()) {
      why = "the agent ended before its local API answered; it wrote:\n" + child_->Output();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      why = "the agent's local API did not answer (last: " + std::to_string(got.status) + " " + got.error +
            "); it wrote:\n" + child_->Output();
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

HttpAnswer Agent::Call(const std::string& method, const std::string& path, const std::string& body,
                       HeaderList headers) const {
  bool keyed = false;
  // A key header from the caller wins, which is how a test sends a wrong key. The comparison is
  // case-sensitive, so "x-secret-key" would not count and the real key would be added too.
  for (const auto& [k, v] : headers) keyed = keyed || k == "X-Secret-Key" || k == "X-API-Key";
  if (!keyed) headers.emplace_back("X-Secret-Key", key_);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  HttpAnswer got = Send({.method = method,
                         .url = BaseURL() + path,
                         .headers = headers,
                         .body = body,
                         .timeout = std::chrono::seconds(30)});
  AnswerLog::Get().Answer(method, path, got);
  return got;
}

json Agent::CallJSON(const std::string& method, const std::string& path, const std::string& body) const {
  // Status and transport errors are dropped, and a body that is not JSON gives a discarded value;
  // use Call when the status matters.
  return json::parse(Call(method, path, body).body, nullptr, false);
}

}  // namespace vusk::e2e
