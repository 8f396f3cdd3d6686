// Bad input under load: for every operation of the served document, 64 clients send malformed,
// truncated, deeply nested and oversized bodies for a while (60 s unless a number of seconds is
// given) while a probe asks for /api/v1/health. The whole agent takes them: the built vusksrv
// over a fresh configuration folder, with the end-to-end suite's fake backend, both inside a
// network namespace with only loopback (run it as root, or where user namespaces are allowed).
// Requests carry the agent's key, so bodies reach binding and the handlers; shutdown is left
// out. Prints the requests sent, the answers by status for each kind of body, whether the agent
// still answers, its peak RSS and the probe's p99 beside the goals.
// Goal: 0 crashes, 0 hangs, peak RSS <= 200 MiB, probe p99 <= 50 ms.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "restapi/operations/vusk_api.h"

namespace {

using namespace vusk;
using Clock = std::chrono::steady_clock;

// One exchange on a new connection: the bytes sent, then the status line read back (0 when the
// agent closed without one).
int Exchange(uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int status = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    for (size_t sent = 0; sent < text.size();) {
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[64] = {};
    pollfd p{fd, POLLIN, 0};
    status = 0;
    if (::poll(&p, 1, 30000) == 1 && ::recv(fd, buf, sizeof(buf) - 1, 0) > 12) status = std::atoi(buf + 9);
  }
  ::close(fd);
  return status;
}

std::string Request(uint16_t port, const std::string& key, const std::string& method,
                    const std::string& target, const std::string& body, size_t declared) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Secret-Key: " + key + "\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(declared) + "\r\nConnection: close\r\n\r\n" + body;
}

// Every operation's path with its parameters filled in, but the one that stops the agent.
std::vector<std::pair<std::string, std::string>> Targets() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* op : restapi::operations::Operations()) {
    if (op->id == "shutdown") continue;
    std::string path = "/api/v1" + std::string(op->path);
    for (size_t open; (open = path.find('{')) != std::string::npos;)
      path.replace(open, path.find('}') - open + 1, "x1");
    out.emplace_back(std::string(op->method), path);
  }
  return out;
}

// The agent's peak resident size, from its own status file.
double PeakRSSMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return -1;
}

size_t Append(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (const std::string why = e2e::EnterLoopbackNamespace(); !why.empty()) {
    std::fprintf(stderr, "bad input bench: %s\n", why.c_str());
    return 1;
  }
  if (e2e::GuardProxyEnvironment() < 0) {
    std::fprintf(stderr, "bad input bench: no loopback port to point the proxy variables at\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_ALL);
  test::TempDir dir;
  auto [backend, backendWhy] = e2e::Backend::Start({});
  if (!backend) {
    std::fprintf(stderr, "bad input bench: %s\n", backendWhy.c_str());
    return 1;
  }
  auto [agent, agentWhy] = e2e::Agent::Start({.backendURL = backend->URL(), .configDir = dir.Join("config")});
  std::string why = agentWhy;
  if (!agent || !agent->WaitReady(why)) {
    std::fprintf(stderr, "bad input bench: %s\n", why.c_str());
    return 1;
  }
  const std::string base = agent->BaseURL();
  const auto port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  const std::string key = agent->SecretKey();
  std::fprintf(stderr, "agent %d on %s\n", static_cast<int>(agent->Process().Pid()), base.c_str());

  const auto targets = Targets();
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  struct Body {
    const char* kind;
    std::string text;
    size_t declared;
  };
  const std::vector<Body> bodies = {
      {"malformed", R"({"paths":["/a",)", 15},
      {"truncated (less than declared)", R"({"paths":["/a"]})", 4096},
      {"nested 100,000 deep", nested, nested.size()},
      {"oversized (300 KiB)", std::string(300 << 10, 'x'), 300 << 10},
      {"declared 1 TiB, none sent", "", size_t{1} << 40},
  };

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::mutex mu;
  std::map<size_t, std::map<int, uint64_t>> by_kind;
  std::vector<std::thread> clients;
  clients.reserve(64);
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&, c] {
      std::map<size_t, std::map<int, uint64_t>> mine;
      for (size_t i = static_cast<size_t>(c); !stop; ++i) {
        const auto& [method, target] = targets[i % targets.size()];
        const size_t kind = (i / targets.size() + static_cast<size_t>(c)) % bodies.size();
        const Body& b = bodies[kind];
        ++mine[kind][Exchange(port, Request(port, key, method, target, b.text, b.declared))];
        ++sent;
      }
      std::lock_guard lock(mu);
      for (const auto& [kind, statuses] : mine) {
        for (auto [status, n] : statuses) by_kind[kind][status] += n;
      }
    });
  }

  std::vector<double> probe_ms;
  bool alive = true;
  CURL* curl = curl_easy_init();
  const std::string health = base + "/api/v1/health";
  curl_slist* headers = curl_slist_append(nullptr, ("X-Secret-Key: " + key).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, health.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
    const auto t0 = Clock::now();
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    probe_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (status != 200) alive = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  for (auto& t : clients) t.join();
  long last = 0;
  alive = alive && agent->Process().Running() && curl_easy_perform(curl) == CURLE_OK &&
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &last) == CURLE_OK && last == 200;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  const double peak = PeakRSSMiB(agent->Process().Pid());
  const int exit = agent->Process().Stop(SIGTERM);

  std::sort(probe_ms.begin(), probe_ms.end());
  const double p99 =
      probe_ms.empty() ? 0 : probe_ms[std::min(probe_ms.size() - 1, probe_ms.size() * 99 / 100)];
  double load[3] = {};
  if (::getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("requests sent: %llu to %zu operations for %d s (load average %.1f)\n",
              static_cast<unsigned long long>(sent.load()), targets.size(), seconds, load[0]);
  for (const auto& [kind, statuses] : by_kind) {
    std::printf("  %s:\n", bodies[kind].kind);
    for (auto [status, n] : statuses) {
      std::printf("    status %d: %llu%s\n", status, static_cast<unsigned long long>(n),
                  status == 0  ? " (closed without an answer)"
                  : status < 0 ? " (no connection)"
                               : "");
    }
  }
  std::printf("agent alive: %s (exit %d after SIGTERM)           goal: yes, exit 0\n", alive ? "yes" : "NO",
              exit);
  std::printf("agent peak RSS: %.1f MiB                          goal: <= 200 MiB\n", peak);
  std::printf("probe p99: %.1f ms over %zu probes                goal: <= 50 ms\n", p99, probe_ms.size());
  return alive ? 0 : 1;
}
