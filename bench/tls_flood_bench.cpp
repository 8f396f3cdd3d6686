// A TLS handshake flood against the local API served on TLS (HTTP/2 offered), in a child process
// of its own so that its memory is measured alone: for a while (20 s unless a number of seconds
// is given) 8 clients make full handshakes and drop them, and one keeps up to 3,000 ClientHellos
// stalled after their first bytes, while a probe asks for /api/v1/health over a new TLS
// connection every 100 ms. Prints the handshakes made, the hellos opened, the server's resident
// size before, at its peak and 5 s after the flood, and the probe's worst and p99 times.
// Goal: RSS after the flood within 10 MiB of before; probe worst <= 500 ms.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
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
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_api.h"

namespace {

using Clock = std::chrono::steady_clock;

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  ::close(fd);
  return -1;
}

// A field of the process's status file, in MiB.
double StatusMiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024;
  }
  return -1;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// Serves until killed; writes its port to `out` first.
[[noreturn]] void Serve(int out) {
  vusk::bench::LocalAPI api({}, true);
  const uint16_t port = api.ok() ? api.Port() : 0;
  (void)!::write(out, &port, sizeof port);
  ::close(out);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::signal(SIGPIPE, SIG_IGN);
  int pipefd[2];
  if (::pipe(pipefd) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(pipefd[0]);
    Serve(pipefd[1]);
  }
  ::close(pipefd[1]);
  uint16_t port = 0;
  if (::read(pipefd[0], &port, sizeof port) != sizeof port || port == 0) {
    std::fprintf(stderr, "tls flood bench: the server did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = StatusMiB(server, "VmRSS:");

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> handshakes{0}, hellos{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
      while (!stop) {
        const int fd = Connect(port);
        if (fd < 0) continue;
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) ++handshakes;
        SSL_free(ssl);
        ::close(fd);
      }
      SSL_CTX_free(ctx);
    });
  }
  threads.emplace_back([&] {
    const std::string hello("\x16\x03\x01\x02\x00\x01", 6);
    std::vector<int> held;
    while (!stop) {
      // Those the server closed make room for new ones.
      std::erase_if(held, [](int fd) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          ::close(fd);
          return true;
        }
        return false;
      });
      while (held.size() < 3000 && !stop) {
        const int fd = Connect(port);
        if (fd < 0) break;
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        held.push_back(fd);
        ++hellos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : held) ::close(fd);
  });
  std::vector<double> probes;
  std::thread probe([&] {
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/v1/health";
    while (!stop) {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
      const auto start = Clock::now();
      const bool answered = curl_easy_perform(curl) == CURLE_OK;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      curl_easy_cleanup(curl);
      probes.push_back(answered ? ms : 1e9);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  double during = 0;
  for (int i = 0; i < seconds * 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    during = std::max(during, StatusMiB(server, "VmRSS:"));
  }
  stop = true;
  for (auto& t : threads) t.join();
  probe.join();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double after = StatusMiB(server, "VmRSS:");
  const double peak = StatusMiB(server, "VmHWM:");
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);

  std::sort(probes.begin(), probes.end());
  const double worst = probes.empty() ? 0 : probes.back();
  const double p99 = probes.empty() ? 0 : probes[std::min(probes.size() - 1, probes.size() * 99 / 100)];
  std::printf("TLS flood for %d s: %llu handshakes made, %llu hellos stalled\n", seconds,
              static_cast<unsigned long long>(handshakes.load()),
              static_cast<unsigned long long>(hellos.load()));
  std::printf("server RSS: %.1f MiB before, %.1f MiB most during (peak %.1f), %.1f MiB 5 s after\n", before,
              during, peak, after);
  std::printf("probe /api/v1/health over TLS: %zu asked, worst %.1f ms, p99 %.1f ms\n", probes.size(), worst,
              p99);
  const bool ok = after - before <= 10 && worst <= 500;
  std::printf("goal (after - before <= 10 MiB, worst <= 500 ms): %s\n", ok ? "met" : "MISSED");
  return ok ? 0 : 2;
}
