// The agent as its users drive it: the built binary over its local API only, against the fake
// backend and the real storage emulators, every scenario comparing bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr size_t kChunk = 256 * 1024;  // the backend's maximum chunk size, below the agent's 5 MiB
constexpr const char* kFolder = "Sample Folder";

// A local API call that must answer 200, its body shown when it does not.
#define ASSERT_OK(call)                             \
  do {                                              \
    const HttpAnswer answer_ = (call);              \
    ASSERT_EQ(answer_.status, 200) << answer_.body; \
  } while (0)

class Scenario : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    BeforeServing();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartServing());
  }
  // What a fixture puts between the stack and the agent before the agent starts.
  virtual void BeforeServing() {}

  void SignIn() {
    HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }

  // Writes the tree under <scratch>/<name>/kFolder and starts its upload to the team.
  json StartUpload(const std::string& team, const Tree& tree, const std::string& name) {
    const fs::path root = fs::path(dir.Path()) / name / kFolder;
    WriteTree(root, tree);
    json got =
        agent->CallJSON("POST", "/api/v1/uploads",
                        json{{"team_id", team}, {"package_name", name}, {"paths", {root.string()}}}.dump());
    EXPECT_TRUE(got.contains("upload_id")) << got.dump();
    return got;
  }

  // Polls the transfer until its state is `want` (or error, or the time is up); its last status.
  json WaitState(const std::string& kind, const std::string& id, const std::string& want,
                 std::chrono::milliseconds timeout = 120s) {
    HttpAnswer last;
    json status;
    test::WaitFor(
        [&] {
          last = agent->Call("GET", "/api/v1/" + kind + "/" + id);
          status = json::parse(last.body, nullptr, false);
          const std::string state = status.is_object() ? status.value("state", "") : "";
          return state == want || (state == "error" && want != "error");
        },
        timeout);
    if (!status.is_object()) {
      ADD_FAILURE() << kind << " " << id << ": " << last.status << " " << last.error << " " << last.body;
      return json::object();
    }
    EXPECT_EQ(status.value("state", ""), want) << status.dump();
    return status;
  }

  // An upload sent by the local API waits, idle, for its caller to finalise it.
  HttpAnswer FinalizeWhenIdle(const std::string& uploadID) {
    WaitState("uploads", uploadID, "idle");
    return agent->Call("POST", "/api/v1/uploads/" + uploadID + "/finalize", "{}");
  }

  json Finish(const std::string& uploadID, const std::string& want = "complete") {
    HttpAnswer got = FinalizeWhenIdle(uploadID);
    EXPECT_EQ(got.status, 200) << got.body;
    return WaitState("uploads", uploadID, want);
  }

  // The backend's package of the upload, files keyed by their path below kFolder.
  std::map<std::string, std::string> StoredObjects(const std::string& packageID) {
    std::map<std::string, std::string> out;
    const json state = stack->backend->State();
    for (const auto& p : state["packages"]) {
      if (p["id"] != packageID) continue;
      EXPECT_TRUE(p["finalized"].get<bool>()) << "package " << packageID << " was not finalised";
      for (const auto& f : p["files"]) {
        if (f["directory"].get<bool>()) continue;
        std::string rel = f["path"].get<std::string>();
        rel = rel == kFolder ? "" : rel.substr(std::string(kFolder).size() + 1) + "/";
        out[rel + f["name"].get<std::string>()] = stack->backend->Object(f["id"]).second;
      }
    }
    return out;
  }

  std::string LinkURL(const std::string& uploadID) {
    json link = agent->CallJSON("POST", "/api/v1/uploads/" + uploadID + "/link", "{}");
    EXPECT_TRUE(link.contains("id") && link.contains("secret")) << link.dump();
    return stack->backend->URL() + "/" + link.value("id", "") + "?secret=" + link.value("secret", "");
  }

  // What a download into dst brought: the package arrives in a folder named after it.
  static Tree Downloaded(const std::string& dst, const std::string& packageName) {
    return ReadTree(fs::path(dst) / packageName / kFolder);
  }

  json StartDownload(const std::string& url, const std::string& dst) {
    json got = agent->CallJSON("POST", "/api/v1/downloads", json{{"url", url}, {"dst_folder", dst}}.dump());
    EXPECT_TRUE(got.contains("download_id")) << got.dump();
    return got;
  }

  // Chunk PUTs that storage took, per part (S3: "partNumber=k"); a delayed one is not yet stored.
  std::map<std::string, int> StoredParts() {
    std::map<std::string, int> out;
    for (const auto& r : stack->backend->Requests("storage.put")) {
      if (r["status"] != 200 || r["fault"] != "") continue;
      const std::string t = r["target"];
      size_t at = t.find("partNumber=");
      size_t end = t.find('&', at);
      out[t.substr(at, end - at) + " " + t.substr(0, t.find('?'))]++;
    }
    return out;
  }
};

// 1 and 2. A folder to each storage kind, the stored objects equal to the source files; then a
// link, and the package downloaded by it into a new folder: the same tree, byte for byte.
TEST_F(Scenario, UploadsAFolderToEachStorageKindAndDownloadsItByLink) {
  SignIn();
  const Tree tree = SampleTree(kChunk);
  for (const char* team : {kS3Team, kBlobTeam}) {
    SCOPED_TRACE(team);
    json made = StartUpload(team, tree, team);
    Finish(made["upload_id"]);
    EXPECT_EQ(StoredObjects(made["package_id"]), tree.files);
    const std::string dst = dir.Join(std::string("download-") + team);
    json started = StartDownload(LinkURL(made["upload_id"]), dst);
    WaitState("downloads", started["download_id"], "complete");
    EXPECT_EQ(Downloaded(dst, team), tree);
    EXPECT_GE(stack->backend->Count("notifyLinkDownloaded"), 1u);
  }
  // No digest is compared for block-list chunks: a sound file is not reported as one whose
  // hashes failed.
  EXPECT_THAT(agent->Process().Output(), Not(HasSubstr("failed to verify upload item hashes")));
}

// 3. SIGKILL in mid-upload and mid-download; after a restart with -autoresume both complete
// with the right bytes, and what was stored or verified before the crash is not sent again.
TEST_F(Scenario, SurvivesAKillInMidTransfer) {
  SignIn();
  Tree tree;
  tree.files = {{"big.bin", Pattern(24 * kChunk, 5)}};
  // Chunks after the fifth hang, so the crash finds five stored and saved, the rest in flight.
  stack->backend->Fault({{"kind", "storage.put"}, {"nth", 6}, {"times", 1000}, {"delayMs", 600000}});
  json made = StartUpload(kS3Team, tree, "crash");
  ASSERT_TRUE(test::WaitFor([&] { return StoredParts().size() >= 5; }, 60s));
  std::this_thread::sleep_for(2s);  // stored chunks are saved at most once a second
  const auto before = StoredParts();
  EXPECT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
  stack->backend->ClearFaults();
  ASSERT_TRUE(StartServing({"-autoresume"}));
  Finish(made["upload_id"]);
  EXPECT_EQ(StoredObjects(made["package_id"]), tree.files);
  const auto after = StoredParts();
  for (const auto& [part, n] : before) EXPECT_EQ(after.at(part), 1) << part << " was sent again";

  const std::string dst = dir.Join("crash-download");
  const std::string url = LinkURL(made["upload_id"]);
  stack->backend->Fault({{"kind", "storage.get"}, {"nth", 6}, {"times", 1000}, {"delayMs", 600000}});
  json started = StartDownload(url, dst);
  ASSERT_TRUE(test::WaitFor(
      [&] {
        size_t answered = 0;
        for (const auto& r : stack->backend->Requests("storage.get")) answered += r["fault"] == "" ? 1 : 0;
        return answered >= 5;
      },
      60s));
  std::this_thread::sleep_for(6s);  // verified chunks are saved at most every five seconds
  std::set<std::string> fetched;
  for (const auto& r : stack->backend->Requests("storage.get")) {
    if (r["fault"] == "") fetched.insert(r["range"]);
  }
  EXPECT_EQ(agent->Process().Stop(SIGKILL), 128 + SIGKILL);
  const size_t getsBefore = stack->backend->Count("storage.get");
  stack->backend->ClearFaults();
  ASSERT_TRUE(StartServing({"-autoresume"}));
  WaitState("downloads", started["download_id"], "complete");
  EXPECT_EQ(Downloaded(dst, "crash").files, tree.files);
  auto gets = stack->backend->Requests("storage.get");
  for (size_t i = getsBefore; i < gets.size(); ++i) {
    EXPECT_EQ(fetched.count(gets[i]["range"]), 0u)
        << gets[i]["range"] << " was verified before and read again";
  }
}

// 4. Faults at the backend and at storage.
TEST_F(Scenario, RecoversFromOrReportsFaults) {
  SignIn();
  Tree tree;
  tree.files = {{"four chunks.bin", Pattern(4 * kChunk, 6)}};

  struct Retried {
    const char* name;
    json fault;
  };
  const Retried retried[] = {
      {"chunk PUT answered 500 once", {{"kind", "storage.put"}, {"match", "partNumber=2&"}, {"status", 500}}},
      {"connection dropped in mid-chunk upload",
       {{"kind", "storage.put"}, {"match", "partNumber=3&"}, {"drop", "request"}}},
  };
  int n = 0;
  for (const auto& c : retried) {
    SCOPED_TRACE(c.name);
    stack->backend->Fault(c.fault);
    json made = StartUpload(kS3Team, tree, "retried-" + std::to_string(++n));
    Finish(made["upload_id"]);
    EXPECT_EQ(StoredObjects(made["package_id"]), tree.files);
    for (const auto& [part, count] : StoredParts()) EXPECT_EQ(count, 1) << part << " stored twice";
    stack->backend->ClearFaults();
  }

  {
    SCOPED_TRACE("403 for a chunk");
    stack->backend->Fault(
        {{"kind", "storage.put"}, {"match", "partNumber=2&"}, {"status", 403}, {"times", 1000}});
    json made = StartUpload(kS3Team, tree, "refused");
    json status = WaitState("uploads", made["upload_id"], "error");
    EXPECT_LT(status.value("progress", int64_t{0}), static_cast<int64_t>(4 * kChunk))
        << "the refused chunk counted";
    EXPECT_EQ(stack->backend->Count("finalizeFile", made["package_id"].get<std::string>()), 0u);
    stack->backend->ClearFaults();
  }

  {
    SCOPED_TRACE("the backend refuses the package finalisation");
    stack->backend->Fault({{"kind", "finalizePackage"}, {"status", 409}, {"times", 1000}});
    json made = StartUpload(kS3Team, tree, "unfinished");
    const std::string id = made["upload_id"];
    HttpAnswer finalized = FinalizeWhenIdle(id);
    EXPECT_NE(finalized.status, 200) << finalized.body;
    // The refusal is reported on the upload, and the package stays unfinalised.
    json status = agent->CallJSON("GET", "/api/v1/uploads/" + id);
    EXPECT_THAT(status.value("error", json::object()).value("message", ""),
                HasSubstr("POST finalize package"))
        << status.dump();
    EXPECT_EQ(status.value("state", ""), "error") << status.dump();
    EXPECT_EQ(stack->backend->Count("finalizePackage", made["package_id"].get<std::string>()), 1u)
        << "a refused finalisation was retried";
    stack->backend->ClearFaults();
  }

  // Downloads of a good package with faults on the way down.
  json made = StartUpload(kS3Team, tree, "source");
  Finish(made["upload_id"]);
  const std::string url = LinkURL(made["upload_id"]);
  const json downFaults[] = {
      {{"kind", "storage.get"}, {"drop", "body"}, {"dropAfterBody", 1000}},
      {{"kind", "storage.get"}, {"corrupt", true}},
  };
  for (const auto& fault : downFaults) {
    SCOPED_TRACE(fault.dump());
    stack->backend->Fault(fault);
    const std::string dst = dir.Join("down-" + std::to_string(++n));
    json started = StartDownload(url, dst);
    WaitState("downloads", started["download_id"], "complete");
    EXPECT_EQ(Downloaded(dst, "source").files, tree.files);
    stack->backend->ClearFaults();
  }
}

// A file added to an upload that has just started is sent, also right after a pause and a
// resume: a start that comes within the resume throttle's window runs once the window ends.
TEST_F(Scenario, AFileAddedToAStartedUploadIsSent) {
  SignIn();
  struct Case {
    const char* name;
    bool pauseAndResume;
  };
  for (const Case& c : {Case{"growing", false}, Case{"resumed", true}}) {
    SCOPED_TRACE(c.name);
    Tree tree;
    tree.files = {{"first.bin", Pattern(6 * kChunk, 8)}};
    json made = StartUpload(kS3Team, tree, c.name);
    const std::string id = made["upload_id"];
    if (c.pauseAndResume) {
      ASSERT_OK(agent->Call("POST", "/api/v1/uploads/" + id + "/pause"));
      ASSERT_OK(agent->Call("POST", "/api/v1/uploads/" + id + "/resume"));
    }
    const std::string added = Pattern(kChunk + 3, 9);
    const std::string addedPath = dir.Join(std::string(c.name) + "-added.bin");
    test::Write(addedPath, added);
    ASSERT_OK(agent->Call("POST", "/api/v1/uploads/" + id, json{{"paths", {addedPath}}}.dump()));
    Finish(id);
    std::map<std::string, std::string> stored;
    const json state = stack->backend->State();
    for (const auto& p : state["packages"]) {
      if (p["id"] != made["package_id"]) continue;
      for (const auto& f : p["files"]) {
        if (!f["directory"].get<bool>()) stored[f["name"]] = stack->backend->Object(f["id"]).second;
      }
    }
    EXPECT_EQ(stored["first.bin"], tree.files["first.bin"]);
    EXPECT_EQ(stored[std::string(c.name) + "-added.bin"], added);
  }
}

// 5. Pause and resume through the API; a delete in mid-transfer leaves no partial file and no
// transfer behind.
TEST_F(Scenario, PausesResumesAndDeletesTransfers) {
  SignIn();
  Tree tree;
  tree.files = {{"slow.bin", Pattern(12 * kChunk, 7)}};
  stack->backend->Fault({{"kind", "storage.put"}, {"nth", 1}, {"times", 1000}, {"delayMs", 300}});
  json made = StartUpload(kS3Team, tree, "paused");
  const std::string id = made["upload_id"];
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("storage.put") >= 2; }, 60s));
  ASSERT_OK(agent->Call("POST", "/api/v1/uploads/" + id + "/pause"));
  WaitState("uploads", id, "paused");
  // The backend records a delayed PUT once its delay is over, also one the pause cut off.
  std::this_thread::sleep_for(1s);
  const size_t puts = stack->backend->Count("storage.put");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stack->backend->Count("storage.put"), puts) << "chunks kept going out while paused";
  stack->backend->ClearFaults();
  ASSERT_OK(agent->Call("POST", "/api/v1/uploads/" + id + "/resume"));
  Finish(id);
  EXPECT_EQ(StoredObjects(made["package_id"]), tree.files);

  const std::string url = LinkURL(id);
  stack->backend->Fault({{"kind", "storage.get"}, {"nth", 1}, {"times", 1000}, {"delayMs", 300}});
  const std::string dst = dir.Join("paused-download");
  json started = StartDownload(url, dst);
  const std::string did = started["download_id"];
  ASSERT_OK(agent->Call("POST", "/api/v1/downloads/" + did + "/pause"));
  WaitState("downloads", did, "paused");
  stack->backend->ClearFaults();
  ASSERT_OK(agent->Call("POST", "/api/v1/downloads/" + did + "/resume"));
  WaitState("downloads", did, "complete");
  EXPECT_EQ(Downloaded(dst, "paused").files, tree.files);

  // Deleted in mid-transfer: no partial file, and the transfer is gone, also after a restart.
  stack->backend->Fault({{"kind", "storage.get"}, {"nth", 2}, {"times", 1000}, {"delayMs", 600000}});
  const std::string gone = dir.Join("deleted-download");
  json doomed = StartDownload(url, gone);
  const std::string doomedID = doomed["download_id"];
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("storage.get", "") >= 1; }, 60s));
  // The query asks for the files to go: a body's remove_files counts only beside its item ids.
  ASSERT_OK(agent->Call("DELETE", "/api/v1/downloads/" + doomedID + "?remove_files=true"));
  EXPECT_TRUE(test::WaitFor([&] { return ReadTree(gone).files.empty(); }, 60s))
      << "a partial file stayed: " << ::testing::PrintToString(ReadTree(gone));
  EXPECT_EQ(agent->Call("GET", "/api/v1/downloads/" + doomedID).status / 100, 4);
  stack->backend->ClearFaults();
  stack->backend->Fault({{"kind", "storage.put"}, {"nth", 2}, {"times", 1000}, {"delayMs", 600000}});
  json doomedUpload = StartUpload(kS3Team, tree, "deleted");
  const std::string doomedUploadID = doomedUpload["upload_id"];
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("storage.put") >= 1; }, 60s));
  ASSERT_OK(agent->Call("DELETE", "/api/v1/uploads/" + doomedUploadID));
  ASSERT_TRUE(StartServing());
  const std::string transfers = agent->Call("GET", "/api/v1/transfers").body;
  EXPECT_THAT(transfers, ::testing::Not(HasSubstr(doomedID)));
  EXPECT_THAT(transfers, ::testing::Not(HasSubstr(doomedUploadID)));
}

// A pause sent the moment the create answers holds, however late the start runs: an upload sends
// and a download reads nothing until its resume, then each arrives whole.
TEST_F(Scenario, APauseRightAfterTheCreateHolds) {
  SignIn();
  // A new transfer is paused until its start runs: what counts is that the start's run ends
  // paused, having sent or read nothing.
  auto pauseAndResume = [&](const std::string& kind, const std::string& id, const char* storage) {
    ASSERT_OK(agent->Call("POST", "/api/v1/" + kind + "/" + id + "/pause"));
    const std::string ended =
        (kind == "uploads" ? "Upload " : "Download ") + id + " changing state to paused";
    EXPECT_TRUE(
        test::WaitFor([&] { return agent->Process().Output().find(ended) != std::string::npos; }, 60s))
        << kind << ": the start's run did not end paused";
    EXPECT_EQ(agent->CallJSON("GET", "/api/v1/" + kind + "/" + id).value("state", ""), "paused");
    EXPECT_EQ(stack->backend->Count(storage), 0u) << kind << ": the start ran past the pause";
    ASSERT_OK(agent->Call("POST", "/api/v1/" + kind + "/" + id + "/resume"));
  };
  Tree tree;
  tree.files = {{"quick.bin", Pattern(4 * kChunk, 3)}};
  json made = StartUpload(kS3Team, tree, "overtaken");
  const std::string id = made["upload_id"];
  pauseAndResume("uploads", id, "storage.put");
  Finish(id);
  EXPECT_EQ(StoredObjects(made["package_id"]), tree.files);

  // The start's first manifest is held back, so the pause surely comes before the start could
  // read: a machine under load may otherwise run the start up to its first read before the
  // pause is even sent, and that read is no fault. Every read counted after it is one.
  stack->backend->Fault({{"kind", "manifest"}, {"times", 1}, {"delayMs", 600000}});
  const std::string dst = dir.Join("overtaken-download");
  const std::string did = StartDownload(LinkURL(id), dst)["download_id"];
  pauseAndResume("downloads", did, "storage.get");
  WaitState("downloads", did, "complete");
  EXPECT_EQ(Downloaded(dst, "overtaken").files, tree.files);
}

// The transfer list is read beside the writer: a transfer the API has just made or deleted is in
// the very next page, or gone from it.
TEST_F(Scenario, TheTransferListShowsEachWriteAtOnce) {
  SignIn();
  Tree tree;
  tree.files = {{"a.bin", Pattern(1024, 5)}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    json made = StartUpload(kS3Team, tree, "listed-" + std::to_string(i));
    const std::string id = made.value("upload_id", "");
    ASSERT_FALSE(id.empty());
    EXPECT_THAT(agent->Call("GET", "/api/v1/transfers?limit=100").body, HasSubstr(id));
    ASSERT_OK(agent->Call("DELETE", "/api/v1/uploads/" + id));
    EXPECT_THAT(agent->Call("GET", "/api/v1/transfers?limit=100").body, ::testing::Not(HasSubstr(id)));
  }
}

// The served document names the listener that answers, and the start log names its docs page.
TEST_F(Scenario, ServesADocumentThatFitsItsListener) {
  const json doc = json::parse(agent->Call("GET", "/swagger.json").body, nullptr, false);
  ASSERT_TRUE(doc.is_object());
  const std::string base = agent->BaseURL();
  EXPECT_EQ(doc["host"], base.substr(std::string("http://").size()));
  EXPECT_EQ(doc["schemes"], json::array({"http"}));
  EXPECT_EQ(doc["basePath"], "/api/v1");
  EXPECT_THAT(agent->Process().Output(), HasSubstr("API documentation page: " + base + "/api/v1/docs"));
  // The document's address of the docs page answers.
  EXPECT_EQ(agent->Call("GET", "/api/v1/docs").status, 200);
}

// What a caller can act on: an unknown id is named, an empty list of items to delete is refused
// and deletes nothing, a rate-limit table stored without schedule never refuses later changes,
// and a running download's state is the same in the list and in its status.
TEST_F(Scenario, AnswersACallerCanActOn) {
  HttpAnswer unknown = agent->Call("GET", "/api/v1/uploads/u-nowhere");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(json::parse(unknown.body, nullptr, false).value("message", ""), "upload u-nowhere not found")
      << unknown.body;
  // An empty header value is no header at all: the call goes without a key.
  HttpAnswer keyless = agent->Call("GET", "/api/v1/health", "", {{"X-Secret-Key", ""}});
  EXPECT_EQ(keyless.status, 401) << keyless.body;
  EXPECT_TRUE(json::parse(keyless.body, nullptr, false).contains("code")) << keyless.body;
  EXPECT_TRUE(agent->CallJSON("GET", "/api/v1/settings/disk_job_count_status").is_object());

  for (const std::string way : {"download", "upload"}) {
    SCOPED_TRACE(way);
    ASSERT_OK(agent->Call("POST", "/api/v1/settings/" + way + "_rate_limits",
                          R"({"":{"enabled":true,"rate_limit_bps":8000000}})"));
    ASSERT_OK(agent->Call("POST", "/api/v1/settings/" + way + "_rate_limit",
                          R"({"enabled":false,"rate_limit_bps":0})"));
    EXPECT_EQ(agent->CallJSON("GET", "/api/v1/settings/" + way + "_rate_limit").value("enabled", true),
              false);
  }

  SignIn();
  Tree tree;
  tree.files = {{"a.bin", Pattern(kChunk, 3)}};
  json made = StartUpload(kS3Team, tree, "kept");
  const std::string id = made["upload_id"];
  HttpAnswer emptyList = agent->Call("DELETE", "/api/v1/uploads/" + id, "[]");
  EXPECT_EQ(emptyList.status, 400) << emptyList.body;
  Finish(id);
  EXPECT_EQ(StoredObjects(made["package_id"]), tree.files);

  // The download stalls at its first chunk, so its state holds while both are read.
  stack->backend->Fault({{"kind", "storage.get"}, {"nth", 1}, {"times", 1000}, {"delayMs", 600000}});
  // The link reads back by its id and secret, which it never echoes.
  const std::string url = LinkURL(id);
  const std::string linkID = url.substr(url.rfind('/') + 1, url.find('?') - url.rfind('/') - 1);
  json link = agent->CallJSON("GET", "/api/v1/link?id=" + linkID + "&" + url.substr(url.find('?') + 1));
  EXPECT_EQ(link.value("id", ""), linkID) << link;
  EXPECT_EQ(link.value("secret", ""), "") << link;
  json started = StartDownload(url, dir.Join("stalled"));
  const std::string did = started["download_id"];
  // Once its status says it runs, the list must say so too (the stall holds it there).
  json status = WaitState("downloads", did, "transferring");
  json list = agent->CallJSON("GET", "/api/v1/downloads");
  std::string listed;
  for (const auto& d : list.value("downloads", json::array())) {
    if (d.value("download_id", "") == did) listed = d.value("state", "");
  }
  EXPECT_EQ(listed, status.value("state", "")) << list.dump() << "\n" << status.dump();
  ASSERT_OK(agent->Call("DELETE", "/api/v1/downloads/" + did));
  stack->backend->ClearFaults();
}

// 7. A watch-folder automation through the local API: made, refused a second time on the same
// folder, exported and imported as a second one, listed, and deleted.
TEST_F(Scenario, ManagesAnAutomationThroughTheLocalAPI) {
  SignIn();
  const fs::path watched = fs::path(dir.Path()) / "watched";
  fs::create_directories(watched);
  const std::string body = json{
      {"name", "tu"},
      {"team_id", kS3Team},
      {"path", watched.string()},
      {"timeout", 15},
      {"recipient_emails",
       {"r@example.com"}}}.dump();
  json made = agent->CallJSON("POST", "/api/v1/automations/team_upload", body);
  ASSERT_TRUE(made.contains("id")) << made.dump();
  const std::string id = made["id"];
  EXPECT_EQ(agent->Call("POST", "/api/v1/automations/team_upload", body).status / 100, 4);

  json exported = agent->CallJSON("GET", "/api/v1/automations/team_upload/" + id + "/export");
  ASSERT_TRUE(exported.contains("data")) << exported.dump();
  ASSERT_OK(agent->Call("POST", "/api/v1/automations/import", json{{"data", exported["data"]}}.dump()));

  json listed = agent->CallJSON("GET", "/api/v1/automations");
  ASSERT_EQ(listed["team_upload_automations"].size(), 2u) << listed.dump();
  for (const json& a : listed["team_upload_automations"]) {
    EXPECT_EQ(a["path"], watched.string());
    EXPECT_EQ(a["team_id"], kS3Team);
    ASSERT_OK(agent->Call("DELETE", "/api/v1/automations/team_upload/" + a["id"].get<std::string>()));
  }
  EXPECT_EQ(agent->Call("GET", "/api/v1/automations/team_upload/" + id).status / 100, 4);
  EXPECT_EQ(agent->CallJSON("GET", "/api/v1/automations")["team_upload_automations"].size(), 0u);
}

// A stream automation's upload paused and resumed through the local API streams again: what was
// appended to the file meanwhile is sent too, and the package holds the whole file.
TEST_F(Scenario, ResumesAPausedStreamAutomationUpload) {
  ASSERT_TRUE(StartServing({"-automation-poll-interval=1s"}));
  SignIn();
  const fs::path folder = fs::path(dir.Path()) / "stream";
  fs::create_directories(folder);
  const fs::path file = folder / "camera.log";
  std::string content = Pattern(6 * kChunk, 3);
  std::ofstream(file, std::ios::binary) << content;
  stack->backend->Fault({{"kind", "storage.put"}, {"nth", 1}, {"times", 1000}, {"delayMs", 500}});
  const auto [id, packageID] = StartStreamUpload(folder.string(), "camera", 12, 1);
  ASSERT_FALSE(id.empty()) << "no stream upload began";
  ASSERT_OK(agent->Call("POST", "/api/v1/uploads/" + id + "/pause"));
  WaitState("uploads", id, "paused");
  stack->backend->ClearFaults();
  const std::string more = Pattern(2 * kChunk + 1000, 4);
  std::ofstream(file, std::ios::binary | std::ios::app) << more;
  content += more;
  ASSERT_OK(agent->Call("POST", "/api/v1/uploads/" + id + "/resume"));
  WaitState("uploads", id, "complete", 180s);
  std::map<std::string, std::string> stored;
  const json state = stack->backend->State();
  for (const json& p : state["packages"]) {
    if (p["id"] != packageID) continue;
    for (const json& f : p["files"])
      stored[f["name"].get<std::string>()] = stack->backend->Object(f["id"]).second;
  }
  ASSERT_EQ(stored.count("camera.log"), 1u);
  EXPECT_EQ(stored["camera.log"].size(), content.size());
  EXPECT_TRUE(stored["camera.log"] == content) << "the stored bytes differ from the file";
}

// 8. A file whose chunks are larger than a chunk job's receiving buffer, so that each job keeps
// reusing it while the file's writer and the hashing lanes fall behind: byte for byte, and each
// chunk read once. The disk's write mode is set by hand (parallel), so no calibration runs.
TEST_F(Scenario, DownloadsChunksLargerThanAJobsBufferByLink) {
  SignIn();
  ASSERT_OK(agent->Call("POST", "/api/v1/settings/disk_write_modes", json{{"calibration_mode", 0}}.dump()));
  constexpr int64_t kBigChunk = 5 << 20;
  const std::string bytes = Pattern(2 * kBigChunk + 12345, 8);
  json seeded = stack->backend->Seed(
      {{"team", kS3Team},
       {"name", "Big Chunks"},
       {"chunk_size", kBigChunk},
       {"files", {{{"name", "big.bin"}, {"path", ""}, {"content_base64", Base64(bytes)}}}}});
  ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
  const size_t before = stack->backend->Count("storage.get");
  test::TempDir dst;
  json started = StartDownload(stack->backend->URL() + "/" + seeded["link_id"].get<std::string>() +
                                   "?secret=" + seeded["secret"].get<std::string>(),
                               dst.Path());
  ASSERT_TRUE(started.contains("download_id"));
  WaitState("downloads", started["download_id"], "complete");
  const Tree got = ReadTree(dst.Path());
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(fs::path(got.files.begin()->first).filename(), "big.bin");
  EXPECT_TRUE(got.files.begin()->second == bytes)
      << got.files.begin()->second.size() << " bytes of " << bytes.size();
  EXPECT_EQ(stack->backend->Count("storage.get") - before, 3u) << "one read per chunk";
}

// 6. Bad input changes nothing: malformed bodies, wrong types, unknown ids, hostile names from
// the backend and requests from a browser context.
// The metrics page after an upload: accepted by the format's own checker, with the upload's
// bytes, its state and the calls that made it.
TEST_F(Scenario, ServesMetricsThatPromtoolAccepts) {
  SignIn();
  json made = StartUpload(kS3Team, SampleTree(kChunk), "Metrics");
  Finish(made["upload_id"]);
  HttpAnswer page = agent->Call("GET", "/api/v1/metrics");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.Header("Content-Type"), "text/plain; version=0.0.4");
  EXPECT_THAT(page.body, HasSubstr("vusk_build_info{version="));
  EXPECT_THAT(page.body, HasSubstr("vusk_transfers{direction=\"upload\",state=\"complete\"} 1\n"));
  EXPECT_THAT(page.body,
              HasSubstr("vusk_api_requests_total{operation=\"finalizeUpload\",status=\"200\"} 1\n"));
  // Every chunk's body went out once through the upload factory, and only bodies are counted.
  int64_t sent = 0;
  std::istringstream lines(page.body);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("vusk_network_sent_bytes_total{direction=\"upload\"")) {
      sent += std::stoll(line.substr(line.rfind(' ') + 1));
    }
  }
  int64_t treeBytes = 0;
  for (const auto& [rel, bytes] : SampleTree(kChunk).files) treeBytes += static_cast<int64_t>(bytes.size());
  EXPECT_EQ(sent, treeBytes);
  // The store's writer, the backend calls, the retries and the storage connections.
  int64_t commits = -1;
  int64_t okCalls = 0;
  bool opens = false;
  std::istringstream again(page.body);
  for (std::string line; std::getline(again, line);) {
    const auto value = [&] { return std::stoll(line.substr(line.rfind(' ') + 1)); };
    if (line.starts_with("vusk_store_commit_duration_seconds_count ")) commits = value();
    if (line.starts_with("vusk_backend_calls_total{operation=\"") &&
        line.find(",outcome=\"ok\"}") != line.npos)
      okCalls += value();
    if (line.starts_with("vusk_network_open_connections{direction=\"upload\"")) opens = true;
  }
  EXPECT_GT(commits, 0) << "the upload's rows were written";
  EXPECT_GT(okCalls, 0) << "the upload asked the backend";
  EXPECT_TRUE(opens) << "the chunks went over storage connections";
  EXPECT_THAT(page.body, HasSubstr("\nvusk_store_queue_depth "));
  EXPECT_THAT(page.body,
              HasSubstr("\nvusk_http_retries_total{client=\"upload_storage\",reason=\"http_5xx\"} "));

  const std::string file = dir.Join("metrics.txt");
  std::ofstream(file) << page.body;
  const std::string command = "promtool check metrics < '" + file + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) said.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  ASSERT_NE(WEXITSTATUS(status), 127) << "promtool is missing: scripts/setup.sh installs it";
  EXPECT_EQ(WEXITSTATUS(status), 0) << said << "\n" << page.body;
  EXPECT_EQ(said, "");
}

// The page counts what the backend saw: after an upload and a download of it, every call the
// backend recorded (storage's requests apart) under its operation, the chunks' bytes sent, and the
// chunks' and manifests' bytes received.
TEST_F(Scenario, MetricsCountTheCallsAndBytesTheBackendSaw) {
  SignIn();
  const Tree tree = SampleTree(kChunk);
  json made = StartUpload(kS3Team, tree, "Counted");
  Finish(made["upload_id"]);
  const std::string dst = dir.Join("counted");
  json started = StartDownload(LinkURL(made["upload_id"]), dst);
  WaitState("downloads", started["download_id"], "complete");
  ASSERT_EQ(Downloaded(dst, "Counted"), tree);

  const auto sums = [](const std::string& page, const std::string& prefix, const std::string& label) {
    std::map<std::string, int64_t> out;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with(prefix)) continue;
      const size_t at = line.find(label + "=\"");
      const std::string key = at == line.npos
                                  ? ""
                                  : line.substr(at + label.size() + 2, line.find('"', at + label.size() + 2) -
                                                                           at - label.size() - 2);
      out[key] += std::stoll(line.substr(line.rfind(' ') + 1));
    }
    return out;
  };
  // Calls still on their way when the download ended are counted once answered, at both ends.
  std::map<std::string, int64_t> counted, recorded;
  std::string page;
  const bool agree = test::WaitFor(
      [&] {
        recorded.clear();
        for (const json& r : stack->backend->Requests()) {
          const std::string kind = r["kind"];
          if (kind.starts_with("storage.")) continue;
          ++recorded[kind == "manifest" ? "getManifest" : kind];
        }
        page = agent->Call("GET", "/api/v1/metrics").body;
        counted = sums(page, "vusk_backend_calls_total{", "operation");
        return counted == recorded;
      },
      60s);
  EXPECT_TRUE(agree) << "counted " << ::testing::PrintToString(counted) << "\nrecorded "
                     << ::testing::PrintToString(recorded);
  for (const char* op : {"addFile", "addChunks", "finalizeFile", "getFiles", "getManifest"}) {
    EXPECT_GT(counted[op], 0) << op;
  }

  int64_t treeBytes = 0, manifestBytes = 0, chunkBytes = 0;
  for (const auto& [rel, bytes] : tree.files) treeBytes += static_cast<int64_t>(bytes.size());
  for (const json& r : stack->backend->Requests("manifest")) manifestBytes += r["answered"].get<int64_t>();
  for (const json& r : stack->backend->Requests("storage.get")) chunkBytes += r["answered"].get<int64_t>();
  EXPECT_EQ(chunkBytes, treeBytes) << "each chunk was read once";
  EXPECT_GT(manifestBytes, 0);
  const auto sent = sums(page, "vusk_network_sent_bytes_total{direction=\"upload\"", "direction");
  const auto received = sums(page, "vusk_network_received_bytes_total{direction=\"download\"", "direction");
  EXPECT_EQ(sent.at("upload"), treeBytes);
  EXPECT_EQ(received.at("download"), treeBytes + manifestBytes);
  EXPECT_THAT(page,
              HasSubstr("\nvusk_transfers_finished_total{direction=\"upload\",outcome=\"complete\"} 1\n"));
  EXPECT_THAT(page,
              HasSubstr("\nvusk_transfers_finished_total{direction=\"download\",outcome=\"complete\"} 1\n"));
}

TEST_F(Scenario, RefusesBadInput) {
  SignIn();
  const std::string before = agent->Call("GET", "/api/v1/transfers").body;
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;  // 0: any 4xx
    std::string message{};
  };
  const Case cases[] = {
      {"malformed JSON", "POST", "/api/v1/uploads", "{\"team_id\":", 400,
       "parsing createUploadData body from"},
      {"wrong type", "POST", "/api/v1/uploads", R"({"team_id":5,"paths":"x"})", 400,
       "parsing createUploadData body from"},
      {"missing field", "POST", "/api/v1/downloads", R"({"url":"http://x/l?secret=s"})", 422,
       "dst_folder in body is required"},
      {"unknown upload", "GET", "/api/v1/uploads/no-such-upload", "", 0},
      {"unknown download", "POST", "/api/v1/downloads/no-such-download/pause", "{}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer got = agent->Call(c.method, c.path, c.body);
    EXPECT_EQ(got.status / 100, 4) << got.body;
    if (c.status != 0) {
      EXPECT_EQ(got.status, c.status) << got.body;
    }
    json body = json::parse(got.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << got.body;
    EXPECT_TRUE(body["code"].is_number()) << got.body;
    EXPECT_TRUE(body["message"].is_string()) << got.body;
    EXPECT_THAT(body.value("message", ""), ::testing::StartsWith(c.message));
  }
  EXPECT_EQ(agent->Call("GET", "/api/v1/transfers").body, before);

  // Names the backend hands out that would leave the destination.
  test::TempDir outside;
  const std::string escapee = "vusk-e2e-" + std::to_string(::getpid());
  json seeded = stack->backend->Seed(
      {{"team", kS3Team},
       {"name", "Hostile"},
       {"files",
        {{{"name", "x"}, {"path", ".."}, {"content_base64", Base64("up")}},
         {{"name", escapee}, {"path", "/etc"}, {"content_base64", Base64("abs")}},
         {{"name", std::string("a\0b", 3)}, {"path", ""}, {"content_base64", Base64("nul")}},
         {{"name", "fine.txt"}, {"path", "ok"}, {"content_base64", Base64("fine")}}}}});
  ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
  const fs::path parent = fs::path(outside.Path());
  const fs::path dst = parent / "dst";
  fs::create_directories(dst);
  json started = StartDownload(stack->backend->URL() + "/" + seeded["link_id"].get<std::string>() +
                                   "?secret=" + seeded["secret"].get<std::string>(),
                               dst.string());
  if (started.contains("download_id")) {
    test::WaitFor([&] {
      const std::string state =
          agent->CallJSON("GET", "/api/v1/downloads/" + started["download_id"].get<std::string>())
              .value("state", "");
      return state == "complete" || state == "error";
    });
  }
  EXPECT_FALSE(fs::exists("/etc/" + escapee));
  fs::remove("/etc/" + escapee);
  EXPECT_FALSE(fs::exists(parent / "x"));
  std::set<std::string> besideDst;
  for (const auto& e : fs::directory_iterator(parent)) besideDst.insert(e.path().filename().string());
  EXPECT_EQ(besideDst, std::set<std::string>{"dst"}) << "something was written beside the destination";

  // Browser contexts.
  EXPECT_EQ(agent->Call("GET", "/api/v1/about", "", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(agent->Call("GET", "/api/v1/about", "", {{"Host", "evil.example"}}).status, 403);
}

// The browser the documentation page is proven in, or "" when none is installed.
std::string Chromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The documentation page in a real browser: its script runs without an error or a console line,
// it shows every operation of the served document, the fields of a body's model, the key header
// to send, each answer's model as a link to its definition (a composed model's parts too), the
// table of error codes, a filter over the operations, and an address naming a definition lands on it.
TEST_F(Scenario, DocsPageRendersInABrowser) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  const json doc = json::parse(agent->Call("GET", "/swagger.json").body, nullptr, false);
  ASSERT_TRUE(doc.contains("paths"));
  size_t operations = 0;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const char* method : {"get", "post", "put", "delete"}) operations += item.contains(method);
  }
  EXPECT_EQ(operations, 121u);

  // The page as the browser leaves it, after its script ran; "" (with a failure) when it fails.
  int runs = 0;
  auto render = [&](const std::string& url) -> std::string {
    auto [browser, why] = Child::Start(
        {.argv = {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--no-proxy-server", "--user-data-dir=" + dir.Join("chromium" + std::to_string(++runs)),
                  "--enable-logging=stderr", "--v=0", "--virtual-time-budget=10000", "--dump-dom", url}});
    EXPECT_NE(browser, nullptr) << why;
    if (!browser) return "";
    EXPECT_EQ(browser->Wait(120s), 0) << browser->Output();
    const std::string out = browser->Output();
    const size_t page = out.find("<!DOCTYPE html>");
    EXPECT_NE(page, std::string::npos) << out;
    if (page == std::string::npos) return "";
    // The browser's log: nothing the page's script wrote or threw (the browser's own pages may).
    std::istringstream log(out.substr(0, page));
    for (std::string line; std::getline(log, line);) {
      if (line.find(":CONSOLE") != std::string::npos) {
        EXPECT_THAT(line, Not(HasSubstr(agent->BaseURL())));
      }
    }
    std::string dom = out.substr(page);
    EXPECT_THAT(dom, Not(HasSubstr("data-error=")));
    EXPECT_THAT(dom, HasSubstr("<body data-operations=\"" + std::to_string(operations) + "\""));
    return dom;
  };

  const std::string dom = render(agent->BaseURL() + "/api/v1/docs");
  // createTeamUpload's body, field by field.
  EXPECT_THAT(dom,
              HasSubstr("Body model: <a href=\"#def-CreateTeamUploadRequest\">CreateTeamUploadRequest</a>"));
  EXPECT_THAT(dom, HasSubstr("<td>team_id</td><td>string</td><td>required</td>"));
  // Each answer names its model by a link to the model's definition.
  EXPECT_THAT(dom, HasSubstr("<td>200</td><td>answer</td><td><a href=\"#def-CreateUploadResp\">"));
  EXPECT_THAT(dom, HasSubstr("<h3 id=\"def-CreateUploadResp\">CreateUploadResp</h3>"));
  // The title and the version apart, and the key to send.
  const std::string title = doc["info"]["title"];
  EXPECT_THAT(dom, HasSubstr("<h1 id=\"title\">" + title + "</h1>"));
  EXPECT_THAT(dom, HasSubstr("<p id=\"version\">Version 1.0.0</p>"));
  EXPECT_THAT(dom, HasSubstr("Every operation needs the header X-API-Key or X-Secret-Key"));
  EXPECT_THAT(dom, HasSubstr("data-shown=\"" + std::to_string(operations) + "\""));

  // A composed model's part, inside its allOf, is a link to the part's definition.
  EXPECT_THAT(dom, HasSubstr("<a href=\"#def-TransferStatus\">\"#/definitions/TransferStatus\"</a>"));
  // The codes a failure may carry, as a table the Error definition links to.
  EXPECT_THAT(dom, HasSubstr("<a href=\"#error-codes\">the table of codes</a>"));
  EXPECT_THAT(dom,
              HasSubstr("<tr><td>65537</td><td>0x10001</td><td>kCodeMissingBody</td><td>Request input</td>"));

  // An address naming a definition lands on it, though the page is built after it loaded.
  const std::string deep = render(agent->BaseURL() + "/api/v1/docs#def-UploadStatus");
  EXPECT_THAT(deep, HasSubstr("data-target=\"def-UploadStatus\""));

  // A filter given in the address: the four operations on the two rate-limit tables are left.
  const std::string filtered = render(agent->BaseURL() + "/api/v1/docs#filter=rate_limits");
  EXPECT_THAT(filtered, HasSubstr("data-shown=\"4\""));
  EXPECT_THAT(filtered, HasSubstr("<div class=\"op POST\" id=\"op-setUploadRateLimits\">"));
  EXPECT_THAT(filtered, HasSubstr("<div class=\"op GET\" id=\"op-about\" style=\"display: none;\">"));
}

// The backend behind a relay of the test's own, so that it can be made to swallow every call.
class UnreachableBackend : public Scenario {
 protected:
  void BeforeServing() override { PutBackendBehindARelay(); }

  // SIGTERM ends the agent in order, whatever is in flight: exit status 0, well within 10 s.
  void StopsPromptly() {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(agent->Process().Stop(SIGTERM, 10s), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_THAT(agent->Process().Output(), HasSubstr("service shutdown"));
  }
};

// 9. A restart with a saved sign-in while the backend accepts and never answers: the local API
// answers at once, and SIGTERM still ends the agent.
TEST_F(UnreachableBackend, LocalAPIAnswersAtOnce) {
  SignIn();
  relay->BlackHole(true);
  ASSERT_NE(StartAgent(), nullptr);
  // An agent that waited on the backend would wait out its 60 s answer time-out first: the bounds
  // here are far beyond a loaded machine's start and well short of that.
  std::string why;
  ASSERT_TRUE(agent->WaitReady(why, 30s)) << why;
  for (const char* path : {"/api/v1/health", "/api/v1/transfers", "/api/v1/automations"}) {
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer got = agent->Call("GET", path);
    EXPECT_EQ(got.status, 200) << path << ": " << got.error << got.body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << path;
  }
  StopsPromptly();
}

// 11. Sixty-four sign-ins waiting on a backend that accepts and never answers hold none of the
// threads that answer the rest: health, the document and a settings write answer at once, the
// sign-ins get their time-out within seconds, and the shutdown call still ends the agent.
TEST_F(UnreachableBackend, WaitingSignInsLeaveTheLocalAPIAnswering) {
  relay->BlackHole(true);
  const std::string credentials = json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump();
  std::atomic<int> answered{0};
  std::vector<std::jthread> signIns;
  signIns.reserve(64);
  for (int i = 0; i < 64; ++i) {
    signIns.emplace_back([&] {
      agent->Call("POST", "/api/v1/login", credentials);
      ++answered;
    });
  }
  ASSERT_TRUE(test::WaitFor([&] { return relay->Swallowed() > 0; }, 30s)) << "no sign-in reached the backend";
  const std::vector<std::tuple<std::string, std::string, std::string>> cheap = {
      {"GET", "/api/v1/health", ""},
      {"GET", "/swagger.json", ""},
      {"POST", "/api/v1/settings/worker_count", R"({"count":4})"},
  };
  for (int round = 0; round < 10; ++round) {
    for (const auto& [method, path, body] : cheap) {
      const auto start = std::chrono::steady_clock::now();
      const HttpAnswer got = agent->Call(method, path, body);
      EXPECT_EQ(got.status, 200) << method << " " << path << ": " << got.error << got.body;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << method << " " << path;
    }
    // A starved pool answers nothing before the sign-ins' 8 s answer time-out frees it.
    if (round == 0) {
      EXPECT_EQ(answered, 0) << "the first round waited for the sign-ins";
    }
  }
  // A waiting caller's sign-in gives up after its answer time-out (8 s), never after minutes.
  EXPECT_TRUE(test::WaitFor([&] { return answered == 64; }, 60s)) << answered << " of 64 sign-ins answered";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent->Call("POST", "/api/v1/shutdown").status, 200);
  EXPECT_EQ(agent->Process().Wait(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A backend whose name never resolves (a name under .invalid).
class UnresolvableBackend : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    backendURL = "http://backend.invalid:8080";
    // The suite's proxy guard would answer "refused" first: this backend's name must be looked up.
    SetNoProxy("127.0.0.1,localhost,::1,.invalid");
    ASSERT_TRUE(StartServing());
  }
  void TearDown() override {
    AgentTest::TearDown();
    SetNoProxy("127.0.0.1,localhost,::1");
  }
  static void SetNoProxy(const char* hosts) {
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): between tests; the suite's threads never read the environment
      ::setenv(name, hosts, 1);
    }
  }
};

// A sign-in answers the name lookup's network code while its caller waits, not after the minutes
// of retries that background work takes.
TEST_F(UnresolvableBackend, ASignInAnswersTheNetworkCodeWhileItsCallerWaits) {
  const auto start = std::chrono::steady_clock::now();
  const HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                     json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
  EXPECT_EQ(got.status, 500) << got.error << got.body;
  EXPECT_EQ(json::parse(got.body, nullptr, false).value("code", 0), 0x20004) << got.body;
  // Far beyond a loaded machine's lookup, far short of the retries' minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// 10. SIGTERM during an upload, a download, the sign-in refresh and an automation's poll, with
// the backend and storage swallowing every call; the next start resumes both transfers.
TEST_F(UnreachableBackend, SigtermEndsTheAgentWhateverTheNetworkDoes) {
  SignIn();
  Tree small;
  small.files = {{"s.bin", Pattern(3 * kChunk, 3)}};
  json shared = StartUpload(kS3Team, small, "shared");
  Finish(shared["upload_id"]);
  const std::string url = LinkURL(shared["upload_id"]);
  ASSERT_OK(agent->Call("POST", "/api/v1/automations/all_portals_download",
                        json{{"name", "inbox"},
                             {"team_id", kS3Team},
                             {"dst_folder", dir.Join("inbox")},
                             {"effective_time", "2020-01-01T00:00:00Z"},
                             {"enabled", true}}
                            .dump()));

  Tree tree;
  tree.files = {{"big.bin", Pattern(16 * kChunk, 9)}};
  stack->backend->Fault({{"kind", "storage.put"}, {"nth", 3}, {"times", 100000}, {"delayMs", 600000}});
  stack->backend->Fault({{"kind", "storage.get"}, {"nth", 2}, {"times", 100000}, {"delayMs", 600000}});
  json upload = StartUpload(kS3Team, tree, "held");
  const std::string dst = dir.Join("held-download");
  json download = StartDownload(url, dst);
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("storage.put") >= 3; }, 60s));
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("storage.get") >= 2; }, 60s));
  relay->BlackHole(true);
  StopsPromptly();

  // Started again with everything swallowed: the refresh, the poll and both resumed runs wait.
  ASSERT_TRUE(StartServing({"-autoresume", "-automation-poll-interval=1s"}));
  std::this_thread::sleep_for(3s);  // lets the refresh, a poll and both runs reach the network
  StopsPromptly();

  relay->BlackHole(false);
  stack->backend->ClearFaults();
  ASSERT_TRUE(StartServing({"-autoresume"}));
  Finish(upload["upload_id"]);
  EXPECT_EQ(StoredObjects(upload["package_id"]), tree.files);
  WaitState("downloads", download["download_id"], "complete");
  EXPECT_EQ(Downloaded(dst, "shared").files, small.files);
}

}  // namespace
}  // namespace vusk::e2e
