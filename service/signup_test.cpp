/*
 * Runs the sign-up and account mail calls of the account facade against a test server and checks
 * both sides: what was sent and what the caller gets back. Each test registers the server's
 * answers first, makes the calls, then reads the recorded requests in the order they arrived. The
 * sign-up tests also look at GetSession afterwards, because a complete sign-up answer installs a
 * session and an incomplete one must not. The mail tests cover the session that the confirmation
 * mail needs and the password reset does without.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/test_fixture.h"

namespace vusk::service {
namespace {

using nlohmann::json;
using testing::JSON;

class SignUpTest : public testing::ServiceFixture {};

// Without the team the key is left out altogether, not sent as null.
std::string created(const std::string& token, bool withTeam = true) {
  json body = {{"token", token}, {"user", {{"id", "u9"}, {"email", "new@example.com"}}}};
  if (withTeam) body["team"] = {{"id", "t9"}, {"name", "New team"}};
  return body.dump();
}

// One route answers all the cases, so only the request bodies tell the three ways apart.
TEST_F(SignUpTest, BodiesOfTheThreeWays) {
  server_.Route("POST", "/v1/users", JSON(201, created(testing::TokenExpiringAt(2000000000))));
  const auto ctx = Ctx();
  const SignUpRequest request{.email = "new@example.com", .secret = "secret-1"};
  struct Case {
    const char* name;
    std::function<Answer<client::users::CreateUserCreatedBody>()> signUp;
    json body;
  };
  // The bodies are compared whole, so a key not listed here must not be sent. An empty password,
  // token, plan or time zone is left out, while an empty name goes out as "" and the unset plan
  // quantities as null.
  const Case cases[] = {
      {"credentials",
       [&] { return account_->SignUpWithCredentials(ctx, request); },
       {{"client_type", "desktop-mac"},
        {"email", "new@example.com"},
        {"name", ""},
        {"password", "secret-1"},
        {"plan_quantities", nullptr},
        {"provider_type", "legacy"}}},
      {"auth0",
       [&] { return account_->SignUpWithAuth0(ctx, request); },
       {{"client_type", "desktop-mac"},
        {"email", "new@example.com"},
        {"name", ""},
        {"plan_quantities", nullptr},
        {"provider_type", "auth0"},
        {"token", "secret-1"}}},
      {"google with details",
       [&] {
         return account_->SignUpWithGoogle(ctx, {.email = "new@example.com",
                                                 .secret = "secret-1",
                                                 .name = "Ann",
                                                 .plan = "pro",
                                                 .teamName = "Team",
                                                 .teamSubdomain = "team",
                                                 .timeZone = "Europe/Paris"});
       },
       {{"client_type", "desktop-mac"},
        {"email", "new@example.com"},
        {"name", "Ann"},
        {"plan", "pro"},
        {"plan_quantities", nullptr},
        {"provider_type", "google"},
        {"team_name", "Team"},
        {"team_subdomain", "team"},
        {"time_zone", "Europe/Paris"},
        {"token", "secret-1"}}},
  };
  // Pairs each case with its request by position, 0 to 2, which holds only while a sign-up sends
  // exactly one request.
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [answer, refusal] = c.signUp();
    ASSERT_EQ(refusal, errors::Refusal{}) << base::Message(refusal.err);
    ASSERT_TRUE(answer.Team);
    EXPECT_EQ(answer.Team->ID, "t9");
    auto req = server_.Requests().at(n++);
    // From the second case on, the session of the sign-up before is already installed; its token
    // must still not go out with the new one.
    EXPECT_FALSE(req.HasHeader("X-User-Token"));
    EXPECT_EQ(json::parse(req.body), c.body);
  }
  auto s = std::dynamic_pointer_cast<const session::UserSession>(account_->GetSession());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->UserID(), "u9");
  EXPECT_EQ(s->Email(), "new@example.com");
}

TEST_F(SignUpTest, IncompleteAnswersInstallNoSession) {
  struct Case {
    const char* name;
    test::Response answer;
    int64_t code;
    std::string message;
  };
  // The order of the checks shows here: "no user" also has the unreadable token "x", yet it must
  // report the missing user, so the token is parsed last. In the last case "x" has one segment
  // where a JWT has three.
  const Case cases[] = {
      {"no team", JSON(201, created(testing::TokenExpiringAt(2000000000), false)), 0x5003,
       "Team data missing from user creation response"},
      {"no user", JSON(201, R"({"token":"x","team":{"id":"t"}})"), 0x5003,
       "User data missing from user creation response"},
      {"token no JWT", JSON(201, created("x")), 0x5002,
       "parse jwt token: parsing token: token contains an invalid number of segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("POST", "/v1/users", c.answer);
    auto [answer, refusal] = account_->SignUpWithCredentials(Ctx(), {.email = "new@example.com"});
    EXPECT_EQ(refusal.status, 500);
    ASSERT_NE(refusal.err, nullptr);
    EXPECT_EQ(refusal.err->Code(), c.code);
    EXPECT_EQ(refusal.err->Message(), c.message);
    // No case before has installed a session either, so null holds after every round.
    EXPECT_EQ(account_->GetSession(), nullptr);
  }
}

TEST_F(SignUpTest, ConfirmationMailNeedsAUserSession) {
  const errors::Refusal noSession{401, errors::ErrNilSession};
  EXPECT_EQ(account_->ResendConfirmationEmail(Ctx()), noSession);
  // An API key session is a session but not a user's, so it gets the same 401 as none at all.
  account_->SetSession(session::NewAPIKeySession(server_.BaseURL(), "key-1"));
  EXPECT_EQ(account_->ResendConfirmationEmail(Ctx()), noSession);
  EXPECT_EQ(server_.RequestCount(), 0u);

  // The resend is expected as request 0 below, so signing in here must not reach the server.
  auto s = SignIn();
  server_.Route("PUT", "/v1/users/u1/email/resend", test::Response(204));
  auto sent = account_->ResendConfirmationEmail(Ctx());
  EXPECT_EQ(sent, errors::Refusal{}) << base::Message(sent.err);
  EXPECT_EQ(server_.Requests().at(0).Header("X-User-Token"), s->Token());
}

// Runs without SignIn on purpose: the reset has to work with no session.
TEST_F(SignUpTest, PasswordReset) {
  server_.Route("POST", "/v1/users/password/reset/send", test::Response(202));
  auto sent = account_->RequestPasswordReset(Ctx(), "a@example.com");
  EXPECT_EQ(sent, errors::Refusal{}) << base::Message(sent.err);
  EXPECT_EQ(json::parse(server_.Requests().at(0).body), (json{{"email", "a@example.com"}}));

  server_.Route("POST", "/v1/users/password/reset/send",
                JSON(404, R"({"code":404,"message":"no such user"})"));
  // The backend's status passes through and its message follows the call's prefix.
  auto [status, err] = account_->RequestPasswordReset(Ctx(), "b@example.com");
  EXPECT_EQ(status, 404);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x50404);
  EXPECT_EQ(err->Message(), "request password reset: no such user");
}

}  // namespace
}  // namespace vusk::service
