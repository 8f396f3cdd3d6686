/*
 * Checks the team endpoints against a fake backend: each test registers routes on server_, sends a
 * request to the local API through Do and compares the answer with the expected JSON. The cases
 * cover which keys survive the conversion, how absent fields are written, how backend failures are
 * passed on and logged, and how teamspace pages are walked. SignIn has to come before a request
 * that should reach the backend; without it the endpoints answer 401. The request record kept by
 * server_ then proves which backend calls were made, and how many.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;
using service::testing::JSON;

// How a time the backend did not send is written in an answer: the zero time, with milliseconds.
constexpr const char* kZero = "0001-01-01T00:00:00.000Z";

// Adds helpers for the teamspace listing, the one read here that takes several requests and so
// needs a backend that answers by page number.
class TeamDataTest : public testing::HandlersFixture {
 protected:
  // The page number a teamspace read asked for.
  static int PageOf(const test::Request& req) {
    // The 5 is the length of "page=". std::stoi stops at the first character that is no digit, so
    // "?limit=50&page=3" gives 3, and text after the number would do no harm.
    const auto at = req.target.find("page=");
    return at == std::string::npos ? 0 : std::stoi(req.target.substr(at + 5));
  }

  // Answers pages of 50 teamspaces s<n> out of total, numbered across pages.
  void ServeTeamspaces(const std::string& teamID, int total) {
    // total is captured by value because the route is called after this function has returned.
    server_.Route("GET", "/v1.1/teams/" + teamID + "/spaces", [total](const test::Request& req) {
      const int page = PageOf(req);
      json records = json::array();
      // Page 3 of 120 runs from 100 to min(120, 150) = 120 and so holds 20 records; a page past
      // the end holds none. The 50 must match the page size the handler asks for, or records would
      // be skipped or repeated.
      for (int i = (page - 1) * 50; i < std::min(total, page * 50); ++i) {
        records.push_back({{"id", "s" + std::to_string(i)}, {"name", "Space " + std::to_string(i)}});
      }
      // The total is that of the whole list, not of the page, since the handler compares it with
      // the entries received so far.
      return JSON(200, json{{"metadata", {{"total", total}}}, {"records", records}}.dump());
    });
  }

  // Compares the path without its query, so the requests for different pages of one team count
  // together.
  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.path == path;
    return n;
  }
};

TEST_F(TeamDataTest, AnswersCarryOnlyTheLocalKeys) {
  SignIn();
  // collection_method, days_until_due and plan_name have no place in the local model and must not
  // show up in the answer.
  server_.Route("GET", "/v1/teams/t1/subscription",
                JSON(200, json{{"add_ons", {{"download_data_credits", {{"eligible", true}}}}},
                               {"collection_method", "charge"},
                               {"days_until_due", 3},
                               {"extra_storage_rate_gb_month", 0.5},
                               {"extra_storage_total_bytes", 10},
                               {"level", "pro"},
                               {"plan_name", "Pro"},
                               {"state", "active"},
                               {"total_data_credits", 4},
                               {"trial", {{"remaining_days", 2}, {"total_bytes", 9}}},
                               {"type", "monthly"},
                               {"usage_rate_gb", 1.5},
                               {"usage_total_bytes", 7}}
                              .dump()));
  // add_ons is present but empty, which must lead to the same answer as no add-ons.
  server_.Route("GET", "/v1/teams/t2/subscription",
                JSON(200, R"({"add_ons":{},"level":"free","state":"active","type":"none"})"));
  // g1 has neither name nor active flag and shows the defaults; the team_id of g2 must be dropped.
  server_.Route("GET", "/v1/teams/t1/tags",
                JSON(200, R"([{"id":"g1"},{"id":"g2","name":"b","active":true,"team_id":"t1"}])"));
  server_.Route("GET", "/v1/teams/t2/tags", JSON(200, "[]"));
  // The two credits leave out different fields, so that between them the absent form of each
  // optional one is seen.
  server_.Route("GET", "/v1/teams/t1/credits",
                JSON(200, json::array({{{"available", true},
                                        {"available_from", "2026-01-02T03:04:05Z"},
                                        {"id", "c1"},
                                        {"source", "plan"},
                                        {"unused_bytes", 5}},
                                       {{"expires", "2027-01-01T00:00:00Z"}, {"id", "c2"}, {"size", 100}}})
                              .dump()));
  // The credits answer joins this read with the one above. The id a1 is sent so that its absence
  // from the answer means something.
  server_.Route("GET", "/v1/teams/t1/credit_addons",
                JSON(200, json::array({{{"created_at", "2026-02-01T00:00:00Z"},
                                        {"data_credit", 50},
                                        {"expires_at", "2026-03-01T00:00:00Z"},
                                        {"id", "a1"},
                                        {"team_id", "t1"},
                                        {"total_credits_purchased", 2}}})
                              .dump()));
  // No active flag is sent, yet the answer must state active as false.
  server_.Route("GET", "/v1/teams/t1/credits/tiers",
                JSON(200, json::array({{{"id", "r1"},
                                        {"expiry_period", 30},
                                        {"max_value", 10},
                                        {"min_value", 1},
                                        {"name", "Small"},
                                        {"recommended_quantities", {1, 5}},
                                        {"template_id", "tp"},
                                        {"unit", "GB"},
                                        {"unit_price", 0.25}}})
                              .dump()));
  // The second limit has no type and must keep only its value; portal_max is not among the limits
  // passed on.
  server_.Route("GET", "/v1/teams/t1/limits",
                JSON(200, R"({"link_max_access_limit":{"type":"general","value":3},)"
                          R"("package_max_recipients":{"value":20},"portal_max":{"value":1,"usage":0}})"));
  // The email, team_id and mfa_factors of m1 must not reach the answer. m2 lacks most fields, and
  // those are left out of its entry.
  server_.Route(
      "GET", "/v1/teams/t1/members",
      JSON(200, R"([{"id":"m1","name":"Ann","email":"a@example.com","policy_name":"Admin","user_id":"u1",)"
                R"("team_id":"t1","mfa_factors":1},{"id":"m2","policy_key":"k"}])"));

  struct Case {
    std::string target;
    json answer;
  };
  // Absent fields are not all written alike, and the cases fix which way each goes. Credit c1 gets
  // expires as kZero but no size key, a trial gets active as null but no remaining_bytes key, and
  // a tag gets an empty name. Changing a converter's default, or a model field's type, shows up
  // here.
  const Case cases[] = {
      {"/api/v1/teams/t1/subscription",
       {{"add_ons", {{"download_data_credits", {{"eligible", true}}}}},
        {"extra_storage_rate_gb_month", 0.5},
        {"extra_storage_total_bytes", 10},
        {"level", "pro"},
        {"state", "active"},
        {"total_data_credits", 4},
        {"trial", {{"active", nullptr}, {"expiry", kZero}, {"remaining_days", 2}, {"total_bytes", 9}}},
        {"type", "monthly"},
        {"usage_rate_gb", 1.5},
        {"usage_total_bytes", 7}}},
      // add-ons without the download credits and no trial: neither key.
      {"/api/v1/teams/t2/subscription", {{"level", "free"}, {"state", "active"}, {"type", "none"}}},
      {"/api/v1/teams/t1/tags", json::array({{{"active", false}, {"id", "g1"}, {"name", ""}},
                                             {{"active", true}, {"id", "g2"}, {"name", "b"}}})},
      {"/api/v1/teams/t2/tags", json::array()},
      {"/api/v1/teams/t1/credits",
       {{"addons", json::array({{{"created_at", "2026-02-01T00:00:00.000Z"},
                                 {"data_credit", 50},
                                 {"expires_at", "2026-03-01T00:00:00.000Z"},
                                 {"team_id", "t1"},
                                 {"total_credits_purchased", 2}}})},
        {"credits", json::array({{{"available", true},
                                  {"available_from", "2026-01-02T03:04:05.000Z"},
                                  {"expires", kZero},
                                  {"id", "c1"},
                                  {"source", "plan"},
                                  {"unused_bytes", 5}},
                                 {{"available_from", kZero},
                                  {"expires", "2027-01-01T00:00:00.000Z"},
                                  {"id", "c2"},
                                  {"size", 100}}})}}},
      {"/api/v1/teams/t1/credits/tiers", json::array({{{"active", false},
                                                       {"expiry_period", 30},
                                                       {"id", "r1"},
                                                       {"max_value", 10},
                                                       {"min_value", 1},
                                                       {"name", "Small"},
                                                       {"recommended_quantities", {1, 5}},
                                                       {"template_id", "tp"},
                                                       {"unit", "GB"},
                                                       {"unit_price", 0.25}}})},
      {"/api/v1/teams/t1/limits",
       {{"link_max_access_limit", {{"type", "general"}, {"value", 3}}},
        {"package_max_recipients", {{"value", 20}}}}},
      {"/api/v1/teams/t1/members",
       json::array({{{"id", "m1"}, {"name", "Ann"}, {"policy_name", "Admin"}, {"user_id", "u1"}},
                    {{"id", "m2"}, {"policy_key", "k"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Do({.target = c.target});
    // ASSERT ends the test on a bad status, so an error body is not compared with the expected
    // one.
    ASSERT_EQ(w.status, 200) << w.body;
    // The whole parsed value is compared, so one key too many fails as surely as a missing one,
    // while the order of keys in the text does not matter.
    EXPECT_EQ(json::parse(w.body), c.answer);
  }
}

TEST_F(TeamDataTest, TeamsAreTheLogInAnswersTeams) {
  SignIn();
  server_.Route("GET", "/v1/user", JSON(200, R"({"user":{"id":"u1","name":"Ann","email":"a@example.com"}})"));
  // This route offers no teams, so the two expected below can only come from /v1/user/teams.
  server_.Route("GET", "/v1/users/u1/teams", JSON(200, "[]"));
  server_.Route(
      "GET", "/v1/user/teams",
      JSON(200,
           R"([{"id":"t1","name":"One","subdomain":"one"},{"id":"t2","name":"Two","mfa_required":true}])"));
  auto teams = Do({.target = "/api/v1/teams"});
  ASSERT_EQ(teams.status, 200) << teams.body;
  auto login = Do({.target = "/api/v1/login"});
  ASSERT_EQ(login.status, 200) << login.body;
  const json list = json::parse(teams.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], "t2");
  // Both endpoints must give the same entries in full, not just the same IDs, so a field added to
  // one conversion alone fails here.
  EXPECT_EQ(list, json::parse(login.body)["teams"]);
}

TEST_F(TeamDataTest, FailuresAnswerTheServiceStatusAndAreLogged) {
  struct Case {
    std::string target;
    std::string backendPath;
    std::string message;  // of the answer, after a 404 "gone" from the backend
    std::string logged;   // the error line's start
  };
  // message is the text of the answer, made of the service's own prefix and the backend's "gone".
  // The log line puts the handler's prefix in front of that same message.
  const Case cases[] = {
      {"/api/v1/teams", "/v1/user/teams", "GET user teams: gone", "failed to fetch teams: "},
      {"/api/v1/teams/t1/subscription", "/v1/teams/t1/subscription",
       "GET subscription for team with ID t1: gone", "failed to fetch team subscription: "},
      {"/api/v1/teams/t1/tags", "/v1/teams/t1/tags", "GET team tags: gone", "failed to fetch tags: "},
      {"/api/v1/teams/t1/credits", "/v1/teams/t1/credits", "GET team credits: gone",
       "failed to fetch team credits: "},
      {"/api/v1/teams/t1/credits/tiers", "/v1/teams/t1/credits/tiers", "GET team credit tiers: gone",
       "failed to fetch team credit tiers: "},
      {"/api/v1/teams/t1/limits", "/v1/teams/t1/limits", "GET team limits: gone",
       "failed to fetch team limits: "},
      {"/api/v1/teams/t1/members", "/v1/teams/t1/members", "GET teams members: gone",
       "failed to fetch team members: "},
      {"/api/v1/teams/t1/spaces", "/v1.1/teams/t1/spaces", "GET teamspaces: gone",
       "failed to fetch teamspaces: "},
  };
  // Signed out: 401 "session is nil" and no backend call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Do({.target = c.target});
    EXPECT_EQ(w.status, 401);
    EXPECT_EQ(w.body, R"({"code":262146,"message":"session is nil"})"
                      "\n");
  }
  // Counted before SignIn and across the whole loop, so it covers all the endpoints in the table
  // at once.
  EXPECT_EQ(server_.RequestCount(), 0u);

  SignIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // For the credits target only the first of its two reads is routed: its 404 ends the request
    // before the add-on credits are asked for.
    server_.Route("GET", c.backendPath, JSON(404, R"({"code":404,"message":"gone"})"));
    // Without this, the log check could be met by a line from an earlier case.
    logger_->Clear();
    auto w = Do({.target = c.target});
    EXPECT_EQ(w.status, 404);
    // The code carries the backend's status in its last hex digits: 0x50404 for 404. In the same
    // way, the 328707 further down is 0x50403, from a 403.
    EXPECT_EQ(w.body, (json{{"code", 0x50404}, {"message", c.message}}.dump() + "\n"));
    EXPECT_TRUE(logger_->Contains(logging::Level::kError, c.logged + c.message));
  }

  // The add-on credits must be read too: their failure is the answer though the credits were read.
  server_.Route("GET", "/v1/teams/t2/credits", JSON(200, R"([{"id":"c1"}])"));
  // The status differs from the 404 used above, so the answer can be traced to this second read.
  server_.Route("GET", "/v1/teams/t2/credit_addons", JSON(403, R"({"code":403,"message":"not yours"})"));
  auto w = Do({.target = "/api/v1/teams/t2/credits"});
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.body, R"({"code":328707,"message":"GET team addon credits: not yours"})"
                    "\n");
  EXPECT_TRUE(logger_->Contains(logging::Level::kError,
                                "failed to fetch team addon credits: GET team addon credits: not yours"));
}

TEST_F(TeamDataTest, TeamspacesAreReadPageByPage) {
  SignIn();
  struct Case {
    std::string team;
    int total;
    size_t requests;
  };
  // 120 takes pages of 50, 50 and 20. Exactly 50 must stop after one request, since 50 received
  // already meets the total, and an empty team still costs the one request that reveals its total.
  const Case cases[] = {{"t120", 120, 3}, {"t50", 50, 1}, {"t0", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.team);
    ServeTeamspaces(c.team, c.total);
    auto w = Do({.target = "/api/v1/teams/" + c.team + "/spaces"});
    ASSERT_EQ(w.status, 200) << w.body;
    const json list = json::parse(w.body);
    ASSERT_EQ(list.size(), static_cast<size_t>(c.total));
    // The names are numbered across pages, so this also catches pages joined in the wrong order,
    // dropped or read twice.
    for (int i = 0; i < c.total; ++i) {
      EXPECT_EQ(list[i], (json{{"id", "s" + std::to_string(i)}, {"name", "Space " + std::to_string(i)}}));
    }
    const std::string path = "/v1.1/teams/" + c.team + "/spaces";
    // Each case uses a team ID of its own, so the requests of earlier cases are not counted in.
    EXPECT_EQ(RequestsTo(path), c.requests);
  }
  // The full targets show what the path count cannot: the page size, and that pages start at 1 and
  // are asked for in order.
  std::vector<std::string> targets;
  for (const auto& r : server_.Requests()) {
    if (r.path == "/v1.1/teams/t120/spaces") targets.push_back(r.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1.1/teams/t120/spaces?limit=50&page=1",
                                               "/v1.1/teams/t120/spaces?limit=50&page=2",
                                               "/v1.1/teams/t120/spaces?limit=50&page=3"}));

  // A failing second page is the answer; nothing of the first is.
  server_.Route("GET", "/v1.1/teams/tf/spaces", [](const test::Request& req) {
    // The first page reports 60 but holds one record, so 1 < 60 makes the handler ask for the
    // second page, which fails.
    if (PageOf(req) == 2) return JSON(404, R"({"code":404,"message":"gone"})");
    return JSON(200, R"({"metadata":{"total":60},"records":[{"id":"a","name":"A"}]})");
  });
  auto w = Do({.target = "/api/v1/teams/tf/spaces"});
  EXPECT_EQ(w.status, 404);
  // 328708 is 0x50404: the code made from the backend's 404, as in the single reads.
  EXPECT_EQ(w.body, R"({"code":328708,"message":"GET teamspaces: gone"})"
                    "\n");

  // Pages that never reach their total end after 1000 requests.
  std::atomic<int> asked = 0;
  server_.Route("GET", "/v1.1/teams/tshort/spaces", [&](const test::Request&) {
    ++asked;
    // Empty pages never raise the received count above 0, so the total of 100000 stays out of
    // reach and only the page limit can end the walk.
    return JSON(200, R"({"metadata":{"total":100000},"records":[]})");
  });
  w = Do({.target = "/api/v1/teams/tshort/spaces"});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, R"({"code":262236,"message":"getTeamspaces: pagination request limit exceeded"})"
                    "\n");
  // Exactly 1000, the handler's own limit; changing that constant means changing this number.
  EXPECT_EQ(asked.load(), 1000);

  // A page without a total ends the walk with what it held.
  server_.Route("GET", "/v1.1/teams/tnone/spaces", JSON(200, R"({"records":[{"id":"a","name":"A"},null]})"));
  // With no metadata the total counts as 0, so the two entries received end the walk at once. The
  // null one is counted but left out of the answer.
  w = Do({.target = "/api/v1/teams/tnone/spaces"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(json::parse(w.body), json::parse(R"([{"id":"a","name":"A"}])"));
  EXPECT_EQ(RequestsTo("/v1.1/teams/tnone/spaces"), 1u);
}

// The router never hands an empty path value on, so the check is reached directly.
TEST_F(TeamDataTest, TeamspacesNeedATeamID) {
  // Signed in, so the refusal cannot be put down to a missing session.
  SignIn();
  operations::Response w;
  // The request is null, which works only because the ID is checked before the request's context
  // is taken. Moving that check further down in the handler would break this call.
  handlers_->account->GetTeamspacesHandler({.HTTPRequest = nullptr, .TeamID = ""}, std::nullopt)
      ->WriteResponse(w);
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, R"({"code":262213,"message":"team ID is required"})"
                    "\n");
  // The refusal has to come before any backend call is made.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace vusk::restapi::handlers
