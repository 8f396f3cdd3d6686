// The local API server's cost per request: the server as the agent wires it (route table, key
// check, loopback guard), `/api/v1/health` answered as the agent answers it, under
// `wrk -t4 -c64` for a few seconds, in the same run as nginx answering the same status and body
// from a static file on loopback, over HTTP/1.1. Targets: at least 0.5 x nginx's requests per
// second, p99 at most 5 ms. Then the same over HTTP/2, which the server speaks only on TLS (ALPN
// "h2"): h2load -c64 -m8 against the server with its own fresh certificate and against nginx with
// another of the same kind; skipped with a note when h2load (Debian's nghttp2-client) is missing.
//
// The HTTP/1.1 rounds are repeated with one wrk thread on 8 connections, beside nginx again, which
// tells a tail of the machine's run queue from one of the server's.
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
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_avg.h"
#include "bench/local_api.h"
#include "bench/verdict.h"
#include "bench/wrk_output.h"
#include "restapi/cert.h"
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

// One run's requests per second and its latency figure (wrk's p99, h2load's mean request time).
struct Load {
  double rps = 0, latencyMs = 0;
  bool ok = false;
};

Load Wrk(const std::string& url, int seconds, const std::string& callers = "-t4 -c64") {
  const std::string out = Run("wrk " + callers + " -d" + std::to_string(seconds) +
                              "s --latency -H 'X-Secret-Key: " + kKey + "' '" + url + "' 2>&1");
  const bench::WrkFigures w = bench::ParseWrk(out);
  Load l{.rps = w.rps, .latencyMs = w.p99ms, .ok = w.rps > 0 && !w.errors};
  if (!l.ok) std::printf("  wrk on %s:\n%s\n", url.c_str(), out.c_str());
  return l;
}

// The count before each word of one of h2load's lines ("requests: 9 total, 9 started, 9 done, ...").
std::map<std::string, long long> Counts(const std::string& line) {
  std::map<std::string, long long> out;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string n, word; words >> n >> word;) {
    if (word.ends_with(",")) word.pop_back();
    out[word] = std::atoll(n.c_str());
  }
  return out;
}

// ok: every request done got a 2xx.
Load RunH2load(const std::string& url, int seconds) {
  const std::string out = Run("h2load -t4 -c64 -m8 -D " + std::to_string(seconds) +
                              " -H 'X-Secret-Key: " + kKey + "' '" + url + "' 2>&1");
  Load h;
  std::map<std::string, long long> requests, codes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string a, b, c, d, e, mean;
    words >> a >> b;
    if (a == "finished" && b == "in") {
      words >> c >> d;  // "5.00s," "23456.20"
      h.rps = std::atof(d.c_str());
    } else if (a == "requests:") {
      requests = Counts(line);
    } else if (a == "status" && b == "codes:") {
      codes = Counts(line);
    } else if (a == "time" && b == "for") {
      words >> c >> d >> e >> mean;  // "request:" min max mean
      h.latencyMs = bench::LatencyMs(mean);
    }
  }
  h.ok = h.rps > 0 && requests["done"] > 0 && requests["succeeded"] == requests["done"] &&
         codes["2xx"] == requests["done"];
  if (!h.ok) std::printf("  h2load on %s:\n%s\n", url.c_str(), out.c_str());
  return h;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct Medians {
  bool ok = true;    // false when a run failed
  bool ran = false;  // whether any round measured the agent
  double ratio = 0;
  double agentLatencyMs = 0;
};

// Rounds of the agent's run and nginx's, the order alternating; prints each round and the
// medians, latency labelled as what.
Medians Rounds(int rounds, const char* what, const std::function<Load()>& agent,
               const std::function<Load()>& nginx) {
  std::vector<double> agentRPS, agentLat, nginxRPS, nginxLat, ratio;
  bool ok = true;
  for (int r = 0; r < rounds; ++r) {
    const bool agentFirst = r % 2 == 0;
    Load a, n;
    const double before = bench::LoadAverage();
    if (agentFirst) a = agent();
    n = nginx();
    if (!agentFirst) a = agent();
    ok = ok && a.ok && n.ok;
    agentRPS.push_back(a.rps);
    agentLat.push_back(a.latencyMs);
    nginxRPS.push_back(n.rps);
    nginxLat.push_back(n.latencyMs);
    ratio.push_back(n.rps > 0 ? a.rps / n.rps : 0);
    std::printf("  round %d: agent %.0f req/s (%s %.2f ms), nginx %.0f req/s (%s %.2f ms), ratio %.2f; %s\n",
                r + 1, a.rps, what, a.latencyMs, n.rps, what, n.latencyMs, ratio.back(),
                bench::LoadNote(before, bench::LoadAverage()).c_str());
    std::fflush(stdout);
  }
  std::printf("agent %.0f req/s, nginx %.0f req/s, ratio %.2f, agent %s %.2f ms, nginx %s %.2f ms\n",
              Median(agentRPS), Median(nginxRPS), Median(ratio), what, Median(agentLat), what,
              Median(nginxLat));
  const bool ran = std::any_of(agentRPS.begin(), agentRPS.end(), [](double rps) { return rps > 0; });
  return {.ok = ok, .ran = ran, .ratio = Median(ratio), .agentLatencyMs = Median(agentLat)};
}

// nginx on port, and on tlsPort with TLS and HTTP/2 when tlsPort is set (root holds cert.pem and
// key.pem then).
pid_t StartNginx(const fs::path& root, uint16_t port, uint16_t tlsPort, const std::string& body) {
  fs::create_directories(root / "tmp");
  std::ofstream(root / "health.json") << body;
  fs::permissions(root / "health.json", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  std::ofstream conf(root / "nginx.conf");
  conf << "daemon off;\nworker_processes 4;\npid " << (root / "nginx.pid").string() << ";\nerror_log "
       << (root / "error.log").string() << ";\nevents { worker_connections 4096; }\nhttp {\n"
       << "  access_log off;\n  keepalive_requests 1000000;\n  client_body_temp_path "
       << (root / "tmp").string() << ";\n  server {\n    listen 127.0.0.1:" << port << ";\n"
       << "    location = /api/v1/health { default_type application/json; alias "
       << (root / "health.json").string() << "; }\n  }\n";
  if (tlsPort != 0) {
    conf << "  server {\n    listen 127.0.0.1:" << tlsPort << " ssl http2;\n    ssl_certificate "
         << (root / "cert.pem").string() << ";\n    ssl_certificate_key " << (root / "key.pem").string()
         << ";\n    location = /api/v1/health { default_type application/json; alias "
         << (root / "health.json").string() << "; }\n  }\n";
  }
  conf << "}\n";
  conf.close();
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
            a.HealthHandler = [](restapi::operations::HealthParams,
                                 const std::optional<restapi::operations::Principal>&) {
              auto r = std::make_unique<restapi::operations::HealthOK>();
              r->Payload = models::OK{.Code = 200};
              return restapi::operations::ResponderPtr(std::move(r));
            };
          },
      .secret_key = kKey};
  bench::LocalAPI served(handlers);
  const bool h2 = Have("h2load");
  std::optional<bench::LocalAPI> servedTLS;
  if (h2) servedTLS.emplace(handlers, true);
  if (!served.ok() || (servedTLS && !servedTLS->ok())) return 1;
  const uint16_t port = served.Port();
  const std::string agentURL = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/health";
  const std::string body = Run("curl -s -H 'X-Secret-Key: " + std::string(kKey) + "' " + agentURL);

  std::string tmpl = (fs::temp_directory_path() / "vusk-api-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  // nginx's workers may run as another user: they must reach the body's file.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // A port that was free a moment ago.
  const uint16_t nginxPort = bench::FreeLoopbackPort();
  if (nginxPort == 0) return 1;
  // nginx's TLS key is made as the agent makes its own.
  uint16_t nginxTLSPort = 0;
  if (h2) {
    auto [pair, err] = restapi::GenSelfSigned(restapi::kServerName, 2048,
                                              restapi::ThirtyYearsAfter(std::chrono::system_clock::now()));
    if (err) return 1;
    std::ofstream(root / "cert.pem") << pair.cert_pem;
    std::ofstream(root / "key.pem") << pair.key_pem;
    nginxTLSPort = bench::FreeLoopbackPort();
    if (nginxTLSPort == 0) return 1;
  }
  const pid_t nginx = StartNginx(root, nginxPort, nginxTLSPort, body);
  const std::string nginxURL = "http://127.0.0.1:" + std::to_string(nginxPort) + "/api/v1/health";
  for (int i = 0; i < 100 && Run("curl -s " + nginxURL) != body; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  std::printf("GET /api/v1/health (%zu bytes), wrk -t4 -c64 -d%ds, %d rounds\n", body.size(), seconds,
              rounds);
  const Medians h1 = Rounds(
      rounds, "p99", [&] { return Wrk(agentURL, seconds); }, [&] { return Wrk(nginxURL, seconds); });
  bool ok = h1.ok;
  std::printf("  ratio %.2f (>= 0.5) %s, agent p99 %.2f ms (<= 5) %s\n", h1.ratio,
              bench::Verdict(h1.ratio >= 0.5, h1.ran), h1.agentLatencyMs,
              bench::Verdict(h1.agentLatencyMs <= 5, h1.ran));
  // The same with one caller thread on 8 connections: when both servers' tails shrink with
  // fewer threads competing for the cores, the tail above is the machine's run queue.
  const char* kFewCallers = "-t1 -c8";
  std::printf("GET /api/v1/health, wrk %s -d%ds, %d rounds (the tail with fewer callers)\n", kFewCallers,
              seconds, rounds);
  const Medians few = Rounds(
      rounds, "p99", [&] { return Wrk(agentURL, seconds, kFewCallers); },
      [&] { return Wrk(nginxURL, seconds, kFewCallers); });
  ok = ok && few.ok;
  std::printf("  agent p99 %.2f ms (<= 5) %s\n", few.agentLatencyMs,
              bench::Verdict(few.agentLatencyMs <= 5, few.ran));

  if (!h2) {
    std::printf("HTTP/2: skipped, h2load is needed (apt-get install nghttp2-client)\n");
  } else {
    const std::string agentH2 = "https://127.0.0.1:" + std::to_string(servedTLS->Port()) + "/api/v1/health";
    const std::string nginxH2 = "https://127.0.0.1:" + std::to_string(nginxTLSPort) + "/api/v1/health";
    std::printf("GET /api/v1/health over HTTP/2 on TLS, h2load -t4 -c64 -m8 -D%d, %d rounds\n", seconds,
                rounds);
    ok = Rounds(
             rounds, "mean", [&] { return RunH2load(agentH2, seconds); },
             [&] { return RunH2load(nginxH2, seconds); })
             .ok &&
         ok;
  }

  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("peak RSS %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024);

  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);
  fs::remove_all(root);
  served.Stop();
  if (servedTLS) servedTLS->Stop();
  return ok ? 0 : 1;
}
