/*
 * Sets rate limits over the API and reads them back, for both directions where the rules are
 * shared. The tests hold the two kinds of setter against each other: a single setter merges the
 * sent days into the stored schedule, while a map setter replaces the entry whole. They also check
 * that refused input stores nothing, that limits survive reopening, and that config mode closes
 * only the single setters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;

class RateLimitsTest : public testing::HandlersFixture {
 protected:
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
  // wrong status the body is therefore still parsed.
  json Get(const std::string& target) {
    auto w = Do({.target = target});
    EXPECT_EQ(w.status, 200) << w.body;
    return json::parse(w.body);
  }
  // Always sends a body; the cases that need a request without one call Do directly.
  operations::Response Post(const std::string& target, const json& body) {
    return Do({.method = "POST", .target = target, .body = body.dump()});
  }
};

// A day that passes the checks, written with the API's own field names so that it can be both sent
// and compared with the answer. JSON objects compare by content, so the order of the keys does not
// matter.
json Monday() { return {{"enabled", true}, {"start", "08:00"}, {"end", "12:00"}}; }

// Sends only Monday and expects seven days back, which shows the merge. The interface's limit is
// set after the global one has been read and is checked under its own ID.
TEST_F(RateLimitsTest, SingleSettersMergeDaysAndReadBack) {
  for (const std::string dir : {"download", "upload"}) {
    SCOPED_TRACE(dir);
    auto w = Post("/api/v1/settings/" + dir + "_rate_limit", {{"enabled", true},
                                                              {"rate_limit_bps", 5000000},
                                                              {"schedule_enabled", true},
                                                              {"schedule", {{"mon", Monday()}}}});
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.body, R"({"code":200})"
                      "\n");
    auto global = Get("/api/v1/settings/" + dir + "_rate_limit");
    EXPECT_EQ(global["rate_limit_bps"], 5000000);
    EXPECT_EQ(global["enabled"], true);
    EXPECT_EQ(global["schedule"]["mon"], Monday());
    // The days not sent keep the stored (default) ones.
    EXPECT_EQ(global["schedule"].size(), 7u) << global;
    // The whole table must show the global limit under the empty key, equal to what the single
    // getter returned.
    EXPECT_EQ(Get("/api/v1/settings/" + dir + "_rate_limits")[""], global);

    w = Post("/api/v1/settings/" + dir + "_rate_limit/en0", {{"enabled", false}, {"rate_limit_bps", 8}});
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(Get("/api/v1/settings/" + dir + "_rate_limit/en0")["rate_limit_bps"], 8);
  }
}

TEST_F(RateLimitsTest, Refusals) {
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> body;
    int status;
    std::string answer;
  };
  // The start "9:5" lacks the two-digit form, so the day is refused although the end is fine.
  const std::string badDay =
      json{{"enabled", true},
           {"rate_limit_bps", 1},
           {"schedule", {{"mon", {{"enabled", true}, {"start", "9:5"}, {"end", "17:00"}}}}}}
          .dump();
  const Case cases[] = {
      {"GET", "/api/v1/settings/download_rate_limit/nope", std::nullopt, 400,
       R"({"code":65555,"message":"rate limit not found for provided iface ID"})"},
      {"GET", "/api/v1/settings/upload_rate_limit/nope", std::nullopt, 400,
       R"({"code":65555,"message":"rate limit not found for provided iface ID"})"},
      {"POST", "/api/v1/settings/download_rate_limit", std::nullopt, 400,
       R"({"code":65537,"message":"RateLimitData is nil"})"},
      {"POST", "/api/v1/settings/upload_rate_limit/en0", std::nullopt, 400,
       R"({"code":65537,"message":"RateLimitData is nil"})"},
      {"POST", "/api/v1/settings/download_rate_limit", badDay, 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Do({.method = c.method, .target = c.target, .body = c.body});
    EXPECT_EQ(w.status, c.status) << w.body;
    // An empty answer means that only the status is compared; the bad day's case uses it, and its
    // failure is checked through the log below.
    if (!c.answer.empty()) {
      EXPECT_EQ(w.body, c.answer + "\n");
    }
  }
  EXPECT_TRUE(logger_->Contains(logging::Level::kError, "failed to set global download rate limit: "));
  auto limits = Get("/api/v1/settings/download_rate_limits");
  // The refused schedule stored nothing.
  EXPECT_EQ(limits[""]["rate_limit_bps"], 0) << limits;
}

// The counterpart of the merge test: after the map setter the schedule holds Monday alone, not
// seven days.
TEST_F(RateLimitsTest, MapSettersReplaceEntriesWhole) {
  auto w = Post("/api/v1/settings/download_rate_limits",
                {{"", {{"enabled", true}, {"rate_limit_bps", 64}, {"schedule", {{"mon", Monday()}}}}}});
  ASSERT_EQ(w.status, 200) << w.body;
  auto global = Get("/api/v1/settings/download_rate_limit");
  EXPECT_EQ(global["rate_limit_bps"], 64);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // argument at the comma inside the braces.
  EXPECT_EQ(global["schedule"], (json{{"mon", Monday()}}));

  // Nothing given: nothing changes.
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/settings/download_rate_limits", .body = "{}"}).status,
            200);
  EXPECT_EQ(Get("/api/v1/settings/download_rate_limit"), global);

  // Survives a restart of the service object.
  Close();
  Open();
  // The handlers are installed again after reopening, with config mode off; the config mode test
  // passes true instead.
  Install(false);
  EXPECT_EQ(Get("/api/v1/settings/download_rate_limit"), global);
}

// No accepted call may leave a limit that refuses every later change of it.
TEST_F(RateLimitsTest, NoAcceptedMapLeavesALimitThatRefusesChanges) {
  // Both times are well formed, but the day ends before it starts, which is what makes it fail.
  const json badDay = {{"enabled", true}, {"start", "17:00"}, {"end", "09:00"}};
  struct Case {
    std::string name;
    json entry;     // the map setter's entry under ""
    int mapStatus;  // its answer
  };
  // The cases run in order on the same settings, so each map is applied over what the one before
  // left behind. The last one holds a good Monday and a bad Tuesday and must be refused whole.
  const Case cases[] = {
      {"no schedule", {{"enabled", true}, {"rate_limit_bps", 64}}, 200},
      {"an empty schedule", {{"enabled", true}, {"rate_limit_bps", 64}, {"schedule", json::object()}}, 200},
      {"one day", {{"enabled", true}, {"schedule", {{"mon", Monday()}}}}, 200},
      {"a day that cannot pass",
       {{"enabled", true}, {"schedule", {{"mon", Monday()}, {"tue", badDay}}}},
       500},
  };
  for (const std::string dir : {"download", "upload"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(dir + ": " + c.name);
      auto w = Post("/api/v1/settings/" + dir + "_rate_limits", {{"", c.entry}});
      ASSERT_EQ(w.status, c.mapStatus) << w.body;
      // Switching the limit off, with no schedule, is always taken.
      w = Post("/api/v1/settings/" + dir + "_rate_limit", {{"enabled", false}, {"rate_limit_bps", 0}});
      ASSERT_EQ(w.status, 200) << w.body;
      auto global = Get("/api/v1/settings/" + dir + "_rate_limit");
      EXPECT_EQ(global["enabled"], false);
      // Seven days come back even after a map entry without any, so the single setter fills the
      // missing ones with defaults.
      EXPECT_EQ(global["schedule"].size(), 7u) << global;
      // Monday is compared only if this case's map was accepted and contained it. After the
      // refused map, the stored Monday would come from an earlier case and prove nothing about
      // this one.
      if (c.mapStatus == 200 && c.entry.contains("schedule") && c.entry["schedule"].contains("mon")) {
        EXPECT_EQ(global["schedule"]["mon"], Monday());
      }
    }
  }
}

// The requests carry no body on purpose: a 422 instead of the 400 for a missing body shows that
// config mode is checked first.
TEST_F(RateLimitsTest, ConfigModeClosesOnlyTheSingleSetters) {
  Install(true);
  for (const char* target :
       {"/api/v1/settings/download_rate_limit", "/api/v1/settings/upload_rate_limit",
        "/api/v1/settings/download_rate_limit/en0", "/api/v1/settings/upload_rate_limit/en0"}) {
    SCOPED_TRACE(target);
    auto w = Do({.method = "POST", .target = target});
    EXPECT_EQ(w.status, 422);
  }
  // In the same mode the map setter still accepts a change of the global limit.
  EXPECT_EQ(
      Post("/api/v1/settings/upload_rate_limits", {{"", {{"enabled", true}, {"rate_limit_bps", 9}}}}).status,
      200);
}

}  // namespace
}  // namespace vusk::restapi::handlers
