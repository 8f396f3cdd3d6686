// Kills at the moments a restart must pick up by itself: a stream that keeps growing, a file's
// finalisation sent but not answered; and a backend whose file list never ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kRestartChunk = 256 * 1024;  // the backend's maximum chunk size

class Restart : public AgentTest {
 protected:
  void SignIn() {
    HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }

  // Polls the transfer until its state is `want` or error; its last status.
  json WaitState(const std::string& kind, const std::string& id, const std::string& want,
                 std::chrono::milliseconds timeout = 180s) {
    json status;
    test::WaitFor(
        [&] {
          status = json::parse(agent->Call("GET", "/api/v1/" + kind + "/" + id).body, nullptr, false);
          const std::string state = status.is_object() ? status.value("state", "") : "";
          return state == want || state == "error";
        },
        timeout);
    EXPECT_TRUE(status.is_object() && status.value("state", "") == want) << status.dump();
    return status;
  }

  // The bytes the backend holds for each file of the package, by name.
  std::map<std::string, std::string> Stored(const std::string& packageID) {
    std::map<std::string, std::string> out;
    const json state = stack->backend->State();
    for (const json& p : state["packages"]) {
      if (p["id"] != packageID) continue;
      for (const json& f : p["files"])
        out[f["name"].get<std::string>()] = stack->backend->Object(f["id"]).second;
    }
    return out;
  }

  // The progress the agent's database holds for the transfer's items, one text per item, read
  // from a copy of its files (the agent keeps them open and writes ahead in its log).
  std::vector<std::string> SavedProgress(const std::string& transferID) {
    const fs::path db = fs::path(dir.Join("config")) / "data.db";
    const fs::path scratch = fs::path(dir.Path()) / "db-copy";
    fs::create_directories(scratch);
    for (const char* suffix : {"", "-wal"}) {
      std::error_code ec;
      fs::copy_file(db.string() + suffix, scratch / ("copy.db" + std::string(suffix)),
                    fs::copy_options::overwrite_existing, ec);
    }
    std::vector<std::string> out;
    sqlite3* h = nullptr;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_open((scratch / "copy.db").c_str(), &h) == SQLITE_OK &&
        sqlite3_prepare_v2(h, "SELECT Progress FROM TransferItems WHERE TransferID=?", -1, &q, nullptr) ==
            SQLITE_OK) {
      sqlite3_bind_text(q, 1, transferID.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(q) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(q, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(q);
    sqlite3_close(h);
    fs::remove_all(scratch);
    return out;
  }

  // A download of the seeded package by its link into dst; its id (empty when refused).
  std::string DownloadInto(const json& seeded, const std::string& dst) {
    const json made = agent->CallJSON("POST", "/api/v1/downloads",
                                      json{{"url", stack->backend->URL() + "/" + seeded.value("link_id", "") +
                                                       "?secret=" + seeded.value("secret", "")},
                                           {"dst_folder", dst}}
                                          .dump());
    EXPECT_TRUE(made.contains("download_id")) << made.dump();
    return made.value("download_id", "");
  }

  bool FileCompleted(const std::string& packageID) {
    const json state = stack->backend->State();
    for (const json& p : state["packages"]) {
      if (p["id"] != packageID) continue;
      for (const json& f : p["files"]) {
        if (f.value("completed", false)) return true;
      }
    }
    return false;
  }
};

// A stream upload killed in mid-send and resumed at start-up streams on: what was appended
// while the agent was down is sent too.
TEST_F(Restart, StreamUploadStreamsOnAfterAKill) {
  ASSERT_TRUE(StartServing({"-automation-poll-interval=1s"}));
  SignIn();
  const fs::path folder = fs::path(dir.Path()) / "stream";
  fs::create_directories(folder);
  const fs::path file = folder / "cam.log";
  std::string content = Pattern(6 * kRestartChunk, 7);
  std::ofstream(file, std::ios::binary) << content;
  stack->backend->Fault({{"kind", "storage.put"}, {"nth", 2}, {"times", 1000}, {"delayMs", 600000}});
  const auto [id, packageID] = StartStreamUpload(folder.string(), "cam", 10, 2);
  ASSERT_FALSE(id.empty()) << "no stream upload began";
  ASSERT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
  stack->backend->ClearFaults();
  const std::string more = Pattern(2 * kRestartChunk + 999, 8);
  std::ofstream(file, std::ios::binary | std::ios::app) << more;
  content += more;
  ASSERT_TRUE(StartServing({"-autoresume", "-automation-poll-interval=1s"}));
  WaitState("uploads", id, "complete");
  auto stored = Stored(packageID);
  ASSERT_EQ(stored.count("cam.log"), 1u);
  EXPECT_EQ(stored["cam.log"].size(), content.size());
  EXPECT_TRUE(stored["cam.log"] == content) << "the stored bytes differ from the file";
}

// A kill after a file's finalisation reached the backend and before its answer came: after the
// restart the backend still hands out links for it (as one that had not finished the first
// finalisation would), then says it is already finalised. The upload completes by itself.
TEST_F(Restart, FinalisationInFlightAtAKillEndsComplete) {
  for (const char* team : {kS3Team, kBlobTeam}) {
    SCOPED_TRACE(team);
    ASSERT_TRUE(StartServing());
    SignIn();
    const fs::path root = fs::path(dir.Path()) / team;
    fs::create_directories(root);
    const std::string bytes = Pattern(3 * kRestartChunk, 11);
    std::ofstream(root / "f.bin", std::ios::binary) << bytes;
    stack->backend->Fault({{"kind", "finalizeFile"}, {"delayMs", 600000}});
    json made = agent->CallJSON(
        "POST", "/api/v1/uploads",
        json{{"team_id", team}, {"package_name", team}, {"paths", {(root / "f.bin").string()}}}.dump());
    ASSERT_TRUE(made.contains("upload_id")) << made.dump();
    const std::string packageID = made["package_id"];
    ASSERT_TRUE(test::WaitFor([&] { return FileCompleted(packageID); }, 120s));
    // The agent saves the stored chunks a while after they went: the kill comes once all are saved.
    const std::string whole = "\"end\":" + std::to_string(bytes.size() - 1) + "}";
    std::vector<std::string> saved;
    ASSERT_TRUE(test::WaitFor(
        [&] {
          saved = SavedProgress(made["upload_id"]);
          return saved.size() == 1 && saved[0].find(whole) != std::string::npos;
        },
        120s))
        << (saved.empty() ? "no item saved" : saved[0]);
    ASSERT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
    stack->backend->ClearFaults();
    json stale = json::array();
    for (int i = 0; i < 3; ++i)
      stale.push_back({{"Method", "PUT"}, {"URL", "http://127.0.0.1:9/never-used"}});
    stack->backend->Fault({{"kind", "addChunks"}, {"status", 200}, {"body", stale.dump()}});
    ASSERT_TRUE(StartServing({"-autoresume"}));
    WaitState("uploads", made["upload_id"], "idle");
    HttpAnswer fin =
        agent->Call("POST", "/api/v1/uploads/" + made["upload_id"].get<std::string>() + "/finalize", "{}");
    EXPECT_EQ(fin.status, 200) << fin.body;
    WaitState("uploads", made["upload_id"], "complete");
    EXPECT_EQ(Stored(packageID)["f.bin"].size(), bytes.size());
    EXPECT_TRUE(Stored(packageID)["f.bin"] == bytes);
  }
}

// A power cut that kept a file's completion but lost its move (a store written by an older
// agent, or a file system that does not order the move before the store's flush) leaves the
// whole file at its temporary name. The resume at the next start moves it to its final name when
// it is the file this download made (the same inode), and never takes a user's file put there.
TEST_F(Restart, ACompleteFileWhoseMoveWasLostIsMovedAtTheResume) {
  struct Case {
    const char* name;
    bool own;  // the temporary name holds the download's own file, or a copy the user made
  };
  int n = 0;
  for (const Case& c : {Case{"Own", true}, Case{"Copy", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartServing());
    SignIn();
    const std::string small = Pattern(3000 + n, 41 + n), big = Pattern(6 * kRestartChunk, 51 + n);
    ++n;
    json seeded =
        stack->backend->Seed({{"team", kS3Team},
                              {"name", c.name},
                              {"files",
                               {{{"name", "small.bin"}, {"path", ""}, {"content_base64", Base64(small)}},
                                {{"name", "big.bin"}, {"path", ""}, {"content_base64", Base64(big)}}}}});
    ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
    // The big file's reads are held, so the download is still running when the agent stops.
    const json state = stack->backend->State();
    for (const json& p : state["packages"]) {
      if (p["id"] != seeded["package_id"]) continue;
      for (const json& f : p["files"]) {
        if (f["name"] == "big.bin")
          stack->backend->Fault({{"kind", "storage.get"},
                                 {"match", f["id"].get<std::string>()},
                                 {"times", 1000},
                                 {"delayMs", 600000}});
      }
    }
    const fs::path dst = fs::path(dir.Path()) / (std::string("dst-") + c.name);
    const std::string id = DownloadInto(seeded, dst.string());
    ASSERT_FALSE(id.empty());
    std::string finalPath;
    ASSERT_TRUE(test::WaitFor(
        [&] {
          const json s = agent->CallJSON("GET", "/api/v1/downloads/" + id);
          for (const json& item : s.value("items", json::array())) {
            if (item.value("state", "") == "complete" && item.value("path", "").ends_with("small.bin"))
              finalPath = item.value("path", "");
          }
          return !finalPath.empty();
        },
        120s));
    ASSERT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
    stack->backend->ClearFaults();

    const fs::path final(finalPath), tmp(finalPath + ".tmp");
    const std::string users(small.size(), 'U');
    if (c.own) {
      fs::rename(final, tmp);  // the same inode: the move undone
    } else {
      std::ofstream(tmp, std::ios::binary) << users;
      fs::remove(final);
    }
    ASSERT_TRUE(StartServing({"-autoresume"}));
    WaitState("downloads", id, "complete");
    std::ifstream bigIn(final.parent_path() / "big.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(bigIn), {}) == big);
    if (c.own) {
      std::ifstream in(final, std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == small) << "not at its final name";
      EXPECT_FALSE(fs::exists(tmp)) << "the temporary file was left behind";
    } else {
      std::ifstream in(tmp, std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == users) << "the user's file changed";
      EXPECT_FALSE(fs::exists(final)) << "the user's file was taken for the download's";
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(final.parent_path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", c.own ? "small.bin" : "small.bin.tmp"}));
  }
}

// A kill while a file's reads are held leaves its temporary file empty or partial. When the
// store kept the name's reservation but lost the file's record (its path and identity), the
// empty file is the agent's own too. Either way the resume finishes the file under its own name:
// no " (n)" copy, no temporary file left.
TEST_F(Restart, AReservedTemporaryFileIsTakenBackAtTheResume) {
  struct Case {
    const char* name;
    int64_t heldFrom;  // the first storage read held
    bool recordLost;   // the file's record removed from the store, its reservation kept
  };
  int n = 0;
  for (const Case& c : {Case{"Empty", 1, true}, Case{"Partial", 2, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartServing());
    SignIn();
    const std::string data = Pattern(6 * kRestartChunk, 61 + n++);
    json seeded = stack->backend->Seed(
        {{"team", kS3Team},
         {"name", c.name},
         {"files", {{{"name", "a.bin"}, {"path", ""}, {"content_base64", Base64(data)}}}}});
    ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
    stack->backend->Fault(
        {{"kind", "storage.get"}, {"nth", c.heldFrom}, {"times", 1000}, {"delayMs", 600000}});
    const fs::path dst = fs::path(dir.Path()) / (std::string("dst-") + c.name);
    const std::string id = DownloadInto(seeded, dst.string());
    ASSERT_FALSE(id.empty());
    // Its path on record, and for the partial one a saved chunk.
    ASSERT_TRUE(test::WaitFor(
        [&] {
          const json s = agent->CallJSON("GET", "/api/v1/downloads/" + id);
          const json items = s.value("items", json::array());
          if (items.size() != 1 || !items[0].value("path", "").ends_with(".tmp")) return false;
          if (c.heldFrom == 1) return true;
          const auto saved = SavedProgress(id);
          return saved.size() == 1 && saved[0].find("\"end\"") != std::string::npos;
        },
        120s));
    ASSERT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
    stack->backend->ClearFaults();
    if (c.recordLost) {
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open((fs::path(dir.Join("config")) / "data.db").c_str(), &h), SQLITE_OK);
      // The identity is cut from the reservation's entry (and its own row, as earlier agents
      // kept it, goes).
      std::string items = "(SELECT ItemID FROM TransferItems WHERE TransferID='";
      items += id;
      items += "')";
      std::string sql = "UPDATE TransferItems SET Path='' WHERE TransferID='";
      sql += id;
      sql += "'; DELETE FROM TransferItemMetadata WHERE Name='download_file' AND ItemID IN ";
      sql += items;
      sql +=
          "; UPDATE TransferItemMetadata SET Data=substr(Data, 1, instr(Data, X'00') - 1) "
          "WHERE Name='download_reserving' AND instr(Data, X'00') > 0 AND ItemID IN ";
      sql += items;
      EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
      sqlite3_close(h);
    }
    ASSERT_TRUE(StartServing({"-autoresume"}));
    WaitState("downloads", id, "complete");
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dst))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dst).string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    EXPECT_TRUE(names[0].ends_with("/a.bin")) << names[0];
    std::ifstream in(dst / names[0], std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == data);
  }
}

// A file list that never ends fails the download's start with a clear error, and the agent
// keeps answering.
TEST_F(Restart, EndlessFileListFailsTheDownloadStart) {
  ASSERT_TRUE(StartServing());
  SignIn();
  json seeded = stack->backend->Seed(
      {{"team", kS3Team},
       {"name", "Endless"},
       {"files", {{{"name", "a.bin"}, {"path", ""}, {"content_base64", Base64("abc")}}}}});
  ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
  stack->backend->Fault({{"kind", "getFiles"}, {"endless", true}, {"body", std::string(64 * 1024, ' ')}});
  test::TempDir dst;
  HttpAnswer got =
      agent->Call("POST", "/api/v1/downloads",
                  json{{"url", stack->backend->URL() + "/" + seeded["link_id"].get<std::string>() +
                                   "?secret=" + seeded["secret"].get<std::string>()},
                       {"dst_folder", dst.Path()}}
                      .dump());
  EXPECT_NE(got.status, 200) << got.body;
  EXPECT_THAT(got.body, ::testing::HasSubstr("is larger than")) << got.status << " " << got.error;
  EXPECT_LT(got.body.size(), 4096u);
  EXPECT_EQ(agent->Call("GET", "/api/v1/health").status, 200);
}

}  // namespace
}  // namespace vusk::e2e
