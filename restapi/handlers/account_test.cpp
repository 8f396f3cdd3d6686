/*
 * Sends account requests through Do to handlers whose Service talks to a test server playing the
 * backend, and checks the answers, the stored session, the log and what the backend was sent.
 * SetUp gives working default routes; a test replaces one by calling Route again, and the new
 * answer holds for the requests that follow. The stored session lives in account_ and outlasts a
 * request, so tests that make several calls depend on their order and sign out or in where needed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;
using service::testing::JSON;
using service::testing::TokenExpiringAt;

// An odd text on purpose distinct from the other test data, so that finding it in a log line can
// only mean that the secret was logged.
constexpr const char* kPassword = "pw-Secret-7";
constexpr const char* kMFA = "918273";

// Holds the default backend answers and one token, which serves both as the secret a caller sends
// and as the session token the backend returns.
class AccountTest : public testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    // The time is in Unix seconds and falls in May 2033; a run after that would work with an
    // expired token.
    token_ = TokenExpiringAt(2000000000);
    // Two details matter to the tests. The user has no address, which tells this answer from that
    // of /v1/user. The team "ignored" must not show up in an answer, since the handlers fetch the
    // teams with a call of their own.
    server_.Route("POST", "/v1/auth",
                  JSON(200, json{{"token", token_},
                                 {"user", {{"id", "u1"}, {"name", "Ann"}}},
                                 {"teams", json::array({{{"id", "ignored"}}})}}
                                .dump()));
    server_.Route("GET", "/v1/user",
                  JSON(200, R"({"user":{"id":"u1","name":"Ann","email":"a@example.com"}})"));
    // Empty so that teams read from this path, and not from /v1/user/teams, would show as a
    // missing team.
    server_.Route("GET", "/v1/users/u1/teams", JSON(200, "[]"));
    server_.Route("GET", "/v1/user/teams", JSON(200, R"([{"id":"t1","name":"One","subdomain":"one"}])"));
  }

  // No log line carries a secret the caller sent.
  void ExpectNoSecretLogged() {
    // Looks through entries of all levels, so the debug lines are covered as well as the errors.
    for (const auto& e : logger_->Entries()) {
      for (const std::string& secret : {std::string(kPassword), std::string(kMFA), token_}) {
        EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
      }
    }
  }

  std::string token_;
};

// What a membership with just an id, name and subdomain turns into: zeros, false, empty objects
// and the default limit of 30. The keys are in alphabetical order because some tests compare the
// body as text.
constexpr const char* kTeamOne =
    R"({"config":{},"custom_expiry_default":0,"custom_expiry_enabled":false,"download_limit_default":0,)"
    R"("download_limit_enabled":false,"enforce_download_password":false,"id":"t1","max_email_recipients":30,)"
    R"("mfa_required":false,"name":"One","policy_rules":{},"subdomain":"one","subscription_state":"",)"
    R"("tag_management_restricted":false})";

TEST_F(AccountTest, LogInFormsSignInAndAnswerWithTheTeamList) {
  struct Case {
    std::string target;
    json body;
    std::string backendPath;
    std::string mfaHeader;  // the MFA code the backend is sent; empty: none
  };
  const Case cases[] = {
      {"/api/v1/login",
       {{"email", "a@example.com"}, {"password", kPassword}, {"mfa_token", kMFA}},
       "/v1/auth",
       kMFA},
      {"/api/v1/login/auth0",
       {{"email", "a@example.com"}, {"token", token_}, {"mfa_token", kMFA}},
       "/v1/auth",
       kMFA},
      {"/api/v1/login/google", {{"email", "a@example.com"}, {"token", token_}}, "/v1/auth", ""},
      // The partner sign-in drops the MFA code.
      {"/api/v1/login/partner",
       {{"email", "a@example.com"}, {"token", token_}, {"mfa_token", kMFA}},
       "/v1/auth",
       ""},
      {"/api/v1/login/user_token", {{"token", token_}}, "/v1/user", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Signs out first, so that the session found at the end of the row was stored by this row's
    // log-in.
    ASSERT_EQ(account_->Logout(), nullptr);
    // Marks where this row's requests begin: the one at this index is the log-in itself, and the
    // team list is asked for after it.
    const size_t before = server_.RequestCount();
    auto w = Do({.method = "POST", .target = c.target, .body = c.body.dump()});
    ASSERT_EQ(w.status, 200) << w.body;
    std::string user = c.backendPath == "/v1/user"
                           ? R"({"email":"a@example.com","email_confirmed":false,"id":"u1","name":"Ann"})"
                           : R"({"email":"","email_confirmed":false,"id":"u1","name":"Ann"})";
    // Compared as text, so the order of the keys and the newline at the end count too.
    EXPECT_EQ(w.body, std::string(R"({"teams":[)") + kTeamOne + R"(],"token":")" + token_ + R"(","user":)" +
                          user + "}\n");
    ASSERT_NE(account_->GetSession(), nullptr);
    auto sent = server_.Requests().at(before);
    EXPECT_EQ(sent.path, c.backendPath);
    EXPECT_EQ(sent.Header("X-MFA-Token"), c.mfaHeader);
    EXPECT_TRUE(logger_->Contains(logging::Level::kDebug, c.target == "/api/v1/login"
                                                              ? "LoginCredentialsHandler request received"
                                                              : "request received"));
  }
  ExpectNoSecretLogged();
}

// Covers UserTeamOf through the sign-in status: one membership with the fewest fields, one with
// nearly everything set, and two whose recipient limit is out of range.
TEST_F(AccountTest, SignInStatusConvertsEveryMembership) {
  SignIn(token_);
  // The second team repeats keys on purpose, in both config and policy rules, to pin down which
  // value wins. Its policy also has a key of its own, and approved and total_team_members have no
  // place in the answer.
  server_.Route(
      "GET", "/v1/user/teams",
      JSON(200,
           json::array({
                           {{"id", "t1"}, {"name", "One"}, {"subdomain", "one"}},
                           {{"id", "t2"},
                            {"config",
                             {{{"key", "package_max_recipients"}, {"value", "12"}},
                              {{"key", "a"}, {"value", "1"}},
                              {{"key", "package_max_recipients"}, {"value", "abc"}},
                              {{"key", "a"}, {"value", "2"}}}},
                            {"policy",
                             {{"key", "p"},
                              {"rules", {{{"key", "r"}, {"value", "x"}}, {{"key", "r"}, {"value", "y"}}}}}},
                            {"link_access_limit", 5},
                            {"link_access_limit_enabled", true},
                            {"custom_expiry_default", 7},
                            {"custom_expiry_enabled", true},
                            {"enforce_download_password", true},
                            {"mfa_required", true},
                            {"tag_management_restricted", true},
                            {"subscription_state", "active"},
                            {"approved", true},
                            {"total_team_members", 4}},
                           {{"id", "t3"}, {"config", {{{"key", "package_max_recipients"}, {"value", "0"}}}}},
                           {{"id", "t4"}, {"config", {{{"key", "package_max_recipients"}, {"value", "-5"}}}}},
                       })
               .dump()));
  auto w = Do({.target = "/api/v1/login"});
  ASSERT_EQ(w.status, 200) << w.body;
  auto body = json::parse(w.body);
  EXPECT_EQ(body["token"], token_);
  EXPECT_EQ(body["user"],
            (json{{"email", "a@example.com"}, {"email_confirmed", false}, {"id", "u1"}, {"name", "Ann"}}));
  ASSERT_EQ(body["teams"].size(), 4u);
  EXPECT_EQ(body["teams"][0], json::parse(kTeamOne));
  // For "a" the values "1" and "2" leave "2", and for "r" the later "y" stays. The limit is 12
  // because "abc" is no number and does not undo it, though the config shows "abc". The missing
  // name and subdomain come out as empty texts.
  EXPECT_EQ(body["teams"][1], (json{{"config", {{"a", "2"}, {"package_max_recipients", "abc"}}},
                                    {"custom_expiry_default", 7},
                                    {"custom_expiry_enabled", true},
                                    {"download_limit_default", 5},
                                    {"download_limit_enabled", true},
                                    {"enforce_download_password", true},
                                    {"id", "t2"},
                                    {"max_email_recipients", 12},
                                    {"mfa_required", true},
                                    {"name", ""},
                                    {"policy_rules", {{"r", "y"}}},
                                    {"subdomain", ""},
                                    {"subscription_state", "active"},
                                    {"tag_management_restricted", true}}));
  // "0" is a number but not above zero, so the default stays while the config still shows the text
  // sent. The same goes for "-5" in the fourth team.
  EXPECT_EQ(body["teams"][2]["max_email_recipients"], 30);
  EXPECT_EQ(body["teams"][2]["config"], (json{{"package_max_recipients", "0"}}));
  EXPECT_EQ(body["teams"][3]["max_email_recipients"], 30);

  // No membership: an empty list, never null.
  server_.Route("GET", "/v1/user/teams", JSON(200, "[]"));
  w = Do({.target = "/api/v1/login"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("teams":[])"), std::string::npos) << w.body;
}

TEST_F(AccountTest, TeamListFailureAfterLogInKeepsTheSession) {
  // Only the team list fails; the log-in before it still gets its 200 from /v1/auth.
  server_.Route("GET", "/v1/user/teams", JSON(404, R"({"code":404,"message":"gone"})"));
  auto w = Do({.method = "POST",
               .target = "/api/v1/login",
               .body = json{{"email", "a@example.com"}, {"password", kPassword}}.dump()});
  // The backend's 404 becomes the status of the whole log-in request, even though the log-in
  // itself succeeded.
  EXPECT_EQ(w.status, 404) << w.body;
  EXPECT_TRUE(logger_->Contains(logging::Level::kError, "failed to fetch teams: ")) << w.body;
  ASSERT_NE(account_->GetSession(), nullptr);

  // With the list working again, the status call succeeds without another log-in, so the session
  // kept is also usable.
  server_.Route("GET", "/v1/user/teams", JSON(200, "[]"));
  w = Do({.target = "/api/v1/login"});
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_NE(w.body.find(R"("id":"u1")"), std::string::npos) << w.body;
  ExpectNoSecretLogged();
}

TEST_F(AccountTest, RefusalsBeforeTheService) {
  struct Case {
    std::string target;
    std::string message;
  };
  const Case cases[] = {
      {"/api/v1/login", "AuthData is nil"},
      {"/api/v1/login/auth0", "AuthData is nil"},
      {"/api/v1/login/google", "AuthData is nil"},
      {"/api/v1/login/partner", "AuthData is nil"},
      {"/api/v1/login/user_token", "AuthData is nil"},
      {"/api/v1/signup", "UserData is nil"},
      {"/api/v1/signup/auth0", "UserData is nil"},
      {"/api/v1/signup/google", "UserData is nil"},
      {"/api/v1/reset_password", "UserData is nil"},
  };
  // These requests have no body at all, which leaves AuthData or UserData unset.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Do({.method = "POST", .target = c.target});
    EXPECT_EQ(w.status, 400);
    // The number is kCodeMissingBody written in decimal; the status itself is 400.
    EXPECT_EQ(w.body, R"({"code":65537,"message":")" + c.message + "\"}\n");
  }
  // Must come before the calls below, since it counts requests from the start of the test.
  EXPECT_EQ(server_.RequestCount(), 0u);

  // Signed out: the Service's no-session answer is passed on.
  for (const char* target : {"/api/v1/login", "/api/v1/contacts"}) {
    SCOPED_TRACE(target);
    auto w = Do({.target = target});
    EXPECT_EQ(w.status, 401);
    EXPECT_EQ(w.body, R"({"code":262146,"message":"session is nil"})"
                      "\n");
  }
  // Resending the mail needs a session too, and the same refusal status comes back.
  auto w = Do({.method = "POST", .target = "/api/v1/login/email/resend"});
  EXPECT_EQ(w.status, 401) << w.body;
}

TEST_F(AccountTest, ConfigModeClosesTheGuardedOperationsFirst) {
  // Installs the handlers again with config mode on, before the first request is made.
  Install(true);
  const char* guarded[] = {"/api/v1/login",         "/api/v1/login/auth0",      "/api/v1/login/google",
                           "/api/v1/login/partner", "/api/v1/login/user_token", "/api/v1/logout",
                           "/api/v1/signup",        "/api/v1/signup/auth0",     "/api/v1/signup/google",
                           "/api/v1/reset_password"};
  // None of these requests has a body, yet the answer is 422 and not the 400 for a missing one:
  // the mode is checked first.
  for (const char* target : guarded) {
    SCOPED_TRACE(target);
    auto w = Do({.method = "POST", .target = target});
    EXPECT_EQ(w.status, 422);
    EXPECT_EQ(w.body, R"({"code":262222,"message":"this endpoint is disabled while running in config mode"})"
                      "\n");
  }
  // The refusal also comes before the "request received" line, so an empty debug log confirms the
  // order.
  EXPECT_TRUE(logger_->Messages(logging::Level::kDebug).empty());

  // From here on come operations without the mode check: the sign-in status and the confirmation
  // mail both still work.
  SignIn(token_);
  // The path holds the user's id, although the client's request names no user.
  server_.Route("PUT", "/v1/users/u1/email/resend", test::Response(204));
  EXPECT_EQ(Do({.target = "/api/v1/login"}).status, 200);
  auto w = Do({.method = "POST", .target = "/api/v1/login/email/resend"});
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, R"({"code":200})"
                    "\n");
}

TEST_F(AccountTest, LogOutForgetsTheStoredSession) {
  SignIn(token_);
  auto w = Do({.method = "POST", .target = "/api/v1/logout"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, R"({"code":200})"
                    "\n");
  EXPECT_EQ(account_->GetSession(), nullptr);
  // The status is asked over the API as well, to show that the log-out also counts for later
  // requests.
  EXPECT_EQ(Do({.target = "/api/v1/login"}).status, 401);
  // Signed out already: still OK.
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/logout"}).status, 200);
}

TEST_F(AccountTest, SignUpsAnswerTheNewUserAndTeamWithoutTeamList) {
  // The backend answers 201, but the client is to see 200. The team in this answer is the only one
  // it gets.
  server_.Route("POST", "/v1/users",
                JSON(201, json{{"token", token_},
                               {"user", {{"id", "u9"}, {"email", "new@example.com"}, {"name", "Ann"}}},
                               {"team", {{"id", "t9"}, {"name", "New"}, {"subdomain", "new"}}}}
                              .dump()));
  struct Case {
    std::string target;
    json body;
    std::string sentSecretKey;
  };
  // The second and third rows send the password constant as their token, so one comparison below
  // serves all rows and ExpectNoSecretLogged finds it as well.
  const Case cases[] = {
      {"/api/v1/signup",
       {{"email", "new@example.com"}, {"name", "Ann"}, {"password", kPassword}},
       "password"},
      {"/api/v1/signup/auth0",
       {{"email", "new@example.com"}, {"name", "Ann"}, {"token", kPassword}},
       "token"},
      {"/api/v1/signup/google",
       {{"email", "new@example.com"}, {"name", "Ann"}, {"token", kPassword}},
       "token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const size_t before = server_.RequestCount();
    auto w = Do({.method = "POST", .target = c.target, .body = c.body.dump()});
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.body, R"({"team":{"id":"t9","name":"New","subdomain":"new"},"token":")" + token_ +
                          R"(","user":{"email":"new@example.com","id":"u9","name":"Ann"}})"
                          "\n");
    // The secret has to reach the backend under the right key: password for the first form, token
    // for the other two.
    EXPECT_EQ(json::parse(server_.Requests().at(before).body)[c.sentSecretKey], kPassword);
    EXPECT_EQ(server_.RequestCount(), before + 1);  // no team list fetched
  }
  // A sign-up leaves a session stored, just as a log-in does.
  ASSERT_NE(account_->GetSession(), nullptr);

  server_.Route("POST", "/v1/users", JSON(409, R"({"code":409,"message":"taken"})"));
  // cases[2] is the Google row, so its body fits this target; the log text is checked for that
  // handler.
  auto w = Do({.method = "POST", .target = "/api/v1/signup/google", .body = cases[2].body.dump()});
  EXPECT_EQ(w.status, 409) << w.body;
  EXPECT_TRUE(logger_->Contains(logging::Level::kError, "google signup failed: "));
  ExpectNoSecretLogged();
}

TEST_F(AccountTest, PasswordResetAndContacts) {
  server_.Route("POST", "/v1/users/password/reset/send", test::Response(202));
  // Nobody is signed in yet: asking for a password reset needs no session. The backend's 202 comes
  // out as 200.
  auto w = Do({.method = "POST", .target = "/api/v1/reset_password", .body = R"({"email":"a@example.com"})"});
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, R"({"code":200})"
                    "\n");
  server_.Route("POST", "/v1/users/password/reset/send",
                JSON(404, R"({"code":404,"message":"no such user"})"));
  w = Do({.method = "POST", .target = "/api/v1/reset_password", .body = R"({"email":"b@example.com"})"});
  EXPECT_EQ(w.status, 404) << w.body;
  // The backend's message is kept, with the name of the failed step put in front.
  EXPECT_EQ(w.body, R"({"code":328708,"message":"request password reset: no such user"})"
                    "\n");
  EXPECT_TRUE(logger_->Contains(logging::Level::kError, "reset password request failed: "));

  SignIn(token_);
  // Replaces the answer from SetUp, which has no contact_token. This token expires an hour from
  // now, reckoned from the clock, so it holds for the length of the test.
  server_.Route("GET", "/v1/user",
                JSON(200, json{{"contact_token", TokenExpiringAt(base::Time::Now().UnixSeconds() + 3600)},
                               {"user", {{"id", "u1"}}}}
                              .dump()));
  server_.Route("GET", "/v1/contacts", JSON(200, R"([{"email":"c@example.com","id":"c1"},{"id":"c2"}])"));
  w = Do({.target = "/api/v1/contacts"});
  ASSERT_EQ(w.status, 200) << w.body;
  // The second contact came without an address. The handler sets an empty one, and the JSON leaves
  // the key out, while the contact itself stays in the list.
  EXPECT_EQ(w.body, R"([{"email":"c@example.com","user_id":"c1"},{"user_id":"c2"}])"
                    "\n");
}

}  // namespace
}  // namespace vusk::restapi::handlers
