// The runner's own guarantees: no way out of the machine, no process left behind, the fake
// backend's control calls and faults, and the agent started the way every scenario starts it.
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "client/core/vusk/vusk_client.h"
#include "client/teams/auth/auth.h"
#include "client/teams/team_tags/team_tags.h"
#include "client/teams/teams/teams.h"
#include "client/teams/user/user.h"
#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// connect() to addr:port; the errno it ends with (0 when connected).
int ConnectErrno(const char* addr, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, addr, &sa.sin_addr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// Whether the process runs (a zombie waiting for its reaper does not).
bool Alive(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(Harness, NothingLeavesTheMachine) {
  EXPECT_THAT(InterfaceNames(), ElementsAre("lo"));
  // No route at all: a public address fails at once, before any packet is sent.
  EXPECT_EQ(ConnectErrno("192.0.2.1", 443), ENETUNREACH);
  EXPECT_EQ(ConnectErrno("8.8.8.8", 53), ENETUNREACH);

  // Every proxy variable names a loopback port that refuses; NO_PROXY only loopback names.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    std::string text(value);
    ASSERT_TRUE(text.starts_with("http://127.0.0.1:")) << name << "=" << text;
    EXPECT_EQ(ConnectErrno("127.0.0.1", std::stoi(text.substr(17))), ECONNREFUSED) << name;
  }
  EXPECT_STREQ(std::getenv("NO_PROXY"), "127.0.0.1,localhost,::1");
}

TEST(Harness, ChildAndWhatItStartedAreGoneWithIt) {
  std::string grandchild;
  {
    auto [child, why] = Child::Start(
        {.argv = {"/bin/sh", "-c", "sleep 300 & echo \"started $!\"; wait"}, .ready = "started "});
    ASSERT_NE(child, nullptr) << why;
    ASSERT_TRUE(test::WaitFor([&] { return child->Output().find('\n') != std::string::npos; }));
    std::string out = child->Output();
    grandchild = out.substr(8, out.find('\n') - 8);
    ASSERT_TRUE(Alive(grandchild));
  }
  EXPECT_TRUE(test::WaitFor([&] { return !Alive(grandchild); }))
      << "the shell's background sleep outlived the value";

  auto [quick, why] = Child::Start({.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_NE(quick, nullptr) << why;
  EXPECT_EQ(quick->Wait(std::chrono::seconds(10)), 3);
  EXPECT_THAT(quick->Output(), HasSubstr("out\n"));
  EXPECT_THAT(quick->Output(), HasSubstr("err\n"));
}

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [s, why] = Stack::Start();
    ASSERT_NE(s, nullptr) << why;
    stack = std::move(s);
    cloud = client::New(client::NewTransportForURL(stack->backend->URL()));
  }

  using runtime_result_t = client::runtime::CallResult<client::auth::AuthenticateOK>;
  runtime_result_t SignIn(const std::string& password) {
    client::auth::AuthenticateParams p;
    p.Auth.Email = "user@vusk.test";
    p.Auth.Password = password;
    p.Auth.ClientType = "desktop";
    return cloud->Auth->Authenticate(&p);
  }

  std::unique_ptr<Stack> stack;
  client::VuskPtr cloud;
};

TEST_F(BackendTest, SignInRecordsAndFaultsOnCommand) {
  auto [ok, err] = SignIn("e2e-password");
  ASSERT_EQ(err, nullptr) << err->Message();
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(ok->GetPayload(), nullptr);
  EXPECT_FALSE(ok->GetPayload()->Token.empty());
  ASSERT_TRUE(ok->GetPayload()->User.has_value());
  EXPECT_EQ(ok->GetPayload()->User->Email, "user@vusk.test");

  auto [none, refused] = SignIn("wrong");
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(refused, nullptr);
  EXPECT_THAT(refused->Message(), HasSubstr("[401]"));

  // The second sign-in from now is answered 503, once; a later one drops the connection.
  stack->backend->Fault({{"kind", "authenticate"}, {"nth", 2}, {"status", 503}});
  EXPECT_EQ(SignIn("e2e-password").err, nullptr);
  auto second = SignIn("e2e-password");
  ASSERT_NE(second.err, nullptr);
  EXPECT_EQ(SignIn("e2e-password").err, nullptr) << "the fault fires once";
  stack->backend->Fault({{"kind", "authenticate"}, {"drop", "request"}});
  EXPECT_NE(SignIn("e2e-password").err, nullptr);
  EXPECT_EQ(SignIn("e2e-password").err, nullptr);

  auto log = stack->backend->Requests("authenticate");
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_EQ(log[1]["status"], 401);
  EXPECT_EQ(log[3]["status"], 503);
  EXPECT_EQ(log[3]["fault"], "503");
  EXPECT_EQ(log[5]["fault"], "drop-request");
  EXPECT_THAT(log[0]["body"].get<std::string>(), HasSubstr("\"email\":\"user@vusk.test\""));
  EXPECT_EQ(stack->backend->Count("getCurrentUser"), 0u);
}

// The calls of a sign-in and of the checks before an upload, through the project's client: user,
// teams, one team, tags and limits; a refreshed token and the API key serve like the first token.
TEST_F(BackendTest, AnswersTheAccountCallsOfTheSignedInUser) {
  auto [ok, err] = SignIn("e2e-password");
  ASSERT_NE(ok, nullptr) << err->Message();
  const client::runtime::AuthHeaderWriter token{"X-User-Token", ok->GetPayload()->Token};

  client::auth::RefreshParams refresh;
  auto [renewed, renewErr] = cloud->Auth->Refresh(&refresh, token);
  ASSERT_NE(renewed, nullptr) << renewErr->Message();
  EXPECT_NE(renewed->GetPayload()->Token, token.Value);

  for (const client::runtime::AuthHeaderWriter& auth :
       {token, client::runtime::AuthHeaderWriter{"X-User-Token", renewed->GetPayload()->Token},
        client::runtime::AuthHeaderWriter{"X-API-Key", "e2e-api-key"}}) {
    SCOPED_TRACE(auth.Name);
    client::user::GetCurrentUserParams me;
    auto [user, userErr] = cloud->User->GetCurrentUser(&me, auth);
    ASSERT_NE(user, nullptr) << userErr->Message();
    EXPECT_EQ(user->GetPayload()->User->Email, "user@vusk.test");

    client::user::GetCurrentUserTeamsParams all;
    auto [teams, teamsErr] = cloud->User->GetCurrentUserTeams(&all, auth);
    ASSERT_NE(teams, nullptr) << teamsErr->Message();
    std::vector<std::string> ids;
    for (const auto& t : *teams->GetPayload()) ids.push_back(t->ID);
    EXPECT_THAT(ids, ElementsAre(kS3Team, kBlobTeam));

    client::user::GetCurrentUserTeamParams one;
    one.TeamID = kBlobTeam;
    auto [team, teamErr] = cloud->User->GetCurrentUserTeam(&one, auth);
    ASSERT_NE(team, nullptr) << teamErr->Message();
    EXPECT_EQ(team->GetPayload()->Name, "Blob Team");

    client::teams::GetTeamParams get;
    get.TeamID = kS3Team;
    auto [full, fullErr] = cloud->Teams->GetTeam(&get, auth);
    ASSERT_NE(full, nullptr) << fullErr->Message();
    EXPECT_EQ(full->GetPayload()->Name, "S3 Team");

    client::team_tags::GetTeamTagsParams tags;
    tags.TeamID = kS3Team;
    auto [tagList, tagsErr] = cloud->TeamTags->GetTeamTags(&tags, auth);
    ASSERT_NE(tagList, nullptr) << tagsErr->Message();
    EXPECT_TRUE(tagList->GetPayload()->empty());

    client::teams::GetTeamLimitsParams limits;
    limits.TeamID = kS3Team;
    EXPECT_NE(cloud->Teams->GetTeamLimits(&limits, auth).value, nullptr);
  }

  client::user::GetCurrentUserParams me;
  auto [none, refused] = cloud->User->GetCurrentUser(&me, {"X-User-Token", "forged"});
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(refused, nullptr);
  EXPECT_THAT(refused->Message(), HasSubstr("[401]"));
  client::teams::GetTeamParams other;
  other.TeamID = "team-elsewhere";
  EXPECT_THAT(cloud->Teams->GetTeam(&other, token).err->Message(), HasSubstr("[404]"));
}

TEST_F(AgentTest, AcceptsTheSuiteCommandLine) {
  ASSERT_NE(StartAgent(), nullptr);
  // Either it serves (and is stopped by the fixture), or it ends; never with a start-up failure.
  // A loaded machine may take seconds to start the sanitizer build: wait for the line, not a fixed time.
  int code = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (code < 0 && agent->Process().Output().find("Version: ") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    code = agent->Process().Wait(std::chrono::milliseconds(100));
  }
  if (code >= 0) {
    EXPECT_EQ(code, 0) << agent->Process().Output();
  }
  EXPECT_THAT(agent->Process().Output(), HasSubstr("Version: "));
}

TEST_F(AgentTest, StartsAndItsLocalAPIAnswers) {
  ASSERT_TRUE(StartServing());
  EXPECT_EQ(agent->Call("GET", "/api/v1/health").status, 200);
  // Without the key the local API refuses.
  EXPECT_NE(agent->Call("GET", "/api/v1/about", "", {{"X-Secret-Key", "wrong"}}).status, 200);
  EXPECT_EQ(agent->Process().Stop(SIGTERM), 0) << agent->Process().Output();
}

}  // namespace
}  // namespace vusk::e2e
