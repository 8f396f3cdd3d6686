// The agent's live event stream as an application reads it: the standard EventSource client
// (e2e/event_stream.js, a node child) subscribed through a whole upload and a download by link,
// reconnecting once in between with Last-Event-ID.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
  const auto readers = [&] { return agent->Call("GET", "/api/v1/metrics").body; };
  EXPECT_THAT(readers(), ::testing::HasSubstr("\nvusk_event_stream_readers 1\n"));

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
  EXPECT_TRUE(test::WaitFor(
      [&] { return readers().find("\nvusk_event_stream_readers 0\n") != std::string::npos; }, 60s));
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

  // A new transfer is told in the state its status shows.
  EXPECT_THAT(States(uid), ElementsAreArray({"paused", "transferring", "idle", "complete"}));
  EXPECT_THAT(States(did), ElementsAreArray({"paused", "transferring", "complete"}));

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
      std::string told, path;
      for (const json& l : lines) {
        if (l.value("type", "") == "item" && l["data"].value("id", "") == item.value("id", "")) {
          told = l["data"].value("state", "");
          path = l["data"].value("path", "");
          // An item's event names its transfer.
          EXPECT_EQ(l["data"].value("transfer_id", ""), id) << l.dump();
          EXPECT_EQ(l["data"].value("direction", "") + "s", kind) << l.dump();
        }
      }
      EXPECT_EQ(told, item.value("state", "")) << item.dump();
      EXPECT_EQ(path, item.value("path", "")) << item.dump();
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
    EXPECT_FALSE(l.contains("invalid")) << "an event its documented schema does not take: " << l.dump();
    if (l.contains("open")) ++opens;
    if (!l.contains("id")) continue;
    EXPECT_NE(l.value("type", ""), "reset") << l.dump();
    ids.push_back(std::stoull(l.value("id", "0")));
  }
  EXPECT_EQ(opens, 2);
  ASSERT_FALSE(ids.empty());
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "event " << i;

  // Progress of each transfer comes between its creation and its end, moves forward at every
  // event, and its last one before the end tells the whole size.
  for (const auto& [kind, id] : {std::pair{"uploads", uid}, std::pair{"downloads", did}}) {
    SCOPED_TRACE(id);
    const int64_t size =
        agent->CallJSON("GET", "/api/v1/" + std::string(kind) + "/" + id).value("size", int64_t{-1});
    bool live = false, ended = false;
    int64_t bytes = -1;
    for (const json& l : lines) {
      if (!l.contains("data") || l["data"].value("id", "") != id) continue;
      const std::string type = l.value("type", "");
      if (type == "transfer" && l["data"].value("created", false)) live = true;
      if (type == "transfer" && l["data"].value("state", "") == "complete") {
        ended = true;
        EXPECT_EQ(bytes, size) << "the last progress before the end";
      }
      if (type != "progress") continue;
      EXPECT_TRUE(live && !ended) << l.dump();
      EXPECT_GT(l["data"].value("bytes", int64_t{-1}), bytes) << l.dump();
      EXPECT_EQ(l["data"].value("total", int64_t{-1}), size) << l.dump();
      bytes = l["data"].value("bytes", int64_t{-1});
    }
    EXPECT_TRUE(ended);
  }

  // Shutdown is not held up by a reader, and ends its stream.
  EXPECT_EQ(agent->Process().Stop(SIGTERM), 0);
}

// A delete is a transfer's last word: it comes without an error before it, and nothing of the
// transfer or its items follows it, though its engine was moving bytes. A download refused at its
// creation tells its own cause before it goes.
TEST_F(EventStream, ADeleteIsTheLastWordOfATransfer) {
  HttpAnswer login = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  constexpr size_t kChunk = 256 * 1024;  // the backend's largest chunk
  auto upload = [&](const std::string& name, const Tree& tree) {
    const fs::path root = fs::path(dir.Path()) / name / "Folder";
    WriteTree(root, tree);
    json made = agent->CallJSON(
        "POST", "/api/v1/uploads",
        json{{"team_id", kS3Team}, {"package_name", name}, {"paths", {root.string()}}}.dump());
    EXPECT_TRUE(made.contains("upload_id")) << made.dump();
    return made.value("upload_id", "");
  };
  Tree small;
  small.files = {{"a.bin", Pattern(kChunk + 3, 1)}};
  const std::string source = upload("Source", small);
  ASSERT_TRUE(SawState(source, "idle"));
  ASSERT_EQ(agent->Call("POST", "/api/v1/uploads/" + source + "/finalize", "{}").status, 200);
  ASSERT_TRUE(SawState(source, "complete"));
  json link = agent->CallJSON("POST", "/api/v1/uploads/" + source + "/link", "{}");
  ASSERT_TRUE(link.contains("id")) << link.dump();
  const std::string url =
      stack->backend->URL() + "/" + link.value("id", "") + "?secret=" + link.value("secret", "");

  // Refused at its creation: the package's file list is not given.
  stack->backend->Fault({{"kind", "getFiles"}, {"nth", 1}, {"times", 1000}, {"status", 403}});
  const HttpAnswer refused = agent->Call("POST", "/api/v1/downloads",
                                         json{{"url", url}, {"dst_folder", dir.Join("refused")}}.dump());
  ASSERT_NE(refused.status, 200) << refused.body;
  stack->backend->ClearFaults();
  std::string refusedID;
  ASSERT_TRUE(Saw([&](const json& l) {
    if (l.value("type", "") != "transfer" || l["data"].value("direction", "") != "download") return false;
    if (l["data"].value("state", "") == "deleted") refusedID = l["data"].value("id", "");
    return !refusedID.empty();
  }));

  // A download and an upload deleted while a chunk of each hangs at the storage.
  stack->backend->Fault({{"kind", "storage.get"}, {"nth", 1}, {"times", 1000}, {"delayMs", 600000}});
  json started = agent->CallJSON("POST", "/api/v1/downloads",
                                 json{{"url", url}, {"dst_folder", dir.Join("gone")}}.dump());
  const std::string did = started.value("download_id", "");
  ASSERT_FALSE(did.empty()) << started.dump();
  ASSERT_TRUE(SawState(did, "transferring"));
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("storage.get") >= 1; }, 120s));
  ASSERT_EQ(agent->Call("DELETE", "/api/v1/downloads/" + did).status, 200);

  const size_t puts = stack->backend->Count("storage.put");
  stack->backend->Fault({{"kind", "storage.put"}, {"nth", 2}, {"times", 1000}, {"delayMs", 600000}});
  Tree big;
  big.files = {{"big.bin", Pattern(8 * kChunk, 2)}};
  const std::string uid = upload("Gone", big);
  ASSERT_TRUE(SawState(uid, "transferring"));
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("storage.put") >= puts + 2; }, 120s));
  ASSERT_EQ(agent->Call("DELETE", "/api/v1/uploads/" + uid).status, 200);
  ASSERT_TRUE(SawState(uid, "deleted"));
  ASSERT_TRUE(SawState(did, "deleted"));
  EXPECT_EQ(agent->Call("GET", "/api/v1/uploads/" + uid).status / 100, 4);
  stack->backend->ClearFaults();

  // The engines of both wind down while one more upload runs to its end.
  const std::string after = upload("After", small);
  ASSERT_TRUE(SawState(after, "idle"));
  ASSERT_EQ(agent->Call("POST", "/api/v1/uploads/" + after + "/finalize", "{}").status, 200);
  ASSERT_TRUE(SawState(after, "complete"));

  const std::vector<json> lines = Lines(*client);
  for (const std::string& id : {did, uid, refusedID}) {
    SCOPED_TRACE(id);
    bool deleted = false;
    std::vector<std::string> states;
    for (const json& l : lines) {
      if (!l.contains("data")) continue;
      const json& d = l["data"];
      if (d.value("id", "") != id && d.value("transfer_id", "") != id) continue;
      EXPECT_FALSE(deleted) << "told after the delete: " << l.dump();
      EXPECT_FALSE(l.contains("invalid")) << l.dump();
      if (l.value("type", "") != "transfer") continue;
      states.push_back(d.value("state", ""));
      if (d.value("state", "") == "deleted") deleted = true;
    }
    EXPECT_TRUE(deleted);
    if (id == refusedID) {
      // Its cause, as the creation's answer gave it, comes before it goes.
      EXPECT_THAT(states, ElementsAreArray({"paused", "error", "deleted"}));
      const json answer = json::parse(refused.body, nullptr, false);
      for (const json& l : lines) {
        if (l.value("type", "") == "transfer" && l["data"].value("id", "") == id &&
            l["data"].value("state", "") == "error") {
          EXPECT_EQ(l["data"].value("message", ""), answer.value("message", "?")) << l.dump();
          EXPECT_EQ(l["data"].value("code", 0), answer.value("code", -1)) << l.dump();
        }
      }
    } else {
      EXPECT_THAT(states, ::testing::Not(::testing::Contains("error")));
    }
  }
}

// Readers of the stream on sockets of their own, as a browser's reload loop makes them.
class EventReaders : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartServing());
    const std::string base = agent->BaseURL();
    port = std::stoi(base.substr(base.rfind(':') + 1));
  }
  void TearDown() override {
    for (int fd : open) ::close(fd);
    AgentTest::TearDown();
  }

  // A connection that has sent the stream's request; -1 when it could not connect.
  int Ask() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const std::string head = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Secret-Key: " + agent->SecretKey() + "\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // What fd brings until `enough` takes it, the agent ends it, or 60 s pass without a byte.
  static std::string ReadUntil(int fd, std::string got,
                               const std::function<bool(const std::string&)>& enough) {
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    while (!enough(got) && ::poll(&p, 1, 60000) == 1) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  static std::string Head(int fd) {
    return ReadUntil(fd, {}, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
  }
  // A reader kept open, its answer's head read; -1 when its answer is not a 200.
  int Reader() {
    const int fd = Ask();
    if (fd < 0) return -1;
    if (const std::string head = Head(fd); !head.starts_with("HTTP/1.1 200")) {
      last = head;
      ::close(fd);
      return -1;
    }
    open.push_back(fd);
    return fd;
  }

  int port = 0;
  std::vector<int> open;
  std::string last;  // the last refused answer's head
};

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST_F(EventReaders, AReaderThatLeavesFreesItsPlaceAtOnce) {
  // Keep-alives come every 15 s; one reader counts them, so that a place freed only by the next
  // one (a write to a gone reader failing) shows.
  const int watch = Reader();
  ASSERT_GE(watch, 0) << last;
  std::string watched =
      ReadUntil(watch, {}, [](const std::string& s) { return s.find(": keepalive") != std::string::npos; });
  ASSERT_EQ(Count(watched, ": keepalive"), 1u) << watched;

  // The places are all taken: one more is refused, in JSON.
  for (int i = 1; i < 64; ++i) ASSERT_GE(Reader(), 0) << "reader " << i << ": " << last;
  const HttpAnswer full = agent->Call("GET", "/api/v1/events");
  EXPECT_EQ(full.status, 503) << full.body;
  EXPECT_THAT(full.Header("Content-Type"), ::testing::StartsWith("application/json"));
  EXPECT_EQ(json::parse(full.body, nullptr, false).value("code", 0), 503) << full.body;

  // Every reader but the watch leaves, then 200 more come and go at once.
  for (size_t i = 1; i < open.size(); ++i) ::close(open[i]);
  open.resize(1);
  for (int i = 0; i < 200; ++i) {
    const int fd = Ask();
    ASSERT_GE(fd, 0) << "connect " << i;
    ::close(fd);
  }

  // A new reader is let in while the watch has seen no further keep-alive.
  int fresh = -1;
  ASSERT_TRUE(test::WaitFor([&] { return (fresh = Reader()) >= 0; }, 120s));
  char buf[4096];
  for (ssize_t n; (n = ::recv(watch, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    watched.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(Count(watched, ": keepalive"), 1u) << "the new reader waited for a keep-alive to free a place";
}

}  // namespace
}  // namespace vusk::e2e
