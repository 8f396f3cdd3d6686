// The agent's live event stream as an application reads it: the standard EventSource client
// (e2e/event_stream.js, a node child) subscribed through a whole upload and a download by link,
// reconnecting once in between with Last-Event-ID.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// The script's lines so far, each a JSON object; a line not yet whole is left out.
std::vector<json> Lines(const Child& c) {
  std::vector<json> out;
  std::istringstream in(c.Output());
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;
    out.push_back(json::parse(line, nullptr, false));
  }
  return out;
}

class EventStream : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartServing());
    auto [c, why] =
        Child::Start({.argv = {"/usr/bin/env", "node", std::string(VUSK_SOURCE_ROOT) + "/e2e/event_stream.js",
                               agent->BaseURL(), agent->SecretKey()},
                      .ready = "{\"open\":1}",
                      .readyTimeout = 120s});
    ASSERT_NE(c, nullptr) << why;
    client = std::move(c);
  }

  void TearDown() override {
    if (HasFailure() && client) std::cerr << "--- the stream's client wrote:\n" << client->Output() << "\n";
    AgentTest::TearDown();
  }

  // Waits until the client wrote a line that `match` takes.
  bool Saw(const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout = 120s) {
    return test::WaitFor(
        [&] {
          for (const json& l : Lines(*client)) {
            if (match(l)) return true;
          }
          return false;
        },
        timeout);
  }
  bool SawState(const std::string& id, const std::string& state) {
    return Saw([&](const json& l) {
      return l.value("type", "") == "transfer" && l["data"].value("id", "") == id &&
             (l["data"].value("state", "") == state || l["data"].value("state", "") == "error");
    });
  }

  // The states the stream told for one transfer, in order.
  std::vector<std::string> States(const std::string& id) {
    std::vector<std::string> out;
    for (const json& l : Lines(*client)) {
      if (l.value("type", "") == "transfer" && l["data"].value("id", "") == id) {
        out.push_back(l["data"].value("state", ""));
      }
    }
    return out;
  }

  void Toggle() { ASSERT_EQ(::kill(client->Pid(), SIGUSR2), 0); }

  std::unique_ptr<Child> client;
};

TEST_F(EventStream, TellsEachTransfersStatesInOrderAcrossAReconnect) {
  HttpAnswer login = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;

  const Tree tree = SampleTree(256 * 1024);
  const fs::path root = fs::path(dir.Path()) / "Events" / "Sample Folder";
  WriteTree(root, tree);
  json made = agent->CallJSON(
      "POST", "/api/v1/uploads",
      json{{"team_id", kS3Team}, {"package_name", "Events"}, {"paths", {root.string()}}}.dump());
  ASSERT_TRUE(made.contains("upload_id")) << made.dump();
  const std::string uid = made["upload_id"];
  ASSERT_TRUE(SawState(uid, "idle"));
  HttpAnswer finalized = agent->Call("POST", "/api/v1/uploads/" + uid + "/finalize", "{}");
  ASSERT_EQ(finalized.status, 200) << finalized.body;
  ASSERT_TRUE(SawState(uid, "complete"));

  // The stream closed, the download is made and starts; what it publishes meanwhile comes back
  // by the reconnect's replay.
  Toggle();
  ASSERT_TRUE(Saw([](const json& l) { return l.contains("closed"); }));
  json link = agent->CallJSON("POST", "/api/v1/uploads/" + uid + "/link", "{}");
  ASSERT_TRUE(link.contains("id")) << link.dump();
  const std::string url =
      stack->backend->URL() + "/" + link.value("id", "") + "?secret=" + link.value("secret", "");
  json started = agent->CallJSON("POST", "/api/v1/downloads",
                                 json{{"url", url}, {"dst_folder", dir.Join("received")}}.dump());
  ASSERT_TRUE(started.contains("download_id")) << started.dump();
  const std::string did = started["download_id"];
  Toggle();
  ASSERT_TRUE(Saw([](const json& l) { return l.value("open", 0) == 2; }));
  ASSERT_TRUE(SawState(did, "complete"));
  EXPECT_EQ(ReadTree(fs::path(dir.Join("received")) / "Events" / "Sample Folder"), tree);

  EXPECT_THAT(States(uid), ElementsAreArray({"created", "transferring", "idle", "complete"}));
  EXPECT_THAT(States(did), ElementsAreArray({"created", "transferring", "complete"}));

  // The download was made while the stream was closed: its creation came by the replay.
  const std::vector<json> lines = Lines(*client);
  const auto reopened =
      std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.value("open", 0) == 2; });
  const auto created = std::find_if(lines.begin(), lines.end(), [&](const json& l) {
    return l.value("type", "") == "transfer" && l["data"].value("id", "") == did;
  });
  ASSERT_NE(created, lines.end());
  EXPECT_LT(reopened, created);

  // Every file of each transfer was told, its last state the one its status shows.
  for (const auto& [kind, id] : {std::pair{"uploads", uid}, std::pair{"downloads", did}}) {
    SCOPED_TRACE(kind);
    json status = agent->CallJSON("GET", "/api/v1/" + std::string(kind) + "/" + id);
    int files = 0;
    for (const json& item : status.value("items", json::array())) {
      if (item.value("kind", "") != "file") continue;
      ++files;
      std::string told;
      for (const json& l : lines) {
        if (l.value("type", "") == "item" && l["data"].value("id", "") == item.value("id", "")) {
          told = l["data"].value("state", "");
        }
      }
      EXPECT_EQ(told, item.value("state", "")) << item.dump();
    }
    EXPECT_EQ(files, static_cast<int>(tree.files.size())) << status.dump();
  }

  // One stream of ids, the reconnect's replay joined on with nothing missed or told twice; no
  // error, no reset.
  std::vector<uint64_t> ids;
  int opens = 0;
  for (const json& l : lines) {
    ASSERT_TRUE(l.is_object()) << "a line that is not JSON";
    EXPECT_FALSE(l.contains("error")) << l.dump();
    if (l.contains("open")) ++opens;
    if (!l.contains("id")) continue;
    EXPECT_NE(l.value("type", ""), "reset") << l.dump();
    ids.push_back(std::stoull(l.value("id", "0")));
  }
  EXPECT_EQ(opens, 2);
  ASSERT_FALSE(ids.empty());
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "event " << i;

  // Progress of each transfer comes between its creation and its end and never goes back.
  for (const std::string& id : {uid, did}) {
    SCOPED_TRACE(id);
    bool live = false, ended = false;
    int64_t bytes = -1;
    for (const json& l : lines) {
      if (!l.contains("data") || l["data"].value("id", "") != id) continue;
      const std::string type = l.value("type", "");
      const std::string state = l["data"].value("state", "");
      if (type == "transfer" && state == "created") live = true;
      if (type == "transfer" && state == "complete") ended = true;
      if (type != "progress") continue;
      EXPECT_TRUE(live && !ended) << l.dump();
      EXPECT_GE(l["data"].value("bytes", int64_t{-1}), bytes) << l.dump();
      bytes = l["data"].value("bytes", int64_t{-1});
    }
  }

  // Shutdown is not held up by a reader, and ends its stream.
  EXPECT_EQ(agent->Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace vusk::e2e
