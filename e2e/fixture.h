#pragma once

// The fixture of every test that runs the agent: both emulators and the fake backend, a scratch
// folder, and the agent over a configuration folder inside it (kept across restarts).

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fake_backend.h"
#include "e2e/harness.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::e2e {

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [s, why] = Stack::Start();
    ASSERT_NE(s, nullptr) << why;
    stack = std::move(s);
  }

  // Starts the agent (stopping a running one first); fails the test when it cannot start.
  Agent* StartAgent(std::vector<std::string> extraArgs = {}) {
    agent.reset();
    auto [a, why] = Agent::Start({.backendURL = backendURL.empty() ? stack->backend->URL() : backendURL,
                                  .configDir = configDir.empty() ? dir.Join("config") : configDir,
                                  .extraArgs = std::move(extraArgs)});
    EXPECT_NE(a, nullptr) << why;
    agent = std::move(a);
    return agent.get();
  }
  // Starts the agent and waits for its local API.
  bool StartServing(std::vector<std::string> extraArgs = {}) {
    if (StartAgent(std::move(extraArgs)) == nullptr) return false;
    std::string why;
    bool ready = agent->WaitReady(why);
    EXPECT_TRUE(ready) << why;
    return ready;
  }

  // A failed test shows what the agent wrote last.
  void TearDown() override {
    if (!HasFailure() || !agent) return;
    const std::string out = agent->Process().Output();
    const size_t keep = 16 * 1024;
    std::cerr << "--- the agent wrote" << (out.size() > keep ? " (its end)" : "") << ":\n"
              << (out.size() > keep ? out.substr(out.size() - keep) : out) << "\n";
  }

  // Starts a team stream automation over folder and waits until its upload exists and the storage
  // has seen `puts` chunk requests; answers the upload's id and package id (empty on a time-out).
  std::pair<std::string, std::string> StartStreamUpload(const std::string& folder, const std::string& name,
                                                        int timeout, size_t puts) {
    const json made = agent->CallJSON("POST", "/api/v1/automations/team_stream",
                                      json{{"name", name},
                                           {"team_id", kS3Team},
                                           {"path", folder},
                                           {"timeout", timeout},
                                           {"enabled", true},
                                           {"recipient_emails", {"r@example.com"}}}
                                          .dump());
    EXPECT_TRUE(made.contains("id")) << made.dump();
    std::string id, packageID;
    const bool seen = test::WaitFor(
        [&] {
          for (const json& u : agent->CallJSON("GET", "/api/v1/uploads").value("uploads", json::array())) {
            id = u.value("upload_id", "");
            packageID = u.value("package_id", "");
          }
          return !id.empty() && stack->backend->Count("storage.put") >= puts;
        },
        std::chrono::seconds(60));
    if (!seen) return {};
    return {id, packageID};
  }

  // Puts the backend behind a relay of the test's own, which it can make swallow every call.
  void PutBackendBehindARelay() {
    const std::string url = stack->backend->URL();
    auto [r, why] = Relay::Start(std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_NE(r, nullptr) << why;
    relay = std::move(r);
    backendURL = relay->URL();
  }

  test::TempDir dir;
  std::unique_ptr<Stack> stack;
  std::string backendURL;  // where the agent reaches the backend; empty: the fake itself
  std::string configDir;   // the agent's configuration folder; empty: "config" in dir
  std::unique_ptr<Relay> relay;
  std::unique_ptr<Agent> agent;
};

}  // namespace vusk::e2e
