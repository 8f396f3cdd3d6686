// The metrics page as the real Prometheus scrapes it: the agent's key as a bearer token from a
// file, since Prometheus sends no other header; a wrong token scrapes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "e2e/fixture.h"
#include "e2e/tree.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs an upload to its idle state, then starts a Prometheus server whose two jobs scrape the same
// agent address and differ only in name and key file. Secret writes those key files, and Query
// turns Prometheus's HTTP answers into numbers for the test to poll. The upload comes first so
// that its byte counter has stopped growing before it is compared with the tree's size.
class Prometheus : public AgentTest {
 protected:
  // Writes a file only its owner reads.
  std::string Secret(const std::string& name, const std::string& text) {
    std::string path = dir.Join(name);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its path is handed out.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
  }

  // The value of an instant query's single sample, or none while there is no such sample.
  std::optional<double> Query(int port, const std::string& expr) {
    const HttpAnswer got =
        Send({.url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/query?query=" + Escape(expr)});
    // Parsing without exceptions yields a discarded value for a body that is not JSON, which the
    // next check turns into no value, so polling can go on.
    const json answer = json::parse(got.body, nullptr, false);
    if (got.status != 200 || !answer.is_object() || answer.value("status", "") != "success") return {};
    const json& result = answer["data"]["result"];
    // An expression matching several series also gives none, so callers aggregate with sum or
    // count, or pick one job.
    if (!result.is_array() || result.size() != 1) return {};
    // A sample is a pair of timestamp and value, with the value sent as a string.
    return std::stod(result[0]["value"][1].get<std::string>());
  }
};

TEST_F(Prometheus, ScrapesWithTheKeyAsBearerTokenAndSeesATransfersBytes) {
  ASSERT_TRUE(StartServing());
  ASSERT_EQ(agent
                ->Call("POST", "/api/v1/login",
                       json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump())
                .status,
            200);
  const Tree tree = SampleTree(256 * 1024);
  const fs::path root = fs::path(dir.Path()) / "scraped" / "Folder";
  WriteTree(root, tree);
  const json made = agent->CallJSON(
      "POST", "/api/v1/uploads",
      json{{"team_id", kS3Team}, {"package_name", "Scraped"}, {"paths", {root.string()}}}.dump());
  ASSERT_TRUE(made.contains("upload_id")) << made.dump();
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return agent->CallJSON("GET", "/api/v1/uploads/" + made["upload_id"].get<std::string>())
                   .value("state", "") == "idle";
      },
      120s));

  const int port = FreePort();
  ASSERT_GT(port, 0);
  const std::string target = agent->BaseURL().substr(std::string("http://").size());
  const auto job = [&](const char* name, const std::string& keyFile) {
    return std::string("  - job_name: ") + name +
           "\n"
           "    metrics_path: /api/v1/metrics\n"
           "    authorization:\n"
           "      type: Bearer\n"
           "      credentials_file: " +
           keyFile +
           "\n"
           "    static_configs:\n"
           "      - targets: ['" +
           target + "']\n";
  };
  const std::string config = dir.Join("prometheus.yml");
  std::ofstream(config) << "global:\n  scrape_interval: 2s\n  scrape_timeout: 2s\nscrape_configs:\n"
                        << job("vusk", Secret("key", agent->SecretKey()))
                        << job("wrong", Secret("wrong-key", "not-the-key"));
  auto [prometheus, why] = Child::Start({.argv = {"/usr/bin/env", "prometheus", "--config.file=" + config,
                                                  "--storage.tsdb.path=" + dir.Join("tsdb"),
                                                  "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                         .ready = "Server is ready to receive web requests."});
  ASSERT_NE(prometheus, nullptr) << why << ": scripts/setup.sh installs prometheus";

  // These keep the last poll's readings for the checks below. A refused scrape still records up as
  // 0, so an empty wrongUp means no sample yet, not a refusal.
  std::optional<double> up, wrongUp, sent;
  const bool scraped = test::WaitFor(
      [&] {
        up = Query(port, "up{job=\"vusk\"}");
        wrongUp = Query(port, "up{job=\"wrong\"}");
        sent = Query(port, "sum(vusk_network_sent_bytes_total{direction=\"upload\"})");
        // A scrape that ran past its time on a loaded machine counts as down; a later one holds.
        return up == 1.0 && wrongUp && sent;
      },
      120s);
  ASSERT_TRUE(scraped) << prometheus->Output();
  EXPECT_EQ(*up, 1);
  EXPECT_EQ(*wrongUp, 0) << "a wrong token is refused";
  int64_t treeBytes = 0;
  for (const auto& [rel, bytes] : tree.files) treeBytes += static_cast<int64_t>(bytes.size());
  EXPECT_EQ(*sent, static_cast<double>(treeBytes));
  // Each count is 1 when a single target exports the metric, giving 1 + 1 = 2. Were either metric
  // absent, the sum would have no sample and Query would return none.
  EXPECT_EQ(Query(port, "count(process_start_time_seconds) + count(process_cpu_seconds_total)"), 2);
}

}  // namespace
}  // namespace vusk::e2e
