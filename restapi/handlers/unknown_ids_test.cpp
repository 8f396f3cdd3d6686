// Every operation that takes a transfer id, called with an id that names nothing: each answers
// its own failure row with the look-up's code, says which transfer was not found, and none of
// them leaves a reference.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using testing::Call;

class UnknownIDsTest : public testing::HandlersFixture {};

TEST_F(UnknownIDsTest, EachOperationAnswersItsOwnRow) {
  // What the registry gives for an id that is neither in memory nor stored.
  const int missing = 0x30010;
  struct Case {
    Call call;
    int status;
    int code;  // 0: an OK answer
  };
  auto post = [](std::string target, std::optional<std::string> body = std::nullopt) {
    return Call{.method = "POST", .target = std::move(target), .body = std::move(body)};
  };
  const Case cases[] = {
      {{.target = "/api/v1/uploads/u-none"}, 400, missing},
      {{.target = "/api/v1/uploads/u-none/items/i1"}, 400, missing},
      {post("/api/v1/uploads/u-none", R"({"paths":["/x"]})"), 400, missing},
      {post("/api/v1/uploads/u-none/pause"), 400, missing},
      {post("/api/v1/uploads/u-none/pause", R"(["i1"])"), 400, missing},
      {post("/api/v1/uploads/u-none/resume"), 400, missing},
      {post("/api/v1/uploads/u-none/resume", "[]"), 400, missing},
      {post("/api/v1/uploads/u-none/finalize"), 400, missing},
      {post("/api/v1/uploads/u-none/link", "{}"), 400, missing},
      {{.method = "DELETE", .target = "/api/v1/uploads/u-none"}, 400, missing},
      {{.method = "DELETE", .target = "/api/v1/uploads/u-none?item_ids=i1"}, 400, missing},
      // The priority setters answer any failure of theirs with 500.
      {post("/api/v1/uploads/u-none/priority", R"({"priority":1})"), 500, missing},
      {post("/api/v1/downloads/d-none/priority", R"({"priority":1})"), 500, missing},
      {{.target = "/api/v1/downloads/d-none"}, 400, missing},
      {{.target = "/api/v1/downloads/d-none/items/i1"}, 400, missing},
      {post("/api/v1/downloads/d-none/pause"), 400, missing},
      {post("/api/v1/downloads/d-none/pause", "[]"), 400, missing},
      {post("/api/v1/downloads/d-none/resume"), 400, missing},
      {post("/api/v1/downloads/d-none/resume", R"(["i1"])"), 400, missing},
      {{.method = "DELETE", .target = "/api/v1/downloads/d-none"}, 400, missing},
      {{.method = "DELETE", .target = "/api/v1/downloads/d-none?item_ids=i1"}, 400, missing},
      // Ranks are queued without a look-up, and a count of nothing is 0.
      {post("/api/v1/uploads/u-none/fifo_rank", R"({"fifo_rank":1})"), 200, 0},
      {post("/api/v1/downloads/d-none/fifo_rank", R"({"fifo_rank":1})"), 200, 0},
      {{.target = "/api/v1/transfers/t-none/refcount"}, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.method + " " + c.call.target);
    auto w = Do(c.call);
    EXPECT_EQ(w.status, c.status) << w.body;
    const auto body = nlohmann::json::parse(w.body, nullptr, false);
    if (c.code == 0) {
      EXPECT_FALSE(body.contains("message")) << w.body;
    } else {
      EXPECT_EQ(body.value("code", 0), c.code) << w.body;
      const bool upload = c.call.target.starts_with("/api/v1/uploads/");
      EXPECT_EQ(body.value("message", ""), upload ? "upload u-none not found" : "download d-none not found")
          << w.body;
    }
    EXPECT_TRUE(Registry()->GetTransferRefcounts().empty()) << "a reference was left";
  }
}

}  // namespace
}  // namespace vusk::restapi::handlers
