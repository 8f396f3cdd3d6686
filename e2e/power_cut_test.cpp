// Power cuts under the agent: its configuration folder, a download's destination and an
// upload's source on a file system of their own, stopped at seeded moments without writing its
// journal out, then checked, mounted again and the agent restarted with -autoresume. What the
// agent said before a cut stays true after it, and every transfer ends by itself, byte-exact.
#include "e2e/power_cut.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCutFolder = "Cut Folder";

// Many small files, an empty one and a few large ones, some in folders: about 18 MiB.
Tree CutTree() {
  Tree t;
  for (int i = 0; i < 120; ++i) t.files["small/small " + std::to_string(i) + ".bin"] = Pattern(4096, 100 + i);
  t.files["empty.bin"] = "";
  t.files["three mib.bin"] = Pattern(3 << 20, 1);
  t.files["five mib minus one.bin"] = Pattern((5 << 20) - 1, 2);
  t.files["big/nine mib and a bit.bin"] = Pattern((9 << 20) + 7, 3);
  t.folders = {"small", "big"};
  return t;
}

// The bytes of the tree's file that a package path names (the tree's path at its end).
const std::string* BytesOf(const Tree& tree, const std::string& packagePath) {
  for (const auto& [rel, bytes] : tree.files) {
    if (packagePath == rel ||
        (packagePath.ends_with(rel) && packagePath[packagePath.size() - rel.size() - 1] == '/')) {
      return &bytes;
    }
  }
  return nullptr;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the agent had said of a transfer when its power went.
struct Said {
  bool known = false;                        // it answered for the transfer
  bool complete = false;                     // ... as complete
  std::map<std::string, std::string> items;  // the items it called complete: id -> path
};

class PowerCut : public AgentTest, public ::testing::WithParamInterface<FileSystem> {
 protected:
  void SetUp() override {
    // XFS takes no less than 300 MiB; the image is sparse.
    auto [d, why] = PowerCutDisk::Make(GetParam(), dir.Join("disk.img"), dir.Join("disk"), 512);
    if (!d) GTEST_SKIP() << "no power cut can be made on " << Name(GetParam()) << " here: " << why;
    disk = std::move(d);
    // Mount namespaces made and let go all along, as sandboxes and other tests on the machine
    // make them: each holds a copy of the image's mount for a few seconds, across cuts.
    auto [s, sWhy] = Child::Start({.argv = {"/bin/sh", "-c",
                                            "echo started; while :; do /usr/bin/unshare -m --propagation "
                                            "private sleep 3 & sleep 0.5; done"},
                                   .ready = "started"});
    ASSERT_NE(s, nullptr) << sWhy;
    sandboxes = std::move(s);
    AgentTest::SetUp();
    configDir = disk->Root() + "/config";
    if (const char* s = std::getenv("VUSK_POWER_CUT_SEED")) seed = std::strtoull(s, nullptr, 10);
    std::cout << "power cut seed " << seed << " (VUSK_POWER_CUT_SEED)\n";
    rng.seed(seed);
  }
  void TearDown() override {
    AgentTest::TearDown();
    agent.reset();  // off the image before it is unmounted
    sandboxes.reset();
    disk.reset();
  }

  void SignIn() {
    HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }

  json Status(const std::string& kind, const std::string& id) const {
    return json::parse(agent->Call("GET", "/api/v1/" + kind + "/" + id).body, nullptr, false);
  }

  Said Saying(const std::string& kind, const std::string& id) const {
    Said said;
    const json s = Status(kind, id);
    if (!s.is_object() || !s.contains("state")) return said;
    said.known = true;
    said.complete = s["state"] == "complete";
    for (const json& item : s.value("items", json::array())) {
      if (item.value("state", "") == "complete") said.items[item.value("id", "")] = item.value("path", "");
    }
    return said;
  }

  // Waits until the transfer's state is want (or error); its last status.
  json WaitState(const std::string& kind, const std::string& id, const std::string& want,
                 std::chrono::milliseconds timeout = 150s) {
    json status;
    test::WaitFor(
        [&] {
          status = Status(kind, id);
          const std::string state = status.is_object() ? status.value("state", "") : "";
          return state == want || state == "error";
        },
        timeout);
    EXPECT_TRUE(status.is_object() && status.value("state", "") == want) << status.dump();
    return status;
  }

  // Cuts the power once `due` holds (checked every few milliseconds, for two minutes at most):
  // the agent stopped, the file system shut down without its journal, the agent killed, the
  // machine back with the image checked; then the agent again with -autoresume. Answers what the
  // agent had said of the transfer just before.
  Said CutWhen(const std::string& kind, const std::string& id, const std::function<bool()>& due) {
    test::WaitFor(due, 120s);
    Said said = Saying(kind, id);
    const pid_t pid = agent->Process().Pid();
    ::kill(-pid, SIGSTOP);
    std::cout << "cut " << cuts + 1 << ": " << kind << " " << (said.complete ? "complete" : "not complete")
              << ", " << said.items.size() << " items complete\n";
    const std::string cut = disk->Cut();
    EXPECT_EQ(cut, "");
    EXPECT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
    ++cuts;
    const std::string back = disk->Restart();
    EXPECT_EQ(back, "") << "after cut " << cuts;
    if (!cut.empty() || !back.empty()) return said;
    EXPECT_EQ(IntegrityOfCopy(configDir + "/data.db", dir.Join("integrity")), "ok") << "after cut " << cuts;
    EXPECT_TRUE(StartServing({"-autoresume"}));
    return said;
  }

  // Every check of what the agent said before a cut, against what it says now and what the
  // disk holds.
  void StillSaid(const std::string& kind, const std::string& id, const Said& said, const Tree& tree) {
    SCOPED_TRACE("after cut " + std::to_string(cuts));
    if (!said.known) return;
    const json now = Status(kind, id);
    ASSERT_TRUE(now.is_object() && now.contains("state")) << kind << " " << id << " is gone: " << now.dump();
    if (said.complete) {
      EXPECT_EQ(now["state"], "complete") << now.dump();
    }
    std::map<std::string, json> items;
    for (const json& item : now.value("items", json::array())) items[item.value("id", "")] = item;
    for (const auto& [itemID, path] : said.items) {
      auto it = items.find(itemID);
      if (it == items.end()) {
        ADD_FAILURE() << "complete item " << path << " is gone";
        continue;
      }
      EXPECT_EQ(it->second.value("state", ""), "complete") << it->second.dump();
      if (kind != "downloads" || it->second.value("kind", "") != "file") continue;
      EXPECT_EQ(it->second.value("path", ""), path) << "a complete file moved";
      const std::string* want = BytesOf(tree, it->second.value("package_path", ""));
      ASSERT_NE(want, nullptr) << it->second.dump();
      const std::string got = FileBytes(path);
      EXPECT_TRUE(got == *want) << path << ": " << got.size() << " bytes of " << want->size();
    }
  }

  // A count of the backend's requests of one kind reached `more` since now.
  std::function<bool()> After(const std::string& requestKind, size_t more) const {
    return [this, requestKind, until = stack->backend->Count(requestKind) + more] {
      std::this_thread::sleep_for(10ms);
      return stack->backend->Count(requestKind) >= until;
    };
  }

  // A cut while the transfer moves, at a seeded count of its storage requests (or once it is
  // complete, should it get there first).
  std::function<bool()> Moving(const std::string& kind, const std::string& id,
                               const std::string& requestKind) {
    const size_t more = 2 + rng() % 50;
    auto reached = After(requestKind, more);
    return
        [this, kind, id, reached] { return reached() || Status(kind, id).value("state", "") == "complete"; };
  }

  // A seeded moment up to half a second after now: for a cut while idle.
  std::function<bool()> Soon() {
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(rng() % 500);
    return [at] { return std::chrono::steady_clock::now() >= at; };
  }

  std::unique_ptr<PowerCutDisk> disk;
  std::unique_ptr<Child> sandboxes;
  uint64_t seed = 81;
  std::mt19937_64 rng;
  int cuts = 0;
};

// A download into the image, cut right after it was accepted, four times while its files
// arrive and right after it was called complete.
TEST_P(PowerCut, ADownloadKeepsWhatItSaidAndEndsExactly) {
  ASSERT_TRUE(StartServing());
  SignIn();
  const Tree tree = CutTree();
  json files = json::array();
  for (const auto& [rel, bytes] : tree.files) {
    const size_t slash = rel.rfind('/');
    files.push_back({{"name", slash == std::string::npos ? rel : rel.substr(slash + 1)},
                     {"path", slash == std::string::npos ? "" : rel.substr(0, slash)},
                     {"content_base64", Base64(bytes)}});
  }
  const json seeded = stack->backend->Seed({{"team", kS3Team}, {"name", kCutFolder}, {"files", files}});
  ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
  const std::string dst = disk->Root() + "/inbox";
  fs::create_directories(dst);
  const json started =
      agent->CallJSON("POST", "/api/v1/downloads",
                      json{{"url", stack->backend->URL() + "/" + seeded["link_id"].get<std::string>() +
                                       "?secret=" + seeded["secret"].get<std::string>()},
                           {"dst_folder", dst}}
                          .dump());
  ASSERT_TRUE(started.contains("download_id")) << started.dump();
  const std::string id = started["download_id"];

  StillSaid("downloads", id, CutWhen("downloads", id, [] { return true; }), tree);
  for (int i = 0; i < 4 && !HasFailure(); ++i)
    StillSaid("downloads", id, CutWhen("downloads", id, Moving("downloads", id, "storage.get")), tree);
  ASSERT_FALSE(HasFailure());
  WaitState("downloads", id, "complete");
  StillSaid("downloads", id, CutWhen("downloads", id, Soon()), tree);
  ASSERT_FALSE(HasFailure());
  WaitState("downloads", id, "complete");
  // Nothing beside the package's files: no temporary file left, no numbered copy.
  const Tree got = ReadTree(fs::path(dst) / kCutFolder);
  EXPECT_EQ(got, tree);
}

// An upload from the image, cut right after it was accepted, four times while its chunks go
// out, and right after it was called complete; it finalises byte-exact.
TEST_P(PowerCut, AnUploadKeepsWhatItSaidAndFinalisesExactly) {
  ASSERT_TRUE(StartServing());
  SignIn();
  const Tree tree = CutTree();
  const fs::path root = fs::path(disk->Root()) / "outbox" / kCutFolder;
  WriteTree(root, tree);
  ::sync();  // the source is the user's, on the disk before the agent is asked to send it
  const json made = agent->CallJSON(
      "POST", "/api/v1/uploads",
      json{{"team_id", kS3Team}, {"package_name", "cut upload"}, {"paths", {root.string()}}}.dump());
  ASSERT_TRUE(made.contains("upload_id")) << made.dump();
  const std::string id = made["upload_id"];
  const std::string packageID = made["package_id"];

  StillSaid("uploads", id, CutWhen("uploads", id, [] { return true; }), tree);
  for (int i = 0; i < 4 && !HasFailure(); ++i)
    StillSaid("uploads", id, CutWhen("uploads", id, Moving("uploads", id, "storage.put")), tree);
  ASSERT_FALSE(HasFailure());
  WaitState("uploads", id, "idle");
  HttpAnswer fin = agent->Call("POST", "/api/v1/uploads/" + id + "/finalize", "{}");
  ASSERT_EQ(fin.status, 200) << fin.body;
  WaitState("uploads", id, "complete");
  StillSaid("uploads", id, CutWhen("uploads", id, Soon()), tree);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(Status("uploads", id).value("state", ""), "complete");

  std::map<std::string, std::string> stored;
  const json state = stack->backend->State();
  for (const json& p : state["packages"]) {
    if (p["id"] != packageID) continue;
    EXPECT_TRUE(p["finalized"].get<bool>()) << "the package was not finalised";
    for (const json& f : p["files"]) {
      if (f["directory"].get<bool>()) continue;
      std::string rel = f["path"].get<std::string>();
      rel = rel == kCutFolder ? "" : rel.substr(std::string(kCutFolder).size() + 1) + "/";
      EXPECT_EQ(stored.count(rel + f["name"].get<std::string>()), 0u) << "stored twice: " << rel << f["name"];
      stored[rel + f["name"].get<std::string>()] = stack->backend->Object(f["id"]).second;
    }
  }
  EXPECT_TRUE(stored == tree.files) << ::testing::PrintToString(Tree{stored, {}});
}

// Two journals that make different things durable at a flush and at their own commits: a flush
// the agent leaves out may be covered on one and not on the other.
INSTANTIATE_TEST_SUITE_P(OnEach, PowerCut, ::testing::Values(FileSystem::kExt4, FileSystem::kXfs),
                         [](const ::testing::TestParamInfo<FileSystem>& fs) {
                           return std::string(Name(fs.param));
                         });

}  // namespace
}  // namespace vusk::e2e
