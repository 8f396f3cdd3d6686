/*
 * Runs the team reads and the contacts read of the account facade against a test server. A shared
 * table of all the reads lets one test check them without a session and another with an API key,
 * where the requests must carry the key and no query. The failure test checks how backend errors
 * are mapped and prefixed. The contacts tests count the reads of /v1/user, because each one stands
 * for a renewal of the cached contacts token.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "service/test_fixture.h"

namespace vusk::service {
namespace {

using nlohmann::json;
using testing::JSON;
using testing::TokenExpiringAt;

// The table's entries call the backend when they are run, not when the table is built, so a test
// can set up its session and routes in between.
class TeamsTest : public testing::ServiceFixture {
 protected:
  // Every team-data read, by name, reduced to its status and error.
  std::vector<std::pair<const char*, std::function<Refusal()>>> reads() {
    // Captured by value in each entry, since the entries outlive this function.
    const auto ctx = Ctx();
    // Drops the payload so that answers of different types fit one signature. An answer's err is
    // the whole Refusal, which has a status and an err of its own; hence the err.err further down.
    auto of = [](auto r) { return r.err; };
    return {
        {"subscription", [=, this] { return of(account_->GetTeamSubscription(ctx, "t1")); }},
        {"tags", [=, this] { return of(account_->GetTeamTags(ctx, "t1")); }},
        {"credits", [=, this] { return of(account_->GetTeamCredits(ctx, "t1")); }},
        {"credit tiers", [=, this] { return of(account_->GetTeamCreditTiers(ctx, "t1")); }},
        {"addon credits", [=, this] { return of(account_->GetTeamAddonCredits(ctx, "t1")); }},
        {"limits", [=, this] { return of(account_->GetTeamLimits(ctx, "t1")); }},
        {"members", [=, this] { return of(account_->GetTeamMembers(ctx, "t1")); }},
        {"user teams", [=, this] { return of(account_->GetUserTeams(ctx)); }},
        {"user team", [=, this] { return of(account_->GetUserTeam(ctx, "t1")); }},
        {"team with sub", [=, this] { return of(account_->GetTeamWithSubscription(ctx, "t1")); }},
        {"teamspaces",
         [=, this] { return of(account_->GetPaginatedTeamspaces(ctx, "t1", std::nullopt, std::nullopt)); }},
        {"contacts", [=, this] { return of(account_->GetContacts(ctx)); }},
    };
  }
};

TEST_F(TeamsTest, EveryReadNeedsASession) {
  for (auto& [name, read] : reads()) {
    SCOPED_TRACE(name);
    auto [status, err] = read();
    EXPECT_EQ(status, 401);
    EXPECT_EQ(err, errors::ErrNilSession);
  }
  // Covers the contacts too: without a session not even the user is read for a token.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(TeamsTest, ReadsSendTheSessionKeyAndNoFilters) {
  account_->SetSession(session::NewAPIKeySession(server_.BaseURL(), "key-1"));
  // Serves the reads that expect a list; those that expect an object get their own routes below.
  server_.Fallback([](const test::Request&) { return JSON(200, "[]"); });
  server_.Route("GET", "/v1/teams/t1/subscription", JSON(200, "{}"));
  server_.Route("GET", "/v1/teams/t1/limits", JSON(200, "{}"));
  server_.Route("GET", "/v1/teams/t1", JSON(200, R"({"id":"t1","subdomain":"one"})"));
  server_.Route("GET", "/v1/user/teams/t1", JSON(200, R"({"id":"t1"})"));
  server_.Route("GET", "/v1.1/teams/t1/spaces", JSON(200, R"({"metadata":{"total":0},"records":[]})"));
  server_.Route("GET", "/v1/teams/t1/tags",
                JSON(200, R"([{"id":"g1","name":"a"},null,{"id":"g2","name":"b"}])"));

  const auto ctx = Ctx();
  auto [tags, refusal] = account_->GetTeamTags(ctx, "t1");
  ASSERT_EQ(refusal, errors::Refusal{}) << base::Message(refusal.err);
  // Three entries with a null in the middle give two tags, so g2 moves up to index 1.
  ASSERT_EQ(tags.size(), 2u);  // a null entry carries nothing
  EXPECT_EQ(tags[1].ID, "g2");
  auto [team, teamRefusal] = account_->GetTeamWithSubscription(ctx, "t1");
  ASSERT_EQ(teamRefusal.err, nullptr) << base::Message(teamRefusal.err);
  EXPECT_EQ(team.Subdomain, "one");

  for (auto& [name, read] : reads()) {
    // Left out because it first needs a contacts token from /v1/user, which the "[]" of the
    // fallback does not hold.
    if (std::string(name) == "contacts") continue;
    SCOPED_TRACE(name);
    auto [readStatus, readErr] = read();
    EXPECT_EQ(readErr, nullptr) << base::Message(readErr);
  }
  // Goes over every request so far, the two direct reads included. The paged read has to come
  // after this loop, since its target does have a query.
  for (const auto& req : server_.Requests()) {
    SCOPED_TRACE(req.target);
    EXPECT_EQ(req.Header("X-API-Key"), "key-1");
    EXPECT_EQ(req.target.find('?'), std::string::npos);  // no tag name, sources or teamspace filter
  }
  auto [spaces, spacesRefusal] = account_->GetPaginatedTeamspaces(ctx, "t1", 20, 3);
  ASSERT_EQ(spacesRefusal.err, nullptr);
  EXPECT_EQ(server_.Requests().back().target, "/v1.1/teams/t1/spaces?limit=20&page=3");
}

TEST_F(TeamsTest, FailuresNameTheCall) {
  SignIn();
  server_.Route("GET", "/v1/teams/t1", JSON(404, R"({"code":404,"message":"no such team"})"));
  auto [team, refusal] = account_->GetTeamWithSubscription(Ctx(), "t1");
  EXPECT_EQ(refusal.status, 404);
  ASSERT_NE(refusal.err, nullptr);
  EXPECT_EQ(refusal.err->Code(), 0x50404);
  EXPECT_EQ(refusal.err->Message(), "GET team t1 with sub: no such team");

  // The first entry has no code and the second has the one that counts, so the mapping must look
  // past the first.
  const std::string mfa =
      R"({"code":401,"message":"mfa","errors":[{"type":"api_error"},{"code":"mfa_not_enabled","type":"api_error"}]})";
  server_.Route("GET", "/v1/teams/t1/subscription", JSON(401, mfa));
  auto [sub, subRefusal] = account_->GetTeamSubscription(Ctx(), "t1");
  // The backend's 401 turns into 403 because the team mapping tests for mfa_not_enabled.
  EXPECT_EQ(subRefusal.status, 403);
  ASSERT_NE(subRefusal.err, nullptr);
  EXPECT_EQ(subRefusal.err->Code(), 0x500B);
  EXPECT_EQ(subRefusal.err->Message(), "GET subscription for team with ID t1: mfa");

  // The user's own teams test the other code only.
  server_.Route("GET", "/v1/user/teams", JSON(401, mfa));
  auto [teams, teamsRefusal] = account_->GetUserTeams(Ctx());
  EXPECT_EQ(teamsRefusal.status, 401);
  ASSERT_NE(teamsRefusal.err, nullptr);
  EXPECT_EQ(teamsRefusal.err->Code(), 0x50401);
}

TEST_F(TeamsTest, ContactsTokenIsCachedUntilTenMinutesBeforeItsExpiry) {
  SignIn();
  // Read once, so that all the expiries below are counted from the same moment. With 11 minutes
  // the token stays usable from the cache for about one, enough for the two reads that follow.
  const int64_t now = base::Time::Now().UnixSeconds();
  std::string contactToken = TokenExpiringAt(now + 11 * 60);
  // The handler holds contactToken by reference, so assigning it later changes what the server
  // hands out without a new route.
  server_.Route("GET", "/v1/user", [&](const test::Request&) {
    return JSON(200, json{{"contact_token", contactToken}, {"user", {{"id", "u1"}}}}.dump());
  });
  server_.Route("GET", "/v1/contacts", JSON(200, R"([{"email":"c@example.com","id":"c1"}])"));
  // Compares the whole path, so reads such as /v1/user/teams would not count.
  auto userReads = [&] {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.path == "/v1/user";
    return n;
  };

  for (int i = 0; i < 2; ++i) {
    auto [contacts, refusal] = account_->GetContacts(Ctx());
    ASSERT_EQ(refusal.err, nullptr) << base::Message(refusal.err);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].Email, "c@example.com");
  }
  EXPECT_EQ(userReads(), 1u);
  auto requests = server_.Requests();
  EXPECT_EQ(requests.back().Header("X-Contact-Token"), contactToken);
  EXPECT_EQ(requests.back().target, "/v1/contacts");

  // A token within ten minutes of its end is renewed at the next read.
  Close();
  // The routes are not registered again, so they have to outlast the reopened service.
  Open();
  SignIn();
  contactToken = TokenExpiringAt(now + 9 * 60);
  // The later counts are relative to this one, whatever was read before.
  const size_t before = userReads();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(account_->GetContacts(Ctx()).err.err, nullptr);
  // Nine minutes is inside the ten-minute margin, so the token just stored is already too old for
  // the second read and both renew it.
  EXPECT_EQ(userReads(), before + 2);

  // A new sign-in forgets a valid token.
  contactToken = TokenExpiringAt(now + 3600);
  // Still finds the nine-minute token and renews it, the third read since before; now a token good
  // for an hour is cached.
  ASSERT_EQ(account_->GetContacts(Ctx()).err.err, nullptr);
  server_.Route("POST", "/v1/auth",
                JSON(200, json{{"token", TokenExpiringAt(now + 3600)}, {"user", {{"id", "u1"}}}}.dump()));
  // Signs in as the same user u1, but that makes a new session object, and the cached token
  // belongs to the old one.
  ASSERT_EQ(account_->LoginWithCredentials(Ctx(), "a@example.com", "pw", std::nullopt).err.err, nullptr);
  ASSERT_EQ(account_->GetContacts(Ctx()).err.err, nullptr);
  // Two renewals of the short token, one that brought the long one, and one after the new sign-in.
  EXPECT_EQ(userReads(), before + 4);
}

TEST_F(TeamsTest, ContactsFailWithoutAReadableToken) {
  SignIn();
  // A valid user answer that lacks only contact_token.
  server_.Route("GET", "/v1/user", JSON(200, R"({"user":{"id":"u1"}})"));
  auto [contacts, refusal] = account_->GetContacts(Ctx());
  EXPECT_EQ(refusal.status, 500);
  ASSERT_NE(refusal.err, nullptr);
  EXPECT_EQ(refusal.err->Code(), 0x5002);
  // Only the prefix is compared, as the rest is the text of the JWT parser.
  EXPECT_TRUE(refusal.err->Message().starts_with("failed to parse jwt contacts token: "))
      << refusal.err->Message();
  // Without a token the contacts call must not be made at all.
  for (const auto& r : server_.Requests()) EXPECT_NE(r.path, "/v1/contacts");
}

}  // namespace
}  // namespace vusk::service
