// Bad input under load: for every operation of the served document, 64 clients send malformed,
// truncated, deeply nested and oversized bodies for a while (60 s unless a number of seconds is
// given) while a probe asks for /api/v1/health. The local API server runs in this process with
// the whole route table, key check and guard as the agent wires them, without a service behind
// the slots (their default answer is 501 after binding). Prints the requests sent, the answers by
// status, whether the server still answers, the peak RSS and the probe's p99.
// Goal: 0 crashes, 0 hangs, peak RSS <= 200 MiB, probe p99 <= 50 ms.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_api.h"

namespace {

using namespace vusk;
using Clock = std::chrono::steady_clock;

// One exchange on a new connection: the bytes sent, then the status line read back (0 when the
// server closed without one).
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

std::string Request(uint16_t port, const std::string& method, const std::string& target,
                    const std::string& body, size_t declared) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n" + "Content-Length: " + std::to_string(declared) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Every operation's path with its parameters filled in.
std::vector<std::pair<std::string, std::string>> Targets() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* op : restapi::operations::Operations()) {
    std::string path = "/api/v1" + std::string(op->path);
    for (size_t open; (open = path.find('{')) != std::string::npos;)
      path.replace(open, path.find('}') - open + 1, "x1");
    out.emplace_back(std::string(op->method), path);
  }
  return out;
}

size_t PeakRSSKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<size_t>(u.ru_maxrss);
}

size_t Append(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  curl_global_init(CURL_GLOBAL_ALL);
  bench::LocalAPI served({});
  if (!served.ok()) return 1;
  const uint16_t port = served.Port();

  std::fprintf(stderr, "serving on 127.0.0.1:%u\n", port);
  const auto targets = Targets();
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<std::pair<std::string, size_t>> bodies = {
      {R"({"paths":["/a",)", 16},                // malformed
      {R"({"paths":["/a"]})", 4096},             // truncated: less than declared
      {nested, nested.size()},                   // deeply nested
      {std::string(300 << 10, 'x'), 300 << 10},  // oversized for most rows
      {"", size_t{1} << 40},                     // a declared body beyond every limit
  };

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::mutex mu;
  std::map<int, uint64_t> by_status;
  std::vector<std::thread> clients;
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&, c] {
      std::map<int, uint64_t> mine;
      for (size_t i = static_cast<size_t>(c); !stop; ++i) {
        const auto& [method, target] = targets[i % targets.size()];
        const auto& [body, declared] = bodies[(i / targets.size() + static_cast<size_t>(c)) % bodies.size()];
        ++mine[Exchange(port, Request(port, method == "GET" ? "POST" : method, target, body, declared))];
        ++sent;
      }
      std::lock_guard lock(mu);
      for (auto [status, n] : mine) by_status[status] += n;
    });
  }

  std::vector<double> probe_ms;
  bool alive = true;
  CURL* curl = curl_easy_init();
  const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/health";
  curl_easy_setopt(curl, CURLOPT_URL, health.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
    const auto t0 = Clock::now();
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    probe_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (status == 0) alive = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  for (auto& t : clients) t.join();
  long last = 0;
  alive = alive && curl_easy_perform(curl) == CURLE_OK &&
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &last) == CURLE_OK && last > 0;
  curl_easy_cleanup(curl);
  served.Stop();

  std::sort(probe_ms.begin(), probe_ms.end());
  const double p99 =
      probe_ms.empty() ? 0 : probe_ms[std::min(probe_ms.size() - 1, probe_ms.size() * 99 / 100)];
  std::printf("requests sent: %llu\n", static_cast<unsigned long long>(sent.load()));
  for (auto [status, n] : by_status) {
    std::printf("  status %d: %llu%s\n", status, static_cast<unsigned long long>(n),
                status == 0  ? " (closed without an answer)"
                : status < 0 ? " (no connection)"
                             : "");
  }
  std::printf("server alive: %s\n", alive ? "yes" : "NO");
  std::printf("peak RSS: %.1f MiB\n", static_cast<double>(PeakRSSKiB()) / 1024);
  std::printf("probe p99: %.1f ms over %zu probes\n", p99, probe_ms.size());
  return alive ? 0 : 1;
}
