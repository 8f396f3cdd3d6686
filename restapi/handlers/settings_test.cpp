/*
 * Sends HTTP requests to the settings routes through the shared fixture and compares the status
 * codes and JSON bodies. Tests of stored values then restart the service over the same
 * configuration folder and read the values back, which separates what was saved from what was
 * merely held in memory. Another test makes the database refuse writes to show that a failed
 * change is reported and not applied. The last one repeats several setters in configuration mode.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "restapi/handlers/handlers_test_fixture.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;

// Two answers of the disk write modes with the disks only one of them lists left out: the list
// holds the machine's mounts, which other tests running beside this one mount and unmount.
std::pair<json, json> OverTheSameDisks(json a, json b) {
  // These refer into the two parameters, so the erasures below change the copies that are returned
  // and leave the caller's values alone.
  auto& da = a["disk_write_modes"];
  auto& db = b["disk_write_modes"];
  // Two passes leave the keys both answers share. With disks x and y in one and y and z in the
  // other, the first pass drops x, the second drops z, and both keep y.
  for (auto* d : {&da, &db}) {
    const json& other = d == &da ? db : da;
    // Erasing invalidates the iterator, so the loop continues from the one that erase returns and
    // advances by itself only when the entry stays.
    for (auto it = d->begin(); it != d->end();) it = other.contains(it.key()) ? std::next(it) : d->erase(it);
  }
  return {a, b};
}

class SettingsTest : public testing::HandlersFixture {
 protected:
  // A new service object over the same configuration folder.
  void Restart() {
    // The old service is closed before a new one opens the same folder, and the handlers are
    // installed last so that they use the new one. The false argument selects normal mode; the
    // configuration mode test passes true.
    Close();
    Open();
    Install(false);
  }

  // A wrong status is recorded without stopping, because a fatal assertion cannot be used in a
  // function that returns a value. A body that is not JSON then makes the parse throw, which also
  // fails the test.
  json Get(const std::string& target) {
    auto w = Do({.target = target});
    EXPECT_EQ(w.status, 200) << w.body;
    return json::parse(w.body);
  }
};

// One row of a request table. The handlers end their JSON with a newline, which the loops add
// before comparing.
struct Answer {
  std::string body;  // request body, JSON
  int status;
  std::string answer;  // without the final newline
};

// Tries both sides of each limit: 0 and 1 at the bottom, 1000 and 1001 at the top. The rows run in
// order against one service, so the final 7 is the value expected after the restart.
TEST_F(SettingsTest, WorkerCountIsCheckedAndStored) {
  const Answer cases[] = {
      {R"({"count":0})", 400,
       R"({"code":65554,"message":"invalid worker count specified. Specify a number between 1 and 1000"})"},
      {R"({"count":1001})", 400,
       R"({"code":65554,"message":"invalid worker count specified. Specify a number between 1 and 1000"})"},
      {R"({"count":1000})", 200, R"({"count":1000})"},
      {R"({"count":1})", 200, R"({"count":1})"},
      {R"({"count":7})", 200, R"({"count":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto w = Do({.method = "POST", .target = "/api/v1/settings/worker_count", .body = c.body});
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.answer + "\n");
  }
  EXPECT_TRUE(logger_->Contains(logging::Level::kDebug, "SetWorkerCountHandler ({7}) request received"));
  Restart();
  EXPECT_EQ(Get("/api/v1/settings/worker_count"), (json{{"count", 7}}));
}

// The first row has both counts at 0 and expects the upload message, which fixes the order of the
// checks. The accepted row must stay last because its values are read back after the restart. Its
// counts differ, 2 up and 3 down, so a mix-up between the two directions would show.
TEST_F(SettingsTest, FifoModeIsCheckedAndStored) {
  const Answer cases[] = {
      {R"({"enabled":true,"active_upload_count":0,"active_download_count":0})", 400,
       R"({"code":65546,"message":"active_upload_count cannot be 0"})"},
      {R"({"enabled":true,"active_upload_count":2,"active_download_count":-1})", 400,
       R"({"code":65546,"message":"active_download_count cannot be 0"})"},
      {R"({"enabled":true,"active_upload_count":2,"active_download_count":3})", 200,
       R"({"active_download_count":3,"active_upload_count":2,"enabled":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto w = Do({.method = "POST", .target = "/api/v1/settings/fifo_mode", .body = c.body});
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.answer + "\n");
  }
  Restart();
  // This compares parsed JSON, where key order does not matter. The loop above compares raw text
  // and so also fixes the order of the keys.
  EXPECT_EQ(Get("/api/v1/settings/fifo_mode"),
            (json{{"active_download_count", 3}, {"active_upload_count", 2}, {"enabled", true}}));
}

TEST_F(SettingsTest, MulticonnectSwitches) {
  const Answer cases[] = {
      {R"({"enabled":true})", 200, R"({"enabled":true})"},
      {R"({"enabled":false})", 200, R"({"enabled":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto w = Do({.method = "POST", .target = "/api/v1/settings/multiconnect", .body = c.body});
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.answer + "\n");
    // Reads the switch back after each change, because the setter's answer merely repeats the
    // request and would not reveal a value that was never applied.
    EXPECT_EQ(Get("/api/v1/settings/multiconnect"), json::parse(c.answer));
  }
  // Without a body the answer names the body before the id is looked at.
  auto w = Do({.method = "POST", .target = "/api/v1/settings/multiconnect"});
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, R"({"code":65537,"message":"EnabledStatus is nil"})"
                    "\n");
  w = Do({.method = "POST", .target = "/api/v1/settings/multiconnect/ifaces/en0"});
  EXPECT_EQ(w.body, R"({"code":65537,"message":"EnabledStatus is nil"})"
                    "\n");
  // The same interface as in the request before, now with a body. It is switched off so that the
  // restart below has a stored entry to find.
  w = Do({.method = "POST",
          .target = "/api/v1/settings/multiconnect/ifaces/en0",
          .body = R"({"enabled":false})"});
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, R"({"code":200})"
                    "\n");

  Restart();
  EXPECT_EQ(Get("/api/v1/settings/multiconnect"), (json{{"enabled", false}}));
  // The stored per-interface switch comes back with the status.
  auto status = Get("/api/v1/settings/multiconnect/status");
  EXPECT_EQ(status["enabled"], false);
  // Stops the test here if the list has another length, since the next lines index its first
  // element.
  ASSERT_EQ(status["interfaces"].size(), 1u) << status;
  EXPECT_EQ(status["interfaces"][0]["id"], "en0");
  EXPECT_EQ(status["interfaces"][0]["enabled"], false);
}

TEST_F(SettingsTest, DiskWriteModes) {
  // An empty object is a body, so this gets past the missing body check and reaches the one for a
  // body that asks for nothing.
  auto w = Do({.method = "POST", .target = "/api/v1/settings/disk_write_modes", .body = "{}"});
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, R"({"code":65537,"message":"DiskWriteStatus body contains no valid input"})"
                    "\n");

  // Taken before the unrecognised mode 7 is sent. The answer to that request must match this
  // snapshot, which shows that the value was ignored and not stored.
  const json before = Get("/api/v1/settings/disk_write_modes");
  w = Do(
      {.method = "POST", .target = "/api/v1/settings/disk_write_modes", .body = R"({"calibration_mode":7})"});
  ASSERT_EQ(w.status, 200) << w.body;
  {
    auto [got, want] = OverTheSameDisks(json::parse(w.body), before);
    EXPECT_EQ(got, want);
  }

  // A manual mode of a disk the manager does not know is listed as needing calibration.
  w = Do({.method = "POST",
          .target = "/api/v1/settings/disk_write_modes",
          .body = R"({"calibration_mode":0,"disk_write_modes":{"disk-x":{"write_mode_manual":1},)"
                  R"("disk-y":{"write_mode_manual":5}}})"});
  ASSERT_EQ(w.status, 200) << w.body;
  // Kept for the comparison after the restart, where the stored modes have to produce the same
  // answer again.
  auto body = json::parse(w.body);
  EXPECT_EQ(body["calibration_mode"], 0);
  EXPECT_EQ(body["disk_write_modes"]["disk-x"], (json{{"disk_label", ""},
                                                      {"requires_automatic_write_mode_calibration", true},
                                                      {"write_mode_automatic", 0},
                                                      {"write_mode_manual", 1}}));
  // Mode 5 is neither of the two accepted write modes, so the entry is skipped while disk-x from
  // the same request is stored.
  EXPECT_FALSE(body["disk_write_modes"].contains("disk-y"));

  Restart();
  {
    auto [got, want] = OverTheSameDisks(Get("/api/v1/settings/disk_write_modes"), body);
    // Needed beside the equality check. The filter removes a disk that one answer lacks from the
    // other as well, so a lost disk-x would otherwise vanish from both sides and the comparison
    // would still pass.
    EXPECT_TRUE(got["disk_write_modes"].contains("disk-x"));
    EXPECT_EQ(got, want);
  }

  w = Do({.method = "POST", .target = "/api/v1/settings/disk_write_modes/recalibrate"});
  EXPECT_EQ(w.status, 200) << w.body;
  EXPECT_TRUE(Get("/api/v1/settings/disk_job_count_status").contains(""));
}

TEST_F(SettingsTest, SettersAnswerAStoreThatFails) {
  // Has to be stored before the triggers exist. It gives the worker count a known value that the
  // refused 9 must not replace.
  ASSERT_EQ(
      Do({.method = "POST", .target = "/api/v1/settings/worker_count", .body = R"({"count":7})"}).status,
      200);
  // The state before the failures is read rather than written out, so the test does not depend on
  // the default values.
  const json multiconnect = Get("/api/v1/settings/multiconnect");
  const json fifo = Get("/api/v1/settings/fifo_mode");
  // A setting may be saved by adding a row or by changing one, so both statements are blocked.
  // RAISE(ABORT) makes SQLite fail the statement with the given text, which the loop below looks
  // for in the answers.
  for (const char* when : {"INSERT", "UPDATE"}) {
    auto r = db_->Exec(std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when +
                       " ON Settings BEGIN SELECT RAISE(ABORT, 'settings refused'); END");
    ASSERT_EQ(r.err, nullptr) << base::Message(r.err);
  }
  struct Case {
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"/api/v1/settings/worker_count", R"({"count":9})"},
      {"/api/v1/settings/multiconnect", R"({"enabled":true})"},
      {"/api/v1/settings/multiconnect/ifaces/en1", R"({"enabled":false})"},
      {"/api/v1/settings/fifo_mode", R"({"enabled":true,"active_upload_count":4,"active_download_count":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = Do({.method = "POST", .target = c.target, .body = c.body});
    EXPECT_EQ(w.status, 500) << w.body;
    auto body = json::parse(w.body);
    EXPECT_NE(body["code"], 0);
    // The database's own text has to reach the client within the message, not just a general
    // failure.
    EXPECT_NE(body["message"].get<std::string>().find("settings refused"), std::string::npos) << w.body;
  }
  // Nothing that failed to be stored is in force.
  EXPECT_EQ(Get("/api/v1/settings/worker_count"), (json{{"count", 7}}));
  EXPECT_EQ(Get("/api/v1/settings/multiconnect"), multiconnect);
  // The refused switch for en1 was the one interface change in this test, so the list has to stay
  // empty.
  EXPECT_EQ(Get("/api/v1/settings/multiconnect/status")["interfaces"], json::array());
  EXPECT_EQ(Get("/api/v1/settings/fifo_mode"), fifo);
}

TEST_F(SettingsTest, SettersStayOpenInConfigMode) {
  // Puts the handlers into configuration mode before the first request. The checks below look at
  // the status alone, since the bodies are covered by the tests above.
  Install(true);
  EXPECT_EQ(
      Do({.method = "POST", .target = "/api/v1/settings/worker_count", .body = R"({"count":3})"}).status,
      200);
  EXPECT_EQ(
      Do({.method = "POST", .target = "/api/v1/settings/multiconnect", .body = R"({"enabled":true})"}).status,
      200);
  EXPECT_EQ(Do({.method = "POST",
                .target = "/api/v1/settings/fifo_mode",
                .body = R"({"enabled":false,"active_upload_count":1,"active_download_count":1})"})
                .status,
            200);
}

}  // namespace
}  // namespace vusk::restapi::handlers
