// How long a local API caller waits on a failing backend: for each way the backend fails (nothing
// listens, it never answers, it answers 500 to everything, an https address without TLS), the
// built vusksrv is started against it with an API-key session, and the share-link reads, a
// download's and an upload's creation and a sign-in are called side by side (runs rounds, 3
// unless a number is given). Prints each call's median answer time and status beside the goal.
// Inside a network namespace with only loopback (run it as root, or where user namespaces are
// allowed), with the end-to-end suite's fake backend.
// Goal: every call answered, its failure within 10 s.
#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_avg.h"
#include "e2e/caller_roads.h"
#include "e2e/harness.h"
#include "test/temp_dir.h"

namespace {

using namespace vusk;

int Fail(const std::string& why) {
  std::fprintf(stderr, "caller wait bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (const std::string why = e2e::EnterLoopbackNamespace(); !why.empty()) return Fail(why);
  if (e2e::GuardProxyEnvironment() < 0) return Fail("no loopback port to point the proxy variables at");
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_ALL);
  test::TempDir dir;
  auto [backend, backendWhy] = e2e::Backend::Start({});
  if (!backend) return Fail(backendWhy);

  const double loadBefore = bench::LoadAverage();
  std::printf("%-11s %-22s %6s %10s %10s\n", "backend", "call", "status", "median ms", "max ms");
  bool met = true;
  // Rounds interleave the backends, so a load that comes and goes touches each of them.
  std::map<std::pair<e2e::FailingBackend, std::string>, std::vector<int64_t>> took;
  std::map<std::pair<e2e::FailingBackend, std::string>, int> status;
  for (int round = 0; round < rounds; ++round) {
    for (const e2e::FailingBackend kind : e2e::kFailingBackends) {
      backend->ClearFaults();
      auto [front, frontWhy] = e2e::FailingFront::Start(kind, *backend);
      if (!front) return Fail(frontWhy);
      const std::string config =
          dir.Join("config-" + std::to_string(round) + "-" + std::to_string(static_cast<int>(kind)));
      auto [agent, agentWhy] = e2e::Agent::Start(
          {.backendURL = front->URL(), .configDir = config, .extraArgs = e2e::CallerRoadsAgentArgs()});
      std::string why = agentWhy;
      if (!agent || !agent->WaitReady(why)) return Fail(why);
      for (const e2e::RoadAnswer& r : e2e::CallCallerRoads(*agent, dir.Path())) {
        took[{kind, r.road}].push_back(r.took.count());
        status[{kind, r.road}] = r.answer.status;
        met = met && r.answer.status >= 400 && r.took < std::chrono::seconds(10);
      }
      agent->Process().Stop(SIGTERM, std::chrono::seconds(30));
    }
  }
  for (auto& [key, times] : took) {
    std::sort(times.begin(), times.end());
    std::printf("%-11s %-22s %6d %10lld %10lld\n", std::string(e2e::FailingBackendName(key.first)).c_str(),
                key.second.c_str(), status[key], static_cast<long long>(times[times.size() / 2]),
                static_cast<long long>(times.back()));
  }
  std::printf("load %.1f before, %.1f after, %u cores\n", loadBefore, bench::LoadAverage(),
              std::thread::hardware_concurrency());
  std::printf("goal: every call answered with its failure within 10 s: %s\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
