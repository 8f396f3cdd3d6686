/*
 * Drives signing in, refreshing and signing out through account_ against a test server whose
 * answers each test scripts. The checks look at the result handed back, the requests the server
 * recorded, and the session left in memory or in the store. Routes can be replaced in the middle
 * of a test, while recorded requests add up, so indexes such as at(1) depend on the order of
 * calls. The concurrency tests hold one backend answer back and require other calls to finish
 * meanwhile.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/session/storage.h"
#include "service/test_fixture.h"
#include "test/wait.h"

namespace vusk::service {
namespace {

using nlohmann::json;
using testing::JSON;
using testing::TokenExpiringAt;

// Expiry in Unix seconds that goes into the tokens; a session built from such a token must give
// back the same number.
constexpr int64_t kExp = 2000000000;

// A complete sign-in answer for user u1 with one team. The token is a parameter so that a test can
// put in text that is no JWT and leave the rest valid.
std::string loginAnswer(const std::string& token) {
  return json{{"token", token},
              {"user", {{"id", "u1"}, {"email", "a@example.com"}, {"email_confirmed", true}}},
              {"teams", json::array({{{"id", "t1"}, {"name", "Team"}}})}}
      .dump();
}

class SignInTest : public testing::ServiceFixture {
 protected:
  // Gives null both when signed out and when the session is an API-key one, so a non-null result
  // also proves the kind of session.
  session::UserSessionPtr userSession() {
    return std::dynamic_pointer_cast<const session::UserSession>(account_->GetSession());
  }
};

TEST_F(SignInTest, CredentialsLogInInstallsAndStoresTheSession) {
  const std::string token = TokenExpiringAt(kExp);
  server_.Route("POST", "/v1/auth", JSON(200, loginAnswer(token)));
  auto [answer, refusal] = account_->LoginWithCredentials(Ctx(), "a@example.com", "pw", "123456");
  // Compares the whole refusal with an empty one, so a stray status without an error fails too.
  ASSERT_EQ(refusal, errors::Refusal{}) << base::Message(refusal.err);
  EXPECT_EQ(answer.Token, token);
  ASSERT_TRUE(answer.Teams && answer.Teams->size() == 1);

  auto req = server_.Requests().at(0);
  EXPECT_EQ(req.Header("X-MFA-Token"), "123456");
  // A sign-in must go out without a user token, as there is no session yet.
  EXPECT_FALSE(req.HasHeader("X-User-Token"));
  // The whole body is compared, so sending an empty "token" field beside the password would fail
  // here.
  EXPECT_EQ(json::parse(req.body), (json{{"client_type", "desktop-mac"},
                                         {"email", "a@example.com"},
                                         {"password", "pw"},
                                         {"provider_type", "legacy"}}));

  auto s = userSession();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->UserID(), "u1");
  EXPECT_EQ(s->Email(), "a@example.com");
  EXPECT_TRUE(s->EmailConfirmed());
  EXPECT_EQ(s->Token(), token);
  // The sign-in answer has no expiry field of its own; this value can only have come from the
  // token's claims.
  EXPECT_EQ(s->Expiration().UnixSeconds(), kExp);
  EXPECT_EQ(s->Backend(), server_.BaseURL());

  // After a restart the stored session comes back, without its e-mail.
  Close();
  // Opening does not bring the session back by itself: GetSession stays null until LoadSession has
  // read the store.
  Open();
  EXPECT_EQ(account_->GetSession(), nullptr);
  ASSERT_EQ(account_->LoadSession(), nullptr);
  auto loaded = userSession();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->UserID(), "u1");
  EXPECT_EQ(loaded->Token(), token);
  EXPECT_EQ(loaded->Email(), "");
  EXPECT_TRUE(loaded->EmailConfirmed());
  EXPECT_EQ(loaded->Expiration().UnixSeconds(), kExp);
}

// Runs the three token-based sign-ins through one table, as they differ in provider name and in
// whether a second-factor code is sent.
TEST_F(SignInTest, ProviderLogInsSendTheirTokenAndNoPassword) {
  server_.Route("POST", "/v1/auth", JSON(200, loginAnswer(TokenExpiringAt(kExp))));
  struct Case {
    const char* provider;
    std::function<Answer<AccountFacade::LoginAnswer>()> login;
    bool mfaSent;
  };
  const auto ctx = Ctx();
  const Case cases[] = {
      {"auth0", [&] { return account_->LoginWithAuth0(ctx, "a@example.com", "idp-token", "654321"); }, true},
      {"google", [&] { return account_->LoginWithGoogle(ctx, "a@example.com", "idp-token", "654321"); },
       true},
      {"tovik", [&] { return account_->LoginWithPartner(ctx, "a@example.com", "idp-token"); }, false},
  };
  // The server keeps the requests of earlier cases, so n moves on to the one the current case has
  // just made.
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    auto [answer, refusal] = c.login();
    ASSERT_EQ(refusal.err, nullptr) << base::Message(refusal.err);
    auto req = server_.Requests().at(n++);
    EXPECT_EQ(req.HasHeader("X-MFA-Token"), c.mfaSent);
    // The exact comparison also shows that no "password" key was sent.
    EXPECT_EQ(json::parse(req.body), (json{{"client_type", "desktop-mac"},
                                           {"email", "a@example.com"},
                                           {"provider_type", c.provider},
                                           {"token", "idp-token"}}));
  }
}

// Covers a refusal by the backend with and without the second-factor code, and a 200 answer whose
// token cannot be used.
TEST_F(SignInTest, FailedLogInsInstallNothing) {
  // The HTTP status is 401, the same as for a bad password; the code inside "errors" is what turns
  // the refusal into a 403 with 0x500A.
  const json mfa = {
      {"code", 401},
      {"message", "second factor required"},
      {"errors", json::array({{{"code", "additional_auth_factor_required"}, {"type", "api_error"}}})}};
  struct Case {
    const char* name;
    test::Response answer;
    int status;
    int64_t code;
    std::string message;
  };
  const Case cases[] = {
      {"second factor", JSON(401, mfa.dump()), 403, 0x500A, "POST auth: second factor required"},
      {"refused", JSON(401, R"({"code":401,"message":"bad password"})"), 401, 0x50401,
       "POST auth: bad password"},
      {"token no JWT", JSON(200, loginAnswer("not-a-jwt")), 500, 0x5002,
       "parse jwt token: parsing token: token contains an invalid number of segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("POST", "/v1/auth", c.answer);
    // The password and the code are distinctive strings, so the searches below would find them if
    // they leaked into a message or a log entry.
    auto [answer, refusal] = account_->LoginWithCredentials(Ctx(), "a@example.com", "s3cr3t", "999111");
    EXPECT_EQ(refusal.status, c.status);
    ASSERT_NE(refusal.err, nullptr);
    EXPECT_EQ(refusal.err->Code(), c.code);
    EXPECT_EQ(refusal.err->Message(), c.message);
    EXPECT_EQ(refusal.err->Message().find("s3cr3t"), std::string::npos);
    // For the last case the backend did answer 200, so here it is the token check that keeps the
    // session out.
    EXPECT_EQ(account_->GetSession(), nullptr);
  }
  // Looked through once after the loop, since the entries of all three cases have been gathered by
  // then.
  for (const auto& e : logger_->Entries()) {
    EXPECT_EQ(e.message.find("s3cr3t"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("999111"), std::string::npos) << e.message;
  }
}

// A token without an expiry claim is accepted, and its session reports the zero time rather than
// an error.
TEST_F(SignInTest, TokenWithoutExpiryGivesTheZeroTime) {
  server_.Route("POST", "/v1/auth", JSON(200, loginAnswer(testing::MakeJWT(R"({"sub":"u1"})"))));
  auto [answer, refusal] = account_->LoginWithCredentials(Ctx(), "a@example.com", "pw", std::nullopt);
  ASSERT_EQ(refusal.err, nullptr) << base::Message(refusal.err);
  EXPECT_FALSE(server_.Requests().at(0).HasHeader("X-MFA-Token"));
  ASSERT_NE(userSession(), nullptr);
  EXPECT_TRUE(userSession()->Expiration().IsZero());
}

TEST_F(SignInTest, UserTokenLogIn) {
  // Text that is no JWT is refused before any call.
  auto [bad, badRefusal] = account_->LoginWithUserToken(Ctx(), "garbage");
  EXPECT_EQ(badRefusal.status, 500);
  ASSERT_NE(badRefusal.err, nullptr);
  EXPECT_EQ(badRefusal.err->Code(), 0x5002);
  EXPECT_TRUE(badRefusal.err->Message().starts_with("parse jwt token: ")) << badRefusal.err->Message();
  EXPECT_EQ(server_.RequestCount(), 0u);

  const std::string token = TokenExpiringAt(kExp);
  // The answer leaves out email_confirmed, which must come out as false below.
  server_.Route("GET", "/v1/user",
                JSON(200, R"({"contact_token":"c","user":{"id":"u7","email":"b@example.com"}})"));
  auto [answer, refusal] = account_->LoginWithUserToken(Ctx(), token);
  ASSERT_EQ(refusal, errors::Refusal{}) << base::Message(refusal.err);
  EXPECT_EQ(answer.Token, token);
  // This way of signing in reads the user but no teams, so the list is unset rather than empty.
  EXPECT_FALSE(answer.Teams.has_value());
  // The token under test already authenticates the user read, before any session is installed.
  EXPECT_EQ(server_.Requests().at(0).Header("X-User-Token"), token);
  ASSERT_NE(userSession(), nullptr);
  EXPECT_EQ(userSession()->UserID(), "u7");
  EXPECT_EQ(userSession()->Email(), "b@example.com");
  EXPECT_FALSE(userSession()->EmailConfirmed());
}

// Covers GetUserAuth signed out, under an API key, and with a refused teams read.
TEST_F(SignInTest, UserAuthUnderAnAPIKeyHasNoToken) {
  auto [none, noneRefusal] = account_->GetUserAuth(Ctx());
  EXPECT_EQ(noneRefusal.status, 401);
  EXPECT_EQ(noneRefusal.err, errors::ErrNilSession);

  account_->SetSession(session::NewAPIKeySession(server_.BaseURL(), "key-1"));
  server_.Route("GET", "/v1/user", JSON(200, R"({"user":{"id":"u1","email":"a@example.com"}})"));
  // The team carries mfa_required on purpose: it is not among the fields copied into the answer,
  // so it must be unset below.
  server_.Route("GET", "/v1/users/u1/teams",
                JSON(200, R"([{"id":"t1","name":"One","subdomain":"one","primary_color":"#fff",
                              "logo_url":"l","background_url":"b","mfa_required":true}])"));
  auto [answer, refusal] = account_->GetUserAuth(Ctx());
  ASSERT_EQ(refusal.err, nullptr) << base::Message(refusal.err);
  EXPECT_EQ(answer.Token, "");
  ASSERT_TRUE(answer.User);
  EXPECT_EQ(answer.User->ID, "u1");
  ASSERT_TRUE(answer.Teams && answer.Teams->size() == 1 && answer.Teams->at(0));
  const auto& team = *answer.Teams->at(0);
  EXPECT_EQ(team.ID, "t1");
  EXPECT_EQ(team.Subdomain, "one");
  EXPECT_EQ(team.BackgroundURL, "b");
  EXPECT_FALSE(team.MfaRequired.has_value());
  // The user read and the teams read both authenticate with the session's key.
  for (const auto& req : server_.Requests()) EXPECT_EQ(req.Header("X-API-Key"), "key-1");

  // The teams read claims both multi-factor codes, the second-factor one first.
  server_.Route(
      "GET", "/v1/users/u1/teams",
      JSON(401, R"({"code":401,"message":"mfa","errors":[{"code":"mfa_not_enabled","type":"api_error"},
                              {"code":"additional_auth_factor_required","type":"api_error"}]})"));
  // The user read still succeeds, so the failure comes from the second call. The answer lists
  // mfa_not_enabled first and yet 0x500A comes out: the order of the tests decides, not the order
  // in the answer.
  auto [failed, failedRefusal] = account_->GetUserAuth(Ctx());
  EXPECT_EQ(failedRefusal.status, 403);
  ASSERT_NE(failedRefusal.err, nullptr);
  EXPECT_EQ(failedRefusal.err->Code(), 0x500A);
  EXPECT_EQ(failedRefusal.err->Message(), "GET user teams: mfa");
}

TEST_F(SignInTest, RefreshReplacesTheTokenAndKeepsTheUser) {
  // Nothing to refresh without a user session.
  EXPECT_EQ(account_->RefreshAuth(Ctx()).err, errors::ErrNilSession);
  account_->SetSession(session::NewAPIKeySession(server_.BaseURL(), "key-1"));
  // An API-key session has no user token to renew, so it is refused just like no session, and
  // without a request.
  EXPECT_EQ(account_->RefreshAuth(Ctx()).err, errors::ErrNilSession);
  EXPECT_EQ(server_.RequestCount(), 0u);

  auto old = SignIn();
  const std::string renewed = TokenExpiringAt(kExp);
  server_.Route("GET", "/v1/auth/refresh", JSON(200, json{{"token", renewed}}.dump()));
  auto [answer, err] = account_->RefreshAuth(Ctx());
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(answer.Token, renewed);
  // The renewal is authenticated with the token it is about to replace.
  EXPECT_EQ(server_.Requests().at(0).Header("X-User-Token"), old->Token());
  auto s = userSession();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Token(), renewed);
  // The refresh answer holds nothing but a token, so the user's ID and e-mail must be carried over
  // from the old session.
  EXPECT_EQ(s->UserID(), old->UserID());
  EXPECT_EQ(s->Email(), old->Email());
  EXPECT_EQ(s->Expiration().UnixSeconds(), kExp);
  // The store must hold the new token as well, or a restart would bring back the replaced one.
  auto [stored, loadErr] = SessionStore()->LoadSession(server_.BaseURL());
  ASSERT_EQ(loadErr, nullptr);
  EXPECT_EQ(stored->Token(), renewed);

  // A refused refresh or an unreadable token leaves the session as it was.
  for (const auto& answerOf :
       {JSON(401, R"({"code":401,"message":"expired"})"), JSON(200, R"({"token":"x"})")}) {
    server_.Route("GET", "/v1/auth/refresh", answerOf);
    auto [_, failErr] = account_->RefreshAuth(Ctx());
    ASSERT_NE(failErr, nullptr);
    // The 401 gives 0x50401, and the token "x", which is no JWT, gives 0x5002.
    EXPECT_TRUE(failErr->Code() == 0x50401 || failErr->Code() == 0x5002) << failErr->Code();
    EXPECT_EQ(userSession()->Token(), renewed);
  }
  // The route set last in the loop is still in place, so this refresh meets the unreadable token
  // again.
  EXPECT_EQ(account_->RefreshAuth(Ctx()).err->Message(),
            "parse jwt token: parsing token: "
            "token contains an invalid number of segments");
}

// A refresh that the backend answers only when the test lets it.
class HeldRefresh {
 public:
  // The handler captures this object, so the object must outlive the requests it serves. Once
  // released, later refreshes are answered at once because the flag stays set.
  HeldRefresh(test::Server& server, std::string token) {
    server.Route("GET", "/v1/auth/refresh", [this, token](const test::Request&) {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return released_; });
      return JSON(200, json{{"token", token}}.dump());
    });
  }
  ~HeldRefresh() { Release(); }
  void Release() {
    {
      // The flag is set under the mutex, so a handler that has just found it false cannot miss the
      // notification before it starts to wait.
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// Turns a call that blocks into a failed check after the limit, where get() would hang. It does
// not take the result, so get() can still follow.
template <class F>
bool ReadyWithin(F& future, std::chrono::seconds limit = std::chrono::seconds(5)) {
  return future.wait_for(limit) == std::future_status::ready;
}

TEST_F(SignInTest, ARefreshInFlightHoldsNothingUp) {
  auto old = SignIn();
  const std::string renewed = TokenExpiringAt(kExp);
  server_.Route("GET", "/v1/teams/t1/tags", JSON(200, "[]"));
  HeldRefresh held(server_, renewed);

  auto refresh = std::async(std::launch::async, [&] { return account_->RefreshAuth(Ctx()); });
  // Waits until the refresh has reached the server; without this the calls below could run before
  // it and prove nothing.
  ASSERT_TRUE(server_.WaitForRequests(1));
  // Operations take the current session and go on with it.
  auto current = std::async(std::launch::async, [&] { return account_->GetSession(); });
  ASSERT_TRUE(ReadyWithin(current));
  // The session is still the old one, as the new token has not arrived.
  EXPECT_EQ(current.get(), old);
  auto tags = std::async(std::launch::async, [&] { return account_->GetTeamTags(Ctx(), "t1").err.err; });
  ASSERT_TRUE(ReadyWithin(tags));
  EXPECT_EQ(tags.get(), nullptr);
  // Request 0 is the held refresh, so the tags read is request 1, and it went out with the old
  // token.
  EXPECT_EQ(server_.Requests().at(1).Header("X-User-Token"), old->Token());
  // A second refresh waits for the first one's result, not on the lock, and sends nothing.
  auto [ended, cancel] = base::WithCancel(Ctx());
  // Cancelled before the call, so the second refresh gives up its wait at once while the first one
  // carries on.
  cancel();
  auto second = std::async(std::launch::async, [&, ctx = ended] { return account_->RefreshAuth(ctx).err; });
  ASSERT_TRUE(ReadyWithin(second));
  EXPECT_EQ(second.get(), errors::ErrContextCancelled);

  held.Release();
  auto [answer, err] = refresh.get();
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(answer.Token, renewed);
  EXPECT_EQ(userSession()->Token(), renewed);
  // The refresh and the tags read make two; a third would mean that the second refresh had called
  // the backend too.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// A sign-out that comes while a refresh is under way must win: the late answer may not sign the
// user in again.
TEST_F(SignInTest, ASignOutDuringARefreshStays) {
  SignIn();
  HeldRefresh held(server_, TokenExpiringAt(kExp));
  auto refresh = std::async(std::launch::async, [&] { return account_->RefreshAuth(Ctx()).err; });
  ASSERT_TRUE(server_.WaitForRequests(1));
  auto logout = std::async(std::launch::async, [&] { return account_->Logout(); });
  ASSERT_TRUE(ReadyWithin(logout));
  EXPECT_EQ(logout.get(), nullptr);

  held.Release();
  // The backend did send a good token, but the session it was meant for is gone, so the refresh
  // reports that there is none.
  EXPECT_EQ(refresh.get(), errors::ErrNilSession);
  EXPECT_EQ(account_->GetSession(), nullptr);
  // The late token must not reach the store either, or the next LoadSession would undo the
  // sign-out.
  EXPECT_EQ(SessionStore()->LoadSession(server_.BaseURL()).err, errors::ErrDatabaseNotFound);
}

// GetContacts reads the user to get a contact token. While that read hangs, a new sign-in must be
// able to finish, and the token it brings belongs to the earlier sign-in.
TEST_F(SignInTest, ASignInDuringAContactsRenewalWaitsForNoBackend) {
  SignIn();
  const std::string contactToken = TokenExpiringAt(kExp);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Shared between the server's handler and the test body, so it is read and written under mu.
  int userReads = 0;
  server_.Route("GET", "/v1/user", [&](const test::Request&) {
    std::unique_lock lk(mu);
    // Holds back the first user read alone; the second one, made after the new sign-in, is
    // answered straight away.
    if (++userReads == 1) cv.wait(lk, [&] { return release; });
    return JSON(200, json{{"contact_token", contactToken}, {"user", {{"id", "u1"}}}}.dump());
  });
  server_.Route("GET", "/v1/contacts", JSON(200, "[]"));
  server_.Route("POST", "/v1/auth", JSON(200, loginAnswer(TokenExpiringAt(kExp))));
  auto contacts = std::async(std::launch::async, [&] { return account_->GetContacts(Ctx()).err.err; });
  ASSERT_TRUE(server_.WaitForRequests(1));
  auto login = std::async(std::launch::async, [&] {
    return account_->LoginWithCredentials(Ctx(), "a@example.com", "pw", std::nullopt).err.err;
  });
  // Checked before release is set, so the sign-in has to finish while the contacts call is still
  // waiting for its answer.
  EXPECT_TRUE(ReadyWithin(login));
  auto current = std::async(std::launch::async, [&] { return account_->GetSession(); });
  EXPECT_TRUE(ReadyWithin(current));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(contacts.get(), nullptr);
  EXPECT_EQ(login.get(), nullptr);
  // The token read for the earlier sign-in is not handed out for the new one.
  ASSERT_EQ(account_->GetContacts(Ctx()).err.err, nullptr);
  // Two reads mean that the second GetContacts fetched a fresh contact token; a count of 1 would
  // mean that the earlier one was used again.
  std::lock_guard lk(mu);
  EXPECT_EQ(userReads, 2);
}

TEST_F(SignInTest, LogoutAndSessionSetters) {
  EXPECT_EQ(account_->Logout(), nullptr);  // signed out: nothing to do

  server_.Route("POST", "/v1/auth", JSON(200, loginAnswer(TokenExpiringAt(kExp))));
  ASSERT_EQ(account_->LoginWithCredentials(Ctx(), "a@example.com", "pw", std::nullopt).err.err, nullptr);
  auto current = account_->GetSession();
  // Setting null is ignored and does not sign out; that is Logout's work.
  account_->SetSession(nullptr);
  EXPECT_EQ(account_->GetSession(), current);

  ASSERT_EQ(account_->Logout(), nullptr);
  EXPECT_EQ(account_->GetSession(), nullptr);
  // Logout has removed the stored session too, so loading finds nothing and leaves the account
  // signed out.
  EXPECT_EQ(account_->LoadSession(), errors::ErrDatabaseNotFound);
  EXPECT_EQ(account_->GetSession(), nullptr);

  // An API-key session is never stored.
  account_->SetSession(session::NewAPIKeySession(server_.BaseURL(), "key-1"));
  EXPECT_EQ(SessionStore()->LoadSession(server_.BaseURL()).err, errors::ErrDatabaseNotFound);
}

}  // namespace
}  // namespace vusk::service
