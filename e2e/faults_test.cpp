// The agent under faults of its backend and of its destination disk: it keeps answering its
// local API, ends what cannot go on with the failure's own error, and completes once the fault
// is gone, every byte compared.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "e2e/fake_backend.h"
#include "e2e/fault_summary.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"
#include "pkg/base/text.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kChunkBytes = 256 * 1024;  // the backend's maximum chunk size
constexpr const char* kRoot = "Sample Folder";

class FaultScenario : public AgentTest {
 protected:
  void SignIn() {
    HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }

  // The transfer's status once its state is one of `want` (or the time is up).
  json AwaitState(const std::string& kind, const std::string& id, std::initializer_list<const char*> want,
                  std::chrono::milliseconds timeout = 120s) {
    json status;
    auto reached = [&] {
      status = agent->CallJSON("GET", "/api/v1/" + kind + "/" + id);
      const std::string state = status.is_object() ? status.value("state", "") : "";
      return std::any_of(want.begin(), want.end(), [&](const char* w) { return state == w; });
    };
    EXPECT_TRUE(test::WaitFor(reached, timeout)) << kind << " " << id << ": " << status.dump();
    return status;
  }

  // A finalised package of the given files, put straight into storage; its link's URL.
  std::string SeedLink(const std::string& team, const std::string& name, const Tree& tree) {
    json files = json::array();
    for (const auto& [path, bytes] : tree.files) {
      const fs::path p(path);
      files.push_back(
          {{"name", p.filename().string()},
           {"path", p.has_parent_path() ? std::string(kRoot) + "/" + p.parent_path().string() : kRoot},
           {"content_base64", Base64(bytes)}});
    }
    json seeded = stack->backend->Seed({{"team", team}, {"name", name}, {"files", files}});
    EXPECT_TRUE(seeded.contains("link_id")) << seeded.dump();
    return stack->backend->URL() + "/" + seeded.value("link_id", "") +
           "?secret=" + seeded.value("secret", "");
  }

  // A call as its user makes it against a failing backend: the agent answers a backend failure
  // within seconds, and the user asks again (up to five times) while the answer is a 5xx.
  HttpAnswer CallAsAUser(const std::string& method, const std::string& path, const std::string& body) {
    HttpAnswer got;
    for (int attempt = 0; attempt < 5; ++attempt) {
      got = agent->Call(method, path, body);
      if (got.status != 0 && got.status < 500) break;
    }
    return got;
  }

  std::string StartDownload(const std::string& url, const std::string& dst) {
    const HttpAnswer got =
        CallAsAUser("POST", "/api/v1/downloads", json{{"url", url}, {"dst_folder", dst}}.dump());
    const json body = json::parse(got.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("download_id")) << got.body;
    return body.is_object() ? body.value("download_id", "") : "";
  }

  // Uploads to each storage kind and a download run while the backend fails as `chaos` says.
  void RunBackendFaults(const std::string& scenario, json chaos);
};

// GET /api/v1/health every few milliseconds on a thread of its own, each answer's time kept.
class HealthProber {
 public:
  explicit HealthProber(const Agent& agent)
      : thread_([this, &agent] {
          while (!stop_) {
            const auto start = std::chrono::steady_clock::now();
            const int status = agent.Call("GET", "/api/v1/health").status;
            const auto took = std::chrono::steady_clock::now() - start;
            std::lock_guard lk(mu_);
            times_.push_back(std::chrono::duration<double, std::milli>(took).count());
            failures_ += status == 200 ? 0 : 1;
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~HealthProber() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t Count() {
    std::lock_guard lk(mu_);
    return times_.size();
  }
  int Failures() {
    std::lock_guard lk(mu_);
    return failures_;
  }
  double Percentile(double p) {
    std::lock_guard lk(mu_);
    if (times_.empty()) return 0;
    std::vector<double> sorted = times_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
  }

 private:
  std::mutex mu_;
  std::vector<double> times_;
  int failures_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The backend answers 5xx, slowly, or with bodies that do not parse, at random (seeded), for the
// sign-in refresh, the chunk and download blueprints, the finalisations and the automation's
// inbox poll, while an upload to each storage kind and a download run. The local API keeps
// answering at once throughout; once the backend is well again every transfer completes with
// the right bytes (a transfer the faults ended in error is resumed by its user).
TEST_F(FaultScenario, BackendFaultsLeaveTheAgentResponsiveAndItRecovers) {
  RunBackendFaults(
      "backend faults",
      {{"rate", 0.4},
       {"delayMs", 1500},
       {"kinds",
        {"refresh", "addChunks", "downloadFilesBatch", "finalizeFile", "finalizePackage", "getInbox"}}});
}

// What users meet: a fifth of the backend's calls of every kind fail with 500, 502 or 503 or
// are cut unanswered, and now and then one waits ten seconds.
TEST_F(FaultScenario, FaultsUsersMeetLeaveTheAgentResponsiveAndItRecovers) {
  RunBackendFaults("backend faults users meet", {{"rate", 0.2},
                                                 {"kinds", {"*"}},
                                                 {"faults", {"500", "502", "503", "reset"}},
                                                 {"stallRate", 0.02},
                                                 {"stallMs", 10000}});
}

void FaultScenario::RunBackendFaults(const std::string& scenario, json chaos) {
  const uint64_t seed = FaultSeed(scenario);
  ASSERT_TRUE(StartServing());
  SignIn();
  const Tree sample = SampleTree(kChunkBytes);
  const std::string link = SeedLink(kS3Team, "Shared", sample);

  chaos["seed"] = seed;
  stack->backend->Chaos(chaos);
  // The first refresh of the restart below comes back unreadable, whatever the draw.
  stack->backend->Fault({{"kind", "refresh"}, {"garble", true}});
  ASSERT_TRUE(StartServing({"-automation-poll-interval=1s"}));
  HealthProber prober(*agent);
  ASSERT_EQ(CallAsAUser("POST", "/api/v1/automations/all_portals_download",
                        json{{"name", "inbox"},
                             {"team_id", kS3Team},
                             {"dst_folder", dir.Join("inbox")},
                             {"effective_time", "2020-01-01T00:00:00Z"},
                             {"enabled", true}}
                            .dump())
                .status,
            200);

  struct Upload {
    std::string id, packageID;
  };
  std::vector<Upload> uploads;
  for (const char* team : {kS3Team, kBlobTeam}) {
    const fs::path root = fs::path(dir.Path()) / team / kRoot;
    WriteTree(root, sample);
    const HttpAnswer got =
        CallAsAUser("POST", "/api/v1/uploads",
                    json{{"team_id", team}, {"package_name", team}, {"paths", {root.string()}}}.dump());
    const json made = json::parse(got.body, nullptr, false);
    ASSERT_TRUE(made.is_object() && made.contains("upload_id")) << got.body;
    uploads.push_back({made["upload_id"], made["package_id"]});
  }
  const std::string dst = dir.Join("download");
  const std::string downloadID = StartDownload(link, dst);
  ASSERT_FALSE(downloadID.empty());

  // Each upload is finalised by its caller once idle; under faults that call may fail.
  for (const Upload& u : uploads) {
    AwaitState("uploads", u.id, {"idle", "error"});
    agent->Call("POST", "/api/v1/uploads/" + u.id + "/finalize", "{}");
  }
  AwaitState("downloads", downloadID, {"complete", "error"});
  // The automation's throttle spaces its polls; one reaching the faulty backend is enough.
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("getInbox") >= 1; }, 30s));

  size_t injected = 0;
  std::map<std::string, size_t> byKind;
  for (const json& r : stack->backend->Requests()) {
    if (r.value("fault", "").empty()) continue;
    ++injected;
    ++byKind[r.value("kind", "")];
  }
  stack->backend->ClearFaults();
  EXPECT_GE(byKind["refresh"], 1u);

  // The backend is well again: what the faults ended is resumed, what waits is finalised.
  int64_t resumed = 0;
  for (const Upload& u : uploads) {
    json status = AwaitState("uploads", u.id, {"idle", "error", "complete"});
    if (status.value("state", "") == "error") {
      ++resumed;
      ASSERT_EQ(agent->Call("POST", "/api/v1/uploads/" + u.id + "/resume").status, 200);
      status = AwaitState("uploads", u.id, {"idle", "complete"});
    }
    if (status.value("state", "") == "idle") {
      HttpAnswer got = agent->Call("POST", "/api/v1/uploads/" + u.id + "/finalize", "{}");
      EXPECT_EQ(got.status, 200) << got.body;
    }
    EXPECT_EQ(AwaitState("uploads", u.id, {"complete"}).value("state", ""), "complete");
  }
  if (agent->CallJSON("GET", "/api/v1/downloads/" + downloadID).value("state", "") == "error") {
    ++resumed;
    ASSERT_EQ(agent->Call("POST", "/api/v1/downloads/" + downloadID + "/resume").status, 200);
  }
  EXPECT_EQ(AwaitState("downloads", downloadID, {"complete"}).value("state", ""), "complete");
  prober.Stop();

  size_t bytes = 0;
  EXPECT_EQ(ReadTree(fs::path(dst) / "Shared" / kRoot).files, sample.files);
  const json state = stack->backend->State();
  for (const Upload& u : uploads) {
    Tree stored;
    for (const json& p : state["packages"]) {
      if (p["id"] != u.packageID) continue;
      EXPECT_TRUE(p["finalized"].get<bool>()) << u.packageID;
      for (const json& f : p["files"]) {
        if (f["directory"].get<bool>()) continue;
        std::string rel = f["path"].get<std::string>();
        rel = rel == kRoot ? "" : rel.substr(std::string(kRoot).size() + 1) + "/";
        stored.files[rel + f["name"].get<std::string>()] = stack->backend->Object(f["id"]).second;
      }
    }
    EXPECT_EQ(stored.files, sample.files) << u.packageID;
  }
  for (const auto& [path, b] : sample.files) bytes += b.size();

  const double p99 = prober.Percentile(0.99);
  std::cout << scenario << ": " << injected << " injected (";
  for (const auto& [kind, n] : byKind) std::cout << " " << kind << " " << n;
  std::cout << " ), 3 transfers, " << 3 * bytes << " bytes checked; health p50 " << prober.Percentile(0.5)
            << " ms, p99 " << p99 << " ms, max " << prober.Percentile(1) << " ms over " << prober.Count()
            << " probes\n";
  EXPECT_EQ(prober.Failures(), 0);
  // How fast it answered is a figure for the table, set against its goal there, not a pass mark.
  RecordFaultRun({.scenario = scenario,
                  .runs = 1,
                  .faults = static_cast<int64_t>(injected),
                  .transfers = 3,
                  .bytes = static_cast<int64_t>(3 * bytes),
                  .failures = ::testing::Test::HasFailure() ? 1 : 0,
                  .resumed = resumed,
                  .apiP99Ms = p99});
}

// The destination on a small tmpfs of its own, mounted in a mount namespace of this thread (its
// children, the agent among them, see it; nothing else does).
class DiskFaults : public FaultScenario {
 protected:
  static constexpr size_t kDiskBytes = 3 << 20;

  void SetUp() override {
    FaultScenario::SetUp();
    if (HasFatalFailure()) return;
    static const std::string why = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + base::ErrnoText(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making the mounts private: ") + base::ErrnoText(errno);
      return std::string();
    }();
    if (!why.empty()) GTEST_SKIP() << "no mount namespace: " << why;
    dst = dir.Join("disk");
    fs::create_directories(dst);
    ASSERT_EQ(::mount("vusk-e2e", dst.c_str(), "tmpfs", 0, ("size=" + std::to_string(kDiskBytes)).c_str()), 0)
        << base::ErrnoText(errno);
    mounted = true;
    ASSERT_TRUE(StartServing());
    SignIn();
    // The write mode is set by hand, so no calibration file is written to the small disk.
    ASSERT_EQ(
        agent->Call("POST", "/api/v1/settings/disk_write_modes", json{{"calibration_mode", 0}}.dump()).status,
        200);
  }
  void TearDown() override {
    FaultScenario::TearDown();
    agent.reset();
    if (mounted) ::umount2(dst.c_str(), MNT_DETACH);
  }

  void Remount(unsigned long flags) {
    ASSERT_EQ(::mount("vusk-e2e", dst.c_str(), "tmpfs", MS_REMOUNT | flags,
                      ("size=" + std::to_string(kDiskBytes)).c_str()),
              0)
        << base::ErrnoText(errno);
  }

  // The agent's open files on the small disk.
  std::vector<std::string> HeldFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e :
         fs::directory_iterator("/proc/" + std::to_string(agent->Process().Pid()) + "/fd", ec)) {
      const std::string target = fs::read_symlink(e.path(), ec).string();
      if (!ec && target.starts_with(dst + "/")) out.push_back(target);
    }
    return out;
  }

  // Ends a download the fault ended in error: nothing of the disk stays open; resumed once the
  // fault is gone, it completes with the right bytes.
  void ResumesToTheSameBytes(const std::string& scenario, const std::string& id, const Tree& tree,
                             const std::function<void()>& mend) {
    EXPECT_TRUE(test::WaitFor([&] { return HeldFiles().empty(); }, 60s)) << HeldFiles().front();
    mend();
    ASSERT_EQ(agent->Call("POST", "/api/v1/downloads/" + id + "/resume").status, 200);
    AwaitState("downloads", id, {"complete"});
    const bool same = ReadTree(fs::path(dst) / "Disk" / kRoot).files == tree.files;
    EXPECT_TRUE(same) << "resumed to other bytes";
    int64_t bytes = 0;
    for (const auto& [path, b] : tree.files) bytes += static_cast<int64_t>(b.size());
    RecordFaultRun({.scenario = scenario,
                    .runs = 1,
                    .faults = 1,
                    .transfers = 1,
                    .bytes = same ? bytes : 0,
                    .failures = ::testing::Test::HasFailure() ? 1 : 0,
                    .exact = 0,
                    .resumed = 1});
  }

  std::string dst;
  bool mounted = false;
};

// The disk fills up after the download's start (its space check passed): writes fail, the
// download ends with the disk-full error, and once space returns it resumes to the same bytes.
TEST_F(DiskFaults, FillsUpMidDownloadThenResumesOnceSpaceReturns) {
  Tree tree;
  tree.files = {{"big.bin", Pattern(8 * kChunkBytes, 11)}};
  const std::string link = SeedLink(kS3Team, "Disk", tree);
  // The manifest comes late, so that the disk fills before the file's space is taken.
  stack->backend->Fault({{"kind", "manifest"}, {"delayMs", 3000}});
  const std::string id = StartDownload(link, dst);
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("manifest") >= 1; }, 30s));
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(dst.c_str(), &vfs), 0);
  const size_t leave = 2 * kChunkBytes + kChunkBytes / 3;
  const std::string filler = dst + "/filler";
  std::ofstream(filler, std::ios::binary) << std::string(vfs.f_bavail * vfs.f_frsize - leave, 'f');

  const json status = AwaitState("downloads", id, {"error", "complete"});
  ASSERT_EQ(status.value("state", ""), "error") << status.dump();
  const json failed = status["items"].at(0).value("error", json::object());
  EXPECT_EQ(failed.value("code", 0), 0x30009) << status.dump();
  EXPECT_TRUE(failed.value("message", "").ends_with("no space left on device")) << status.dump();
  ResumesToTheSameBytes("disk full", id, tree, [&] { fs::remove(filler); });
}

// A destination that cannot be written: a download into it is refused with the write error;
// one that finds it read-only before its files are made ends with that error, and completes
// once the disk can be written again.
TEST_F(DiskFaults, ReadOnlyDestinationEndsTheDownloadUntilWritable) {
  Tree tree;
  tree.files = {{"a.bin", Pattern(3 * kChunkBytes, 12)}, {"sub/b.bin", Pattern(kChunkBytes + 5, 13)}};
  const std::string link = SeedLink(kS3Team, "Disk", tree);
  Remount(MS_RDONLY);
  HttpAnswer refused =
      agent->Call("POST", "/api/v1/downloads", json{{"url", link}, {"dst_folder", dst}}.dump());
  EXPECT_EQ(refused.status, 500) << refused.body;
  const json why = json::parse(refused.body, nullptr, false);
  EXPECT_EQ(why.value("code", 0), 0x30005) << refused.body;
  EXPECT_NE(why.value("message", "").find("ead-only file system"), std::string::npos) << refused.body;

  Remount(0);
  stack->backend->Fault({{"kind", "manifest"}, {"delayMs", 3000}, {"times", 10}});
  const std::string id = StartDownload(link, dst);
  ASSERT_TRUE(test::WaitFor([&] { return stack->backend->Count("manifest") >= 1; }, 30s));
  Remount(MS_RDONLY);
  const json status = AwaitState("downloads", id, {"error", "complete"});
  ASSERT_EQ(status.value("state", ""), "error") << status.dump();
  for (const json& item : status["items"]) {
    if (item.value("state", "") != "error") continue;
    const json failed = item.value("error", json::object());
    const int64_t code = failed.value("code", int64_t{0});
    EXPECT_TRUE(code == 0x30005 || code == 0x30006) << status.dump();  // its folder or its file not made
    // A folder not made is named as the folder.
    if (code == 0x30005) {
      EXPECT_EQ(failed.value("message", "").find(".tmp"), std::string::npos) << status.dump();
    }
    EXPECT_NE(failed.value("message", "").find("ead-only file system"), std::string::npos) << status.dump();
  }
  ResumesToTheSameBytes("read-only destination", id, tree, [&] { Remount(0); });
}

}  // namespace
}  // namespace vusk::e2e
