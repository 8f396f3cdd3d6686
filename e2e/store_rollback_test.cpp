// The agent's database rolled back to an earlier commit, as a power cut leaves it when commits
// after it never reached the disk: files the backend registered, and some it finalised, are
// forgotten, and registered again. The upload still finalises with one file per path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kRollbackChunk = 256 * 1024;  // the backend's maximum chunk size
constexpr char const* kRollbackStoreFiles[] = {"data.db", "data.db-wal", "data.db-shm"};

class StoreRollback : public AgentTest {
 protected:
  void SignIn() {
    HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }

  json WaitState(const std::string& id, const std::string& want) {
    json status;
    test::WaitFor(
        [&] {
          status = json::parse(agent->Call("GET", "/api/v1/uploads/" + id).body, nullptr, false);
          const std::string state = status.is_object() ? status.value("state", "") : "";
          return state == want || state == "error";
        },
        300s);
    EXPECT_TRUE(status.is_object() && status.value("state", "") == want) << status.dump();
    return status;
  }

  // The database's files as they are this moment: copied while the agent is stopped, so the copy
  // is one the agent could have left on the disk.
  void Snapshot(const fs::path& to) {
    const fs::path config = dir.Join("config");
    ASSERT_EQ(::kill(agent->Process().Pid(), SIGSTOP), 0);
    fs::create_directories(to);
    for (const char* name : kRollbackStoreFiles) {
      if (fs::exists(config / name))
        fs::copy_file(config / name, to / name, fs::copy_options::overwrite_existing);
    }
    ASSERT_EQ(::kill(agent->Process().Pid(), SIGCONT), 0);
  }

  void PutBack(const fs::path& from) {
    const fs::path config = dir.Join("config");
    for (const char* name : kRollbackStoreFiles) {
      fs::remove(config / name);
      if (fs::exists(from / name)) fs::copy_file(from / name, config / name);
    }
  }
};

// Files of a chunk or two, some in folders; the first few register at once, the rest are
// answered late, so the snapshot holds some registrations and misses the others.
Tree RollbackTree() {
  Tree t;
  for (int i = 0; i < 16; ++i) {
    const std::string folder = i % 3 == 0 ? "" : (i % 3 == 1 ? "a/" : "a/b c/");
    t.files[folder + "file " + std::to_string(i) + ".bin"] =
        Pattern(i % 2 == 0 ? kRollbackChunk + 1 + i : 1 + i, i);
  }
  t.folders = {"a", "a/b c"};
  return t;
}

TEST_F(StoreRollback, FilesRegisteredAgainLeaveOneFinalisedFilePerPath) {
  for (const char* team : {kS3Team, kBlobTeam}) {
    SCOPED_TRACE(team);
    ASSERT_TRUE(StartServing());
    SignIn();
    const fs::path root = fs::path(dir.Path()) / team;
    const Tree tree = RollbackTree();
    WriteTree(root, tree);
    stack->backend->Fault({{"kind", "addFile"}, {"nth", 4}, {"times", 1000}, {"delayMs", 1500}});
    json made =
        agent->CallJSON("POST", "/api/v1/uploads",
                        json{{"team_id", team}, {"package_name", team}, {"paths", {root.string()}}}.dump());
    ASSERT_TRUE(made.contains("upload_id")) << made.dump();
    const std::string id = made["upload_id"];
    const std::string packageID = made["package_id"];
    // A file asks for its chunk links only once its registration is stored.
    ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("addChunks", packageID) >= 3; }, 120s));
    const fs::path saved = fs::path(dir.Path()) / "saved-store";
    Snapshot(saved);
    // On past the snapshot: the late registrations answered, a good part of the files finalised.
    ASSERT_TRUE(test::WaitFor(
        [&] {
          return stack->backend->Count("addFile", packageID) > 3 &&
                 stack->backend->Count("finalizeFile", packageID) >= tree.files.size() / 2;
        },
        120s));
    ASSERT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
    stack->backend->ClearFaults();
    PutBack(saved);
    ASSERT_TRUE(StartServing({"-autoresume"}));
    WaitState(id, "idle");
    HttpAnswer fin = agent->Call("POST", "/api/v1/uploads/" + id + "/finalize", "{}");
    EXPECT_EQ(fin.status, 200) << fin.body;
    WaitState(id, "complete");
    EXPECT_GT(stack->backend->Count("addFile", packageID), tree.files.size())
        << "no file was registered again";

    std::map<std::string, std::vector<json>> byPath;
    const json state = stack->backend->State();
    for (const json& p : state["packages"]) {
      if (p["id"] != packageID) continue;
      EXPECT_TRUE(p["finalized"].get<bool>());
      for (const json& f : p["files"]) {
        if (f.value("directory", false)) continue;
        // Paths inside the package start with the uploaded folder's name.
        const std::string path = f["path"].get<std::string>() + "/" + f["name"].get<std::string>();
        byPath[path.substr(path.find('/') + 1)].push_back(f);
      }
    }
    Tree stored;
    for (const auto& [path, records] : byPath) {
      EXPECT_EQ(records.size(), 1u) << path << " is in the package " << records.size() << " times";
      EXPECT_TRUE(records[0].value("completed", false)) << path << " is not finalised";
      stored.files[path] = stack->backend->Object(records[0]["id"]).second;
    }
    stored.folders = tree.folders;
    EXPECT_EQ(stored, tree);
  }
}

}  // namespace
}  // namespace vusk::e2e
