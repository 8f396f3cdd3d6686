// The local API against a backend that accepts and never answers: no caller's wait on it holds a
// read that touches only memory, a caller who leaves takes its backend calls with it, and
// neither start-up nor shutdown waits on the backend.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "pkg/test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kCredentials = json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump();

// The backend behind a relay that the test can make swallow every call. Each test starts the
// agent itself.
class FrozenAPI : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    PutBackendBehindARelay();
    if (HasFatalFailure()) return;
  }

  void SignIn() { ASSERT_EQ(agent->Call("POST", "/api/v1/login", kCredentials).status, 200); }

  // Swallows every call from now on and waits until a new one has reached the black hole.
  void HoldTheNextCall() {
    const int before = relay->Swallowed();
    relay->BlackHole(true);
    ASSERT_TRUE(test::WaitFor([&] { return relay->Swallowed() > before; }, 60s))
        << "no call reached the backend";
  }

  // `count` callers of the same local read at once; answers how many got 200.
  int ReadTogether(int count, const std::string& path) {
    std::atomic<int> ok{0};
    {
      std::vector<std::jthread> readers;
      for (int i = 0; i < count; ++i) {
        readers.emplace_back([&] {
          if (agent->Call("GET", path).status == 200) ++ok;
        });
      }
    }
    return ok;
  }

  // Health and the document answer (the caller's deadline is generous: a frozen API does not
  // answer at all while the backend holds its calls).
  void ExpectTheAPIAnswers() {
    for (const char* path : {"/api/v1/health", "/swagger.json"}) {
      const HttpAnswer got = agent->Call("GET", path);
      EXPECT_EQ(got.status, 200) << path << ": " << got.error;
    }
  }

};

// A portal stream automation polls its portal every second; with the look-up held by the
// backend, the automation list and everything else still answer.
TEST_F(FrozenAPI, AnAutomationPollHeldByTheBackendHoldsNoLocalRead) {
  ASSERT_TRUE(StartServing({"-automation-poll-interval=1s"}));
  SignIn();
  const fs::path folder = fs::path(dir.Path()) / "stream";
  fs::create_directories(folder);
  const HttpAnswer made = agent->Call("POST", "/api/v1/automations/portal_stream",
                                      json{{"name", "camera"},
                                           {"portal_subdomain", kPortalSubdomain},
                                           {"path", folder.string()},
                                           {"sender_email", "a@b.c"},
                                           {"timeout", 60},
                                           {"enabled", true}}
                                          .dump());
  ASSERT_EQ(made.status, 200) << made.body;

  HoldTheNextCall();
  EXPECT_EQ(ReadTogether(16, "/api/v1/automations"), 16);
  ExpectTheAPIAnswers();
}

// A portal upload whose portal look-up the backend holds ends with the agent: SIGTERM stops it
// in order.
TEST_F(FrozenAPI, SigtermEndsAPortalUploadHeldByTheBackend) {
  ASSERT_TRUE(StartServing());
  const fs::path file = fs::path(dir.Path()) / "f.bin";
  std::ofstream(file) << "portal";
  relay->BlackHole(true);
  const int before = relay->Swallowed();
  std::jthread upload([&] {
    agent->Call(
        "POST", "/api/v1/portals/uploads",
        json{{"subdomain", "s"}, {"access_code", ""}, {"paths", {file.string()}}, {"sender_email", "a@b.c"}}
            .dump());
  });
  ASSERT_TRUE(test::WaitFor([&] { return relay->Swallowed() > before; }, 60s))
      << "the look-up never reached the backend";
  // Far beyond a prompt stop, well below the backend client's first head time-out.
  EXPECT_EQ(agent->Process().Stop(SIGTERM, 45s), 0);
  EXPECT_THAT(agent->Process().Output(), HasSubstr("service shutdown"));
}

// One raw connection to the local API with a sign-in request written on it; closed by the test.
int SendSignIn(const Agent& agent) {
  const std::string port = agent.BaseURL().substr(agent.BaseURL().rfind(':') + 1);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string req =
      "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX-API-Key: " + agent.SecretKey() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kCredentials.size()) +
      "\r\n\r\n" + kCredentials;
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sign-in callers that leave take their backend calls with them: the connections close at once
// (not after the client's head time-out and its retries), and the next sign-in goes through.
TEST_F(FrozenAPI, SignInsWhoseCallersLeftEndTheirBackendCalls) {
  ASSERT_TRUE(StartServing());
  // The agent's other clients may keep idle connections through the relay.
  const int idle = relay->Open();
  relay->BlackHole(true);
  std::vector<int> callers;
  for (int i = 0; i < 32; ++i) {
    const int fd = SendSignIn(*agent);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    callers.push_back(fd);
  }
  ASSERT_TRUE(test::WaitFor([&] { return relay->Swallowed() >= 32; }, 60s))
      << relay->Swallowed() << " sign-ins reached the backend";
  for (int fd : callers) ::close(fd);
  // The backend client's head time-out is 60 s: a call that outlived its caller would hold on.
  EXPECT_TRUE(test::WaitFor([&] { return relay->Open() <= idle; }, 30s)) << relay->Open() << " still open";

  relay->BlackHole(false);
  const size_t signIns = stack->backend->Count("authenticate");
  EXPECT_EQ(agent->Call("POST", "/api/v1/login", kCredentials).status, 200);
  EXPECT_GT(stack->backend->Count("authenticate"), signIns);
}

// With a saved sign-in and the backend swallowing every call, the local API serves before the
// start-up's backend version call has ended.
TEST_F(FrozenAPI, ServesBeforeTheBackendAnswersAtStart) {
  ASSERT_TRUE(StartServing());
  SignIn();
  relay->BlackHole(true);
  ASSERT_NE(StartAgent(), nullptr);
  std::string why;
  ASSERT_TRUE(agent->WaitReady(why, 60s)) << why;
  const char* versionFailed = "Failed to load backend version info";
  ASSERT_TRUE(
      test::WaitFor([&] { return agent->Process().Output().find(versionFailed) != std::string::npos; }, 60s));
  const std::string out = agent->Process().Output();
  EXPECT_LT(out.find("API Server listening on"), out.find(versionFailed)) << out;
}

// A sign-in against a backend whose port refuses answers with the network code at once, not
// after minutes of retries.
TEST_F(FrozenAPI, ASignInAgainstARefusingBackendAnswersTheNetworkCode) {
  backendURL = "http://127.0.0.1:" + std::to_string(FreePort());
  ASSERT_TRUE(StartServing());
  const HttpAnswer got = agent->Call("POST", "/api/v1/login", kCredentials);
  ASSERT_NE(got.status, 0) << got.error;
  EXPECT_EQ(got.status / 100, 5) << got.body;
  EXPECT_EQ(json::parse(got.body, nullptr, false).value("code", 0), 0x20007) << got.body;
}

}  // namespace
}  // namespace vusk::e2e
