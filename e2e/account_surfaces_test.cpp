// What the demo's user meets first after a sign-in: the sign-in status, the address book and the
// validation rules, each answered from the fake backend through the agent's local API (every
// answer is JSON, an error's too, so each is read whatever its status).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"

namespace vusk::e2e {
namespace {

using ::testing::HasSubstr;

TEST_F(AgentTest, TheAccountSurfacesAnswerAfterASignIn) {
  ASSERT_TRUE(StartServing());
  const HttpAnswer signedIn = agent->Call(
      "POST", "/api/v1/login", json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;

  const HttpAnswer login = agent->Call("GET", "/api/v1/login");
  EXPECT_EQ(login.status, 200) << login.body;
  const json status = json::parse(login.body);
  EXPECT_EQ(status.value("/user/email"_json_pointer, ""), "user@vusk.test") << login.body;
  EXPECT_EQ(status.value("token", "-"), json::parse(signedIn.body).value("token", "")) << login.body;
  std::vector<std::string> teams;
  for (const json& t : status.value("teams", json::array())) teams.push_back(t.value("id", ""));
  EXPECT_EQ(teams, (std::vector<std::string>{kS3Team, kBlobTeam}));

  const HttpAnswer contacts = agent->Call("GET", "/api/v1/contacts");
  EXPECT_EQ(contacts.status, 200) << contacts.body;
  EXPECT_EQ(json::parse(contacts.body), json::parse(R"([{"email":"colleague@vusk.test","user_id":"contact-1"},
                                                        {"email":"client@vusk.test","user_id":"contact-2"}])"));

  const HttpAnswer validation = agent->Call("GET", "/api/v1/validation");
  EXPECT_EQ(validation.status, 200) << validation.body;
  const json rules = json::parse(validation.body);
  EXPECT_EQ(rules.value("version", ""), "1") << validation.body;
  EXPECT_EQ(rules.value("/rules/user.password/min_length"_json_pointer, 0), 8) << validation.body;
}

}  // namespace
}  // namespace vusk::e2e
