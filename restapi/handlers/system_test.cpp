/*
 * Exercises the health, shutdown, version check and disk speed endpoints by sending requests
 * through Do and comparing status, body, log entries and files on disk. The tests work on state
 * the fixture holds, such as agent_, server_, logger_ and dir_, and set it up before the request
 * that depends on it. One shutdown test goes further and replaces the API, its handlers and the
 * served handler with its own. Routes on server_ play the backend, so they have to be registered
 * before the request that leads the agent to them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;
using service::testing::JSON;

class SystemTest : public testing::HandlersFixture {
 protected:
  // A file that cannot be opened reads as an empty string, not as an error, so a comparison with
  // expected text also fails when the file is gone.
  std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(SystemTest, HealthAndShutdownAnswerOK) {
  // Clearing first makes the empty log below speak for the health request alone.
  logger_->Clear();
  auto w = Do({.target = "/api/v1/health"});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, R"({"code":200})"
                    "\n");
  EXPECT_TRUE(logger_->Entries().empty());
  EXPECT_EQ(shutdowns_, 0);

  w = Do({.method = "POST", .target = "/api/v1/shutdown"});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, R"({"code":200})"
                    "\n");
  EXPECT_EQ(shutdowns_, 1);
  EXPECT_TRUE(logger_->Contains(logging::Level::kDebug, "ShutdownHandler request received"));
}

TEST_F(SystemTest, ShutdownEndsTheProcessContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  api_ = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "test"});
  // This authenticator ignores its arguments and accepts the request with a default principal, so
  // the test depends on no key check.
  api_->APIKeyAuthenticator = [](const std::string&, const std::string&, const operations::KeyCheck&) {
    return operations::Authenticator([](const operations::Request&) {
      return operations::AuthResult{.applies = true, .principal = operations::Principal{}};
    });
  };
  // The shutdown callback holds its own copy of cancel, and calling it is what ends ctx. The new
  // handlers go onto the new API before handler_ is taken from it.
  handlers_ = NewSwaggerHandlers({.agent = agent_, .shutdown = [c = cancel] { c(); }, .logger = logger_});
  (void)InstallHandlers(*api_, *handlers_);
  handler_ = api_->Serve();
  auto w = Do({.method = "POST", .target = "/api/v1/shutdown"});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, R"({"code":200})"
                    "\n");
  EXPECT_NE(ctx.Err(), nullptr);
}

TEST_F(SystemTest, VersionCheckAnswers) {
  agent_->WithVersionInfo({.Number = "1.2.3", .Hash = "h", .Buildtime = "2026-01-01"},
                          server_.URL("/latest.json"));
  server_.Route("GET", "/latest.json", JSON(200, R"({"version":"1.3.0","notes":["a"],"n":2})"));
  auto w = Do({.target = "/api/v1/version_check"});
  ASSERT_EQ(w.status, 200) << w.body;
  auto body = json::parse(w.body);
  // The Hash given above has no key here: the current version carries only the build time, the
  // number and the backend host.
  EXPECT_EQ(body["current_version"],
            (json{{"build_stamp", "2026-01-01"}, {"version", "1.2.3"}, {"vusk_host", system_->Backend()}}));
  // The backend's object comes through whole, including n, which is no version field the test
  // names elsewhere.
  EXPECT_EQ(body["latest_version"], (json{{"version", "1.3.0"}, {"notes", {"a"}}, {"n", 2}}));

  struct Case {
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      {"", "Version Check retrieval failed: version check url is empty"},
      {server_.URL("/list.json"),
       "Version Check retrieval failed: failed to parse version info response: cannot read a JSON array as "
       "an "
       "object"},
  };
  // The body is valid JSON of the wrong shape, so the failure comes from reading it as an object
  // and not from parsing.
  server_.Route("GET", "/list.json", JSON(200, "[1]"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    agent_->WithVersionInfo({.Number = "1.2.3"}, c.url);
    w = Do({.target = "/api/v1/version_check"});
    EXPECT_EQ(w.status, 500);
    EXPECT_EQ(w.body, (json{{"code", 0x40043}, {"message", c.message}}.dump() + "\n"));
  }
  // The log line has its own prefix in place of the answer's "Version Check retrieval failed", so
  // the two texts are checked separately.
  EXPECT_TRUE(
      logger_->Contains(logging::Level::kError, "backend version check failed: version check url is empty"));
}

TEST_F(SystemTest, DiskTestMeasuresAndLeavesNothingBehind) {
  const std::string path = dir_.Path() + "/speed.bin";
  auto w = Do({.method = "POST",
               .target = "/api/v1/test/disk_read_write",
               .body = json{{"path", path}, {"worker_count", 1}}.dump()});
  ASSERT_EQ(w.status, 200) << w.body;
  auto body = json::parse(w.body);
  // The request names no chunk size, so this is the default: 50 * 1024 * 1024 = 52428800 bytes.
  EXPECT_EQ(body["chunk_size"], 52428800);
  EXPECT_EQ(body["path"], path);
  EXPECT_EQ(body["worker_count"], 1);
  for (const char* key : {"parallel_write_speed_bps", "serial_write_speed_bps", "parallel_read_speed_bps",
                          "serial_read_speed_bps"}) {
    // Speeds vary with the disk and the load, so only their being above zero can be required.
    EXPECT_GT(body[key].get<double>(), 0) << key;
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SystemTest, DiskTestRefusals) {
  // The temporary stream closes at the end of its statement, so the text is on disk before a
  // request runs.
  const std::string existing = dir_.Path() + "/existing";
  { std::ofstream(existing) << "keep me"; }
  const std::string link = dir_.Path() + "/link";
  const std::string target = dir_.Path() + "/target";
  { std::ofstream(target) << "target"; }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The link's target is never made. Creating a file through the link would make "nowhere" appear,
  // which the end of the test looks for.
  const std::string dangling = dir_.Path() + "/dangling";
  ASSERT_EQ(::symlink((dir_.Path() + "/nowhere").c_str(), dangling.c_str()), 0);

  struct Case {
    std::string name;
    std::optional<std::string> body;
    int status;
    int64_t code;
    std::string messageStart;
  };
  // Both worker counts, 1001 and 4294967295 (2^32 - 1), must get the same refusal, so the largest
  // value must not wrap into an accepted one.
  const Case cases[] = {
      {"no body", std::nullopt, 400, 0x10002, "path is not set"},
      {"missing folder", json{{"path", dir_.Path() + "/no/such/file"}, {"worker_count", 1}}.dump(), 400,
       0x30006, "failed to create parallel write test file " + dir_.Path() + "/no/such/file: "},
      {"existing file", json{{"path", existing}, {"worker_count", 1}}.dump(), 400, 0x30006,
       "failed to create parallel write test file " + existing + ": "},
      {"symbolic link", json{{"path", link}, {"worker_count", 1}}.dump(), 400, 0x30006,
       "failed to create parallel write test file " + link + ": "},
      {"dangling link", json{{"path", dangling}, {"worker_count", 1}}.dump(), 400, 0x30006,
       "failed to create parallel write test file " + dangling + ": "},
      {"more workers than the agent runs",
       json{{"path", dir_.Path() + "/big"}, {"worker_count", 1001}}.dump(), 400, 0x10012,
       "a valid worker_count value must be provided"},
      {"the most a count holds", json{{"path", dir_.Path() + "/big"}, {"worker_count", 4294967295u}}.dump(),
       400, 0x10012, "a valid worker_count value must be provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do({.method = "POST", .target = "/api/v1/test/disk_read_write", .body = c.body});
    EXPECT_EQ(w.status, c.status) << w.body;
    auto body = json::parse(w.body);
    EXPECT_EQ(body["code"], c.code);
    // Only the start is compared, as the file messages go on after the colon with the cause of the
    // failure.
    EXPECT_TRUE(body["message"].get<std::string>().starts_with(c.messageStart)) << w.body;
  }
  // What was there stays as it was; the file this request made is gone.
  EXPECT_EQ(readFile(existing), "keep me");
  EXPECT_EQ(readFile(target), "target");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // symlink_status looks at the entry itself without following it, so even a link left at this
  // path would count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_.Path() + "/nowhere")));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/big"));
}

}  // namespace
}  // namespace vusk::restapi::handlers
