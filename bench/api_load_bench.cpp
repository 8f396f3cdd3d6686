// The local API server's cost per request: the server as the agent wires it (route table, key
// check, loopback guard), `/api/v1/health` answered as the agent answers it, under
// `wrk -t4 -c64` for a few seconds, in the same run as nginx answering the same status and body
// from a static file on loopback, over HTTP/1.1 (the server speaks HTTP/2 only over TLS).
// Targets: at least 0.5 x nginx's requests per second, p99 at most 5 ms.
//
// VUSK_API_BENCH_SECONDS sets each run's length (5), VUSK_API_BENCH_ROUNDS the rounds (3).
// nginx runs as this user from a folder of its own; nothing leaves loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_avg.h"
#include "bench/local_api.h"
#include "bench/wrk_output.h"
#include "restapi/operations/system.h"

namespace {

using namespace vusk;
namespace fs = std::filesystem;

constexpr const char* kKey = "bench-secret-key";

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct Load {
  double rps = 0, p99ms = 0;
  bool ok = false;
};

Load Wrk(const std::string& url, int seconds) {
  const std::string out = Run("wrk -t4 -c64 -d" + std::to_string(seconds) + "s --latency -H 'X-Secret-Key: " +
                              kKey + "' '" + url + "' 2>&1");
  const bench::WrkFigures w = bench::ParseWrk(out);
  Load l{.rps = w.rps, .p99ms = w.p99ms, .ok = w.rps > 0 && !w.errors};
  if (!l.ok) std::printf("  wrk on %s:\n%s\n", url.c_str(), out.c_str());
  return l;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

pid_t StartNginx(const fs::path& root, uint16_t port, const std::string& body) {
  fs::create_directories(root / "tmp");
  std::ofstream(root / "health.json") << body;
  fs::permissions(root / "health.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
  std::ofstream(root / "nginx.conf")
      << "daemon off;\nworker_processes 4;\npid " << (root / "nginx.pid").string() << ";\nerror_log "
      << (root / "error.log").string() << ";\nevents { worker_connections 4096; }\nhttp {\n"
      << "  access_log off;\n  keepalive_requests 1000000;\n  client_body_temp_path " << (root / "tmp").string()
      << ";\n  server {\n    listen 127.0.0.1:" << port << ";\n"
      << "    location = /api/v1/health { default_type application/json; alias "
      << (root / "health.json").string() << "; }\n  }\n}\n";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("nginx", "nginx", "-c", (root / "nginx.conf").c_str(), "-p", root.c_str(),
             static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace

int main() {
  if (!Have("wrk") || !Have("nginx")) {
    std::printf("api_load_bench: skipped, wrk and nginx are needed (apt-get install wrk nginx-light)\n");
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  const char* secondsText = std::getenv("VUSK_API_BENCH_SECONDS");
  const char* roundsText = std::getenv("VUSK_API_BENCH_ROUNDS");
  const int seconds = std::max(1, secondsText ? std::atoi(secondsText) : 5);
  const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 3);

  restapi::APIHandlers handlers{
      .install =
          [](restapi::operations::VuskAPI& a) {
            a.HealthHandler = [](restapi::operations::HealthParams, const std::optional<restapi::operations::Principal>&) {
              auto r = std::make_unique<restapi::operations::HealthOK>();
              r->Payload = models::OK{.Code = 200};
              return restapi::operations::ResponderPtr(std::move(r));
            };
          },
      .secret_key = kKey};
  bench::LocalAPI served(handlers);
  if (!served.ok()) return 1;
  const uint16_t port = served.Port();
  const std::string agentURL = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/health";
  const std::string body = Run("curl -s -H 'X-Secret-Key: " + std::string(kKey) + "' " + agentURL);

  std::string tmpl = (fs::temp_directory_path() / "vusk-api-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  // nginx's workers may run as another user: they must reach the body's file.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // A port that was free a moment ago.
  const uint16_t nginxPort = bench::LoopbackListener()->Port();
  const pid_t nginx = StartNginx(root, nginxPort, body);
  const std::string nginxURL = "http://127.0.0.1:" + std::to_string(nginxPort) + "/api/v1/health";
  for (int i = 0; i < 100 && Run("curl -s " + nginxURL) != body; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  std::printf("GET /api/v1/health (%zu bytes), wrk -t4 -c64 -d%ds, %d rounds\n", body.size(), seconds, rounds);
  std::vector<double> agentRPS, agentP99, nginxRPS, nginxP99, ratio;
  bool ok = true;
  for (int r = 0; r < rounds; ++r) {
    const bool agentFirst = r % 2 == 0;
    Load a, n;
    const double before = bench::LoadAverage();
    if (agentFirst) a = Wrk(agentURL, seconds);
    n = Wrk(nginxURL, seconds);
    if (!agentFirst) a = Wrk(agentURL, seconds);
    ok = ok && a.ok && n.ok;
    agentRPS.push_back(a.rps);
    agentP99.push_back(a.p99ms);
    nginxRPS.push_back(n.rps);
    nginxP99.push_back(n.p99ms);
    ratio.push_back(n.rps > 0 ? a.rps / n.rps : 0);
    std::printf("  round %d: agent %.0f req/s (p99 %.2f ms), nginx %.0f req/s (p99 %.2f ms), ratio %.2f; %s\n",
                r + 1, a.rps, a.p99ms, n.rps, n.p99ms, ratio.back(),
                bench::LoadNote(before, bench::LoadAverage()).c_str());
    std::fflush(stdout);
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("agent %.0f req/s, nginx %.0f req/s, ratio %.2f (target >= 0.5), agent p99 %.2f ms (target <= 5), "
              "nginx p99 %.2f ms; peak RSS %.1f MiB\n",
              Median(agentRPS), Median(nginxRPS), Median(ratio), Median(agentP99), Median(nginxP99),
              static_cast<double>(ru.ru_maxrss) / 1024);

  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);
  fs::remove_all(root);
  served.Stop();
  return ok ? 0 : 1;
}
