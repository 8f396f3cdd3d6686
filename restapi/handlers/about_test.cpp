/*
 * Calls the about and validation endpoints through Do while a test server plays the backend, then
 * checks the status, the JSON body, the log and the requests the backend got. Each table row sets
 * its backend answer with Route before the call, so the rows differ only in what the backend says.
 * The last test needs no fixture: it installs the handlers on a new API object and expects an
 * empty list back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;
using service::testing::JSON;

class AboutTest : public testing::HandlersFixture {};

TEST_F(AboutTest, AboutNamesTheBackendOnlyWhenItAnswers) {
  agent_->WithVersionInfo({.Number = "1.2.3", .Hash = "h", .Buildtime = "2026-01-01"}, "");
  const json agent = {{"build_stamp", "2026-01-01"}, {"version", "1.2.3"}, {"vusk_host", system_->Backend()}};
  struct Case {
    std::string name;
    test::Response version;
    json backend;  // null: no backend key
  };
  // The 503 and the malformed 200 must lead to the same answer: status 200 with the agent's own
  // part alone.
  const Case cases[] = {
      {"reachable",
       JSON(200, R"({"number":"9.8","build_time":"2026-02-02","hash":"abc"})"),
       {{"build_number", "9.8"}, {"build_time", "2026-02-02"}, {"hash", "abc"}}},
      {"unavailable", JSON(503, R"({"code":503,"message":"down"})"), nullptr},
      {"not json", JSON(200, "{oops"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("GET", "/v1/system/version", c.version);
    logger_->Clear();
    // The server's count runs on across the rows, so each row compares with the count taken before
    // its call.
    const size_t before = server_.RequestCount();
    auto w = Do({.target = "/api/v1/about"});
    ASSERT_EQ(w.status, 200) << w.body;
    // Exact equality also fails on a backend key that is present but null.
    json expected = agent;
    if (!c.backend.is_null()) expected["backend"] = c.backend;
    EXPECT_EQ(json::parse(w.body), expected);
    EXPECT_EQ(server_.RequestCount(), before + 1);  // asked once, never again
    EXPECT_TRUE(logger_->Entries().empty());
  }
}

TEST_F(AboutTest, ValidationPassesOnThePasswordRules) {
  // The closing {} is expected literally; the backend's own text "gone" does not reach the client.
  const std::string unmatched =
      "GET validation rules: response status code does not match any response statuses defined for this "
      "endpoint "
      "in the swagger spec (status 404): {}";
  struct Case {
    std::string name;
    test::Response answer;
    int status;
    json body;
  };
  // The banned_passwords list is dropped from the answer, and a missing rules object comes out as
  // {}.
  const Case cases[] = {
      {"rules",
       JSON(200, R"({"version":"3","rules":{"user.password":{"min_length":8,"min_digits":1}},)"
                 R"("banned_passwords":["password1"]})"),
       200, json::parse(R"({"rules":{"user.password":{"min_digits":1,"min_length":8}},"version":"3"})")},
      {"no rules", JSON(200, R"({"version":"4"})"), 200, json::parse(R"({"rules":{},"version":"4"})")},
      {"undeclared status",
       JSON(404, R"({"code":404,"message":"gone"})"),
       502,
       {{"code", 0x5001}, {"message", unmatched}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("GET", "/v1/system/validation", c.answer);
    auto w = Do({.target = "/api/v1/validation"});
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(json::parse(w.body), c.body);
  }
  EXPECT_TRUE(logger_->Contains(logging::Level::kError, "get validation rules request failed: " + unmatched));
  // The rules are public: no key is sent even when someone is signed in.
  SignIn();
  // The last row's 404 route still stands, hence 502; what matters here is the request it sends.
  EXPECT_EQ(Do({.target = "/api/v1/validation"}).status, 502);
  for (const auto& r : server_.Requests()) {
    EXPECT_FALSE(r.HasHeader("X-User-Token")) << r.target;
  }
}

// Every operation has its handler, so none of them answers 501.
TEST(HandlerSet, LeavesNoSlotOpen) {
  auto api = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "test"});
  EXPECT_EQ(InstallHandlers(*api, *NewSwaggerHandlers({})), std::vector<std::string>{});
}

}  // namespace
}  // namespace vusk::restapi::handlers
