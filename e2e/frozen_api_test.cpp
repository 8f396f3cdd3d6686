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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "pkg/base/text.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kCredentials = R"({"email":"user@vusk.test","password":"e2e-password"})";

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

  // Swallows every call from now on and waits until the backend got one that starts with `head`.
  void HoldTheCall(const std::string& head) {
    relay->BlackHole(true);
    ASSERT_TRUE(test::WaitFor([&] { return relay->SwallowedCall(head); }, 60s))
        << head << " never reached the backend; it swallowed:\n"
        << relay->SwallowedHeads();
  }

  // Sends one file to the team as the package `name` and waits until the upload waits, idle, to
  // be finalised; its status then.
  void SendAFile(const std::string& name, json& status) {
    const fs::path file = fs::path(dir.Path()) / (name + ".txt");
    std::ofstream(file) << name;
    const json made = agent->CallJSON(
        "POST", "/api/v1/uploads",
        json{{"team_id", kS3Team}, {"package_name", name}, {"paths", {file.string()}}}.dump());
    const std::string id = made.value("upload_id", "");
    ASSERT_FALSE(id.empty()) << made.dump();
    ASSERT_TRUE(test::WaitFor(
        [&] {
          status = agent->CallJSON("GET", "/api/v1/uploads/" + id);
          return status.value("state", "") == "idle";
        },
        120s))
        << status.dump();
  }

  // Callers of the same request at once, on threads of their own; the test goes on meanwhile.
  struct Callers {
    std::atomic<int> done{0}, ok{0};
    std::vector<std::jthread> threads;
  };
  void StartCallers(Callers& c, int count, const std::string& method, const std::string& path,
                    const std::string& body = "") {
    for (int i = 0; i < count; ++i) {
      c.threads.emplace_back([&, method, path, body] {
        if (agent->Call(method, path, body).status == 200) ++c.ok;
        ++c.done;
      });
    }
  }

  // Health, the document and a setting answer while `held` still holds (each caller's deadline
  // is generous: a frozen API does not answer at all while the scene lasts).
  void ExpectTheAPIAnswersWhile(const std::function<bool()>& held) {
    for (const char* path : {"/api/v1/health", "/swagger.json", "/api/v1/settings/worker_count"}) {
      const HttpAnswer got = agent->Call("GET", path);
      EXPECT_EQ(got.status, 200) << path << ": " << got.error;
      EXPECT_TRUE(held()) << path << " answered only once the scene was over";
    }
  }
};

// A portal automation polls its portal every second; with the look-up held by the backend and
// many automation lists in flight, everything that reads memory still answers.
TEST_F(FrozenAPI, AnAutomationPollHeldByTheBackendHoldsNoLocalRead) {
  for (const char* kind : {"portal_stream", "portal_upload"}) {
    SCOPED_TRACE(kind);
    const fs::path folder = fs::path(dir.Path()) / kind;
    fs::create_directories(folder);
    const json body = {{"name", kind},
                       {"portal_subdomain", kPortalSubdomain},
                       {"path", folder.string()},
                       {"sender_email", "a@b.c"},
                       {"timeout", 60},
                       {"enabled", true}};
    // A relay of its own: the calls swallowed before are not this automation's.
    PutBackendBehindARelay();
    ASSERT_TRUE(StartServing({"-automation-poll-interval=1s"}));
    SignIn();
    const HttpAnswer made = agent->Call("POST", std::string("/api/v1/automations/") + kind, body.dump());
    ASSERT_EQ(made.status, 200) << made.body;

    // The poll's own look-up of the portal, not any call.
    HoldTheCall("GET /v1/portals/");
    Callers lists;
    StartCallers(lists, 16, "GET", "/api/v1/automations");
    ExpectTheAPIAnswersWhile([&] { return relay->SwallowedCall("GET /v1/portals/", true); });
    lists.threads.clear();
    EXPECT_EQ(lists.ok, 16);
    ASSERT_EQ(agent->Process().Stop(SIGTERM, 60s), 0);
    agent.reset();
  }
}

// Removing a finished item deletes its file at the backend; with that call held, readers of the
// upload and of everything else still answer.
TEST_F(FrozenAPI, AnItemDeleteHeldByTheBackendHoldsNoLocalRead) {
  ASSERT_TRUE(StartServing());
  SignIn();
  json status;
  ASSERT_NO_FATAL_FAILURE(SendAFile("held", status));
  const std::string id = status.value("upload_id", "");
  std::string itemID;
  for (const auto& item : status.value("items", json::array())) {
    if (item.value("state", "") == "complete") itemID = item.value("id", "");
  }
  ASSERT_FALSE(itemID.empty()) << status.dump();

  relay->BlackHole(true);
  std::atomic<bool> deleted{false};
  std::jthread remove([&] {
    agent->Call("DELETE", "/api/v1/uploads/" + id + "?item_ids=" + itemID);
    deleted = true;
  });
  HoldTheCall("DELETE /v1/packages/");
  Callers readers;
  StartCallers(readers, 12, "GET", "/api/v1/uploads/" + id);
  ExpectTheAPIAnswersWhile([&] { return !deleted; });
  readers.threads.clear();
  EXPECT_EQ(readers.ok, 12);
  EXPECT_FALSE(deleted) << "the backend never answered the delete";
  // The held delete ends with the agent.
  EXPECT_EQ(agent->Process().Stop(SIGTERM, 60s), 0);
}

// A changed disk write mode waits for that disk's downloads to pause: many such changes at once
// leave the reads of memory answering.
TEST_F(FrozenAPI, SlowSettingChangesHoldNoLocalRead) {
  ASSERT_TRUE(StartServing());
  const int writers = static_cast<int>(std::max(8u, std::thread::hardware_concurrency())) * 2;
  Callers changes;
  for (int w = 0; w < writers; ++w) {
    // Each new disk's mode costs the change at least a tenth of a second.
    json modes = json::object();
    for (int d = 0; d < 300; ++d)
      modes["disk-" + std::to_string(w) + "-" + std::to_string(d)] = {{"write_mode_manual", 1}};
    StartCallers(changes, 1, "POST", "/api/v1/settings/disk_write_modes",
                 json{{"disk_write_modes", modes}}.dump());
  }
  const std::string received = "SetDiskWriteModesHandler request received";
  ASSERT_TRUE(test::WaitFor(
      [&] {
        const std::string out = agent->Process().Output();
        int n = 0;
        for (size_t at = out.find(received); at != std::string::npos; at = out.find(received, at + 1)) ++n;
        return n >= 8;
      },
      60s))
      << "the changes never started";
  ExpectTheAPIAnswersWhile([&] { return changes.done == 0; });
  // The changes end with the agent.
  EXPECT_EQ(agent->Process().Stop(SIGTERM, 60s), 0);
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
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(std::strlen(kCredentials)) +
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
    ASSERT_GE(fd, 0) << base::ErrnoText(errno);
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
