/*
 * Drives the downloads service end to end against a test server that plays both the backend and
 * the file storage. Each test creates a download, fills it from the package's file list and starts
 * it. The engine runs on its own task, so results are polled from the store, then checked against
 * the files on disk and the registry's reference counts. A gate in front of the storage reads lets
 * a test hold a transfer halfway. A test has to release its creation reference before it can
 * expect the registry to forget the download.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/downloader/errors.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/storage.h"
#include "pkg/md5/md5.h"
#include "service/test_fixture.h"
#include "test/wait.h"

namespace vusk::service {
namespace {

namespace fs = std::filesystem;
using testing::JSON;

// A package token the engine reads as valid until 2100.
constexpr const char* kToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln";

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The backend of one package "P1" behind the share link "L1", and the storage of its files.
class DownloadsTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    server_.Route(
        "GET", "/v1/links/L1",
        JSON(200, std::string(R"({"id":"L1","package_id":"P1","name":"Holiday","package_token":")") + kToken +
                      R"("})"));
    server_.Route("PUT", "/v1/links/L1/complete", test::Response(204));
    // One entry for each way the listing is handled: two plain files of 10 and 4 bytes, a flagged
    // one, two folders and two kinds that make no item. The path of u1 climbs out of the package
    // on purpose.
    server_.Route("GET", "/v1/packages/P1/files", JSON(200, R"([
      {"id":"f1","name":"a.txt","path":"/","kind":"file","size":10,"last_modified":"2026-01-02T03:04:05Z"},
      {"id":"f2","name":"._b.txt","path":"/sub","kind":"file","size":4},
      {"id":"v1","name":"virus.exe","path":"/","kind":"file","size":3,"virus_detected":true},
      {"id":"d1","name":"empty","path":"/","kind":"directory"},
      {"id":"z1","name":"all.zip","path":"/","kind":"zip_mac","size":99},
      {"id":"m1","name":"manifest","path":"/","kind":"manifest","size":1},
      {"id":"u1","name":"up","path":"../..","kind":"directory"}
    ])"));
    // Answers with a record for each entry of files_, whatever was asked for. Both addresses in a
    // record lead back to this server, to the two routes below.
    server_.Route("GET", "/v1.1/packages/P1/files/batch/download", [this](const test::Request&) {
      std::string records;
      for (const auto& [id, data] : files_) {
        if (!records.empty()) records += ",";
        records += R"({"id":")" + id + R"(","url":")" + server_.URL("/storage/" + id) + R"(","manifest":")" +
                   server_.URL("/manifests/" + id) + R"("})";
      }
      return JSON(200, R"({"records":[)" + records + "]}");
    });
    // The manifest describes the file as a single chunk: for f1 the size is 10 and the list holds
    // one MD5, that of all ten bytes. Since both come from files_, changed test data stays
    // consistent with its manifest.
    server_.Route("GET", "/manifests/*", [this](const test::Request& r) {
      const std::string id = r.path.substr(std::string("/manifests/").size());
      const std::string& data = files_.at(id);
      return JSON(200, R"({"cs":)" + std::to_string(data.size()) + R"(,"h":[")" + md5::MD5String(data) +
                           R"("],"t":"md5"})");
    });
    server_.Route("GET", "/storage/*", [this](const test::Request& r) {
      {
        // The lock lives in its own block, so it is given up before the answer is built and
        // parallel reads don't wait for each other. With the gate open the wait returns at once.
        std::unique_lock lk(gateMu_);
        gateCv_.wait(lk, [&] { return open_; });
      }
      const std::string id = r.path.substr(std::string("/storage/").size());
      std::string data = files_.at(id);
      // Both ends of a range are inclusive, hence the + 1 below: bytes=2-5 of f1 gives substr(2,
      // 4), which is "2345". Without a range, or with its end left out, end stays at the last
      // byte.
      int64_t start = 0, end = static_cast<int64_t>(data.size()) - 1;
      if (auto range = r.Header("Range"); range.starts_with("bytes=")) {
        std::sscanf(range.c_str(), "bytes=%ld-%ld", &start, &end);
      }
      return test::Response(206, data.substr(start, end - start + 1))
          .Header("Accept-Ranges", "bytes")
          .Header("Content-Type", "application/octet-stream");
    });
  }
  void TearDown() override {
    // The gate opens before the base class tears down, because a storage handler still waiting on
    // it could otherwise never finish.
    Gate(true);
    ServiceFixture::TearDown();
  }

  void Gate(bool open) {
    // Changing open_ under the mutex keeps a handler from missing the wake-up between its check
    // and its wait. Several reads can be waiting, so all are woken.
    std::lock_guard lk(gateMu_);
    open_ = open;
    gateCv_.notify_all();
  }

  // Resolves the share link first and creates the download from that answer, as a client would.
  // The caller receives the creation's reference. The files go to dst/Holiday with
  // createPackageFolder and straight to dst without it.
  transfer::Held<transfer::Download> Create(bool createPackageFolder) {
    auto [answered, refusal] = shares_->GetLink(Ctx(), "L1", "s3cret", std::string("pw"));
    EXPECT_EQ(refusal.err, nullptr) << base::Message(refusal.err);
    EXPECT_EQ(answered.status, 200);
    const client::records::Link& link = answered.value;
    auto [download, crefusal] =
        downloads_->CreateDownload(Ctx(), {
                                              .packageID = link.PackageID,
                                              .packageName = link.Name,
                                              .packageToken = link.PackageToken,
                                              .linkID = link.ID,
                                              .linkSecret = "s3cret",
                                              .linkPassword = "pw",
                                              .dstFolder = dir_.Join("dst"),
                                              .createPackageFolder = createPackageFolder,
                                              .chunkSize = 5 * 1024 * 1024,
                                          });
    EXPECT_EQ(crefusal, errors::Refusal{}) << base::Message(crefusal.err);
    // A structured binding isn't moved by a plain return, so the reference is handed over
    // explicitly.
    return std::move(download);
  }

  // Reads the stored record, not the download in memory. A failed load is reported as kSkip, which
  // the tests take to mean that no record is left.
  transfer::State StoredState(const std::string& id) {
    auto [d, err] = Registry()->Store().LoadDownload(id);
    if (err) return transfer::State::kSkip;
    return d->State();
  }

  // The storage and manifest handlers read this map without a lock, so a test must not change it
  // while requests can arrive. An id missing here makes their at() throw.
  std::map<std::string, std::string> files_{{"f1", "0123456789"}, {"f2", "fork"}};
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool open_ = true;
};

TEST_F(DownloadsTest, LinkToCompleteDownloadWithTheStoreAfterEachStep) {
  fs::create_directories(dir_.Join("dst"));
  auto download = Create(true);
  ASSERT_NE(download, nullptr);
  const std::string id = download->ID();
  // The link read carried the secret as a query and the password as its header.
  auto reqs = server_.Requests();
  ASSERT_FALSE(reqs.empty());
  // Looking at the last request also shows that creating the download sent nothing more to the
  // backend after the link was read.
  EXPECT_EQ(reqs.back().target, "/v1/links/L1?secret=s3cret");
  EXPECT_EQ(reqs.back().Header("X-Link-Password"), "pw");
  EXPECT_EQ(download->DstFolder(), dir_.Join("dst/Holiday"));

  // The empty set means no selection, so every file that can become an item does.
  auto added = downloads_->AddFilesToDownload(Ctx(), download, {});
  ASSERT_EQ(added, errors::Refusal{}) << base::Message(added.err);
  std::map<std::string, std::string> kinds;
  for (const auto& item : download->Items()) kinds[item->PackagePath()] = item->FileKind();
  // The flagged file, the zip and the manifest make no item.
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"a.txt", "file"},
                                                       {"sub/.resourcefork_b.txt", "file"},
                                                       {"empty", "directory"},
                                                       {"../../up", "directory"}}));
  auto [stored, loadErr] = Registry()->Store().LoadDownload(id);
  ASSERT_EQ(loadErr, nullptr);
  EXPECT_EQ(stored->State(), transfer::State::kPaused);
  EXPECT_EQ(stored->Items().size(), 4u);
  // 10 + 4 bytes from f1 and f2; the 3, 99 and 1 bytes of the entries left out don't count.
  EXPECT_EQ(stored->Size(), 14);
  // A folder's place is inside the destination, also when its package path climbs out.
  std::set<std::string> folders;
  for (const auto& item : download->Items()) {
    if (item->FileKind() == "directory") folders.insert(item->Path());
  }
  EXPECT_EQ(folders, (std::set<std::string>{dir_.Join("dst/Holiday/empty"), dir_.Join("dst/Holiday/up")}));

  // The flagged file that made no item above is reported here, its folder "/" and its name joined
  // to "/virus.exe".
  auto [malware, mrefusal] = downloads_->GetPackageItemsWithMalware(Ctx(), "P1", kToken);
  ASSERT_EQ(mrefusal.err, nullptr);
  ASSERT_EQ(malware.size(), 1u);
  EXPECT_EQ(malware[0].ID, "v1");
  EXPECT_EQ(malware[0].Path, "/virus.exe");

  // Gives back the creation's reference before the start, so that only the run's own reference is
  // left to wait for below.
  EXPECT_EQ(download.Release(), nullptr);
  ASSERT_EQ(downloads_->StartDownload(id), nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return StoredState(id) == transfer::State::kComplete; }))
      << static_cast<int>(StoredState(id));
  EXPECT_EQ(ReadFile(dir_.Join("dst/Holiday/a.txt")), "0123456789");
  // On disk the file has its original ._ name again, although its package path carries the
  // .resourcefork_ form.
  EXPECT_EQ(ReadFile(dir_.Join("dst/Holiday/sub/._b.txt")), "fork");
  EXPECT_TRUE(fs::is_directory(dir_.Join("dst/Holiday/empty")));
  // The start task gave its reference back.
  ASSERT_TRUE(test::WaitFor([&] { return !Registry()->GetTransferRefcount(id).second; }));

  // Pausing a complete download with the state check refuses; cancelling it keeps no record
  // and, with removeFiles, takes its files and its emptied folders.
  EXPECT_EQ(downloads_->PauseDownload(id, true), downloader::ErrDownloadComplete);
  fs::create_directories(dir_.Join("dst/Holiday/empty/mine"));  // not the download's: stays
  ASSERT_EQ(downloads_->CancelDownload(id, true), nullptr);
  EXPECT_EQ(StoredState(id), transfer::State::kSkip);  // gone from the store
  EXPECT_FALSE(fs::exists(dir_.Join("dst/Holiday/a.txt")));
  EXPECT_FALSE(fs::exists(dir_.Join("dst/Holiday/sub")));
  EXPECT_FALSE(fs::exists(dir_.Join("dst/Holiday/up")));
  // The added folder keeps its parent from being empty, so both stay while the emptied sub and up
  // are gone.
  EXPECT_TRUE(fs::exists(dir_.Join("dst/Holiday/empty/mine")));
  EXPECT_TRUE(Registry()->GetTransferRefcounts().empty());
}

TEST_F(DownloadsTest, ChosenFilesOnlyAndARestartResumes) {
  fs::create_directories(dir_.Join("dst"));
  auto download = Create(false);
  const std::string id = download->ID();
  ASSERT_EQ(downloads_->AddFilesToDownload(Ctx(), download, {"f1"}).err, nullptr);
  // Files that weren't chosen remain items in kSkip. The flagged file, the zip and the manifest
  // are absent, as they are without a selection.
  std::map<std::string, transfer::State> states;
  for (const auto& item : download->Items()) states[item->FileID()] = transfer::LockedState(*item);
  EXPECT_EQ(states, (std::map<std::string, transfer::State>{{"f1", transfer::State::kPaused},
                                                            {"f2", transfer::State::kSkip},
                                                            {"d1", transfer::State::kSkip},
                                                            {"u1", transfer::State::kSkip}}));
  // Only the chosen f1 counts towards the size, not the 4 bytes of f2.
  EXPECT_EQ(download->Size(), 10);
  // Released before the service is closed below, so the test holds no reference across the
  // rebuild.
  EXPECT_EQ(download.Release(), nullptr);

  // The storage holds every read until the service has been stopped and built again.
  Gate(false);
  ASSERT_EQ(downloads_->StartDownload(id), nullptr);
  // Once a storage request has arrived the run is in the middle of its transfer, and the closed
  // gate keeps it there. That makes the kTransferring check below independent of timing.
  ASSERT_TRUE(test::WaitFor([&] {
    for (const auto& r : server_.Requests()) {
      if (r.path.starts_with("/storage/")) return true;
    }
    return false;
  }));
  EXPECT_EQ(StoredState(id), transfer::State::kTransferring);
  // The gate is still shut here, so the shutdown has to cope with a read that gets no answer.
  Close();
  Open();
  // The interrupted transfer isn't left as kTransferring: after the rebuild it is stored as paused
  // and can be started again.
  EXPECT_EQ(StoredState(id), transfer::State::kPaused);
  Gate(true);
  ASSERT_EQ(downloads_->StartDownload(id), nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return StoredState(id) == transfer::State::kComplete; }));
  EXPECT_EQ(ReadFile(dir_.Join("dst/a.txt")), "0123456789");
  // Neither the package folder nor sub is in the way: a.txt lies directly in dst, and the skipped
  // f2 never caused its folder to be made.
  EXPECT_FALSE(fs::exists(dir_.Join("dst/sub")));
}

// The one road of a new download, as the user's and the automations' callers take it: a
// download that cannot be filled is always cancelled with its files before the caller releases
// it; a failure after the start cancels it only when the caller asks.
TEST_F(DownloadsTest, ANewDownloadIsCancelledBeforeItsCallerLetsGoWhereTheCallerAsks) {
  using Step = NewDownload::Step;
  fs::create_directories(dir_.Join("dst"));
  const errors::ErrorPtr saveFailed = errors::New("no room", errors::kCodeInsert);
  // One caller's choice and the outcome expected of it. The field stored says whether the record
  // must still exist once the call has returned.
  struct Case {
    const char* name;
    const char* packageID;  // P2 has no file list
    bool cancelUnstarted;
    errors::ErrorPtr thenErr;
    Step failed;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"user: files cannot be added", "P2", false, nullptr, Step::kAddFiles, false},
      {"automation: files cannot be added", "P2", true, nullptr, Step::kAddFiles, false},
      {"automation: its own step fails", "P1", true, saveFailed, Step::kThen, false},
      {"a caller that keeps what did not start", "P1", false, saveFailed, Step::kThen, true},
      {"user: every step passes", "P1", false, nullptr, Step::kNone, true},
  };
  for (const auto& c : cases) {
    // Stays empty unless the caller's step runs, which shows below that the step is left out when
    // adding the files fails.
    std::string thenSaw;
    NewDownload out = downloads_->StartNewDownload(
        Ctx(),
        {.packageID = c.packageID,
         .packageName = "Holiday",
         .packageToken = kToken,
         .linkID = "L1",
         .linkSecret = "s3cret",
         .dstFolder = dir_.Join("dst"),
         .chunkSize = 5 * 1024 * 1024},
        {.cancelUnstarted = c.cancelUnstarted, .then = [&](const std::string& id) {
           thenSaw = id;
           return c.thenErr;
         }});
    // The id is expected after a failure too, since the checks below use it to look up the store
    // and the registry.
    ASSERT_FALSE(out.downloadID.empty()) << c.name;
    EXPECT_EQ(out.failed, c.failed) << c.name;
    EXPECT_EQ(out.err != nullptr, c.failed != Step::kNone) << c.name;
    EXPECT_EQ(out.cancelErr, nullptr) << c.name;
    EXPECT_EQ(thenSaw, c.failed == Step::kAddFiles ? "" : out.downloadID) << c.name;
    EXPECT_EQ(StoredState(out.downloadID) != transfer::State::kSkip, c.stored) << c.name;
    // A started download is also held by its run, so its count may vanish only some time after the
    // call returns.
    EXPECT_TRUE(test::WaitFor([&] { return !Registry()->GetTransferRefcount(out.downloadID).second; }))
        << c.name << ": the creation's reference ends with the road";
  }
}

// A folder of a finished download swapped for a link to a user's folder: removing the
// download's files, all at once or one item, leaves the user's file of the same name alone.
TEST_F(DownloadsTest, RemovingFilesNeverFollowsAFolderSwappedForALink) {
  for (const bool wholeDownload : {true, false}) {
    SCOPED_TRACE(wholeDownload ? "cancel the download" : "cancel the item");
    // The previous pass leaves a link at dst/Holiday/sub. remove_all deletes a link and not its
    // target, so out and moved are cleared by themselves.
    fs::remove_all(dir_.Join("dst"));
    fs::remove_all(dir_.Join("out"));
    fs::remove_all(dir_.Join("moved"));
    fs::create_directories(dir_.Join("dst"));
    auto download = Create(true);
    ASSERT_NE(download, nullptr);
    const std::string id = download->ID();
    ASSERT_EQ(downloads_->AddFilesToDownload(Ctx(), download, {}).err, nullptr);
    EXPECT_EQ(download.Release(), nullptr);
    ASSERT_EQ(downloads_->StartDownload(id), nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return StoredState(id) == transfer::State::kComplete; }));
    // The swap below waits until the run has let go, so the removal is tested on a download that
    // is no longer in use.
    ASSERT_TRUE(test::WaitFor([&] { return !Registry()->GetTransferRefcount(id).second; }));

    // The downloaded ._b.txt moves away with its folder, and the user's file takes its place
    // behind the link. Deleting by the plain path dst/Holiday/sub/._b.txt would now reach
    // out/._b.txt.
    fs::rename(dir_.Join("dst/Holiday/sub"), dir_.Join("moved"));
    fs::create_directories(dir_.Join("out"));
    dir_.Write("out/._b.txt", "user");
    fs::create_directory_symlink(dir_.Join("out"), dir_.Join("dst/Holiday/sub"));
    if (wholeDownload) {
      ASSERT_EQ(downloads_->CancelDownload(id, true), nullptr);
      EXPECT_FALSE(fs::exists(dir_.Join("dst/Holiday/a.txt")));
    } else {
      // The handle can still be read after Release; only its reference was given back. The item
      // wanted is f2, the one file below the swapped folder.
      std::string itemID;
      for (const auto& item : download->Items()) {
        if (item->FileID() == "f2") itemID = item->ID();
      }
      ASSERT_EQ(downloads_->CancelDownloadItem(id, itemID, true), nullptr);
      // Clears the record without touching files, so the item's cancel alone answers for what the
      // checks below find.
      ASSERT_EQ(downloads_->CancelDownload(id, false), nullptr);
    }
    EXPECT_EQ(ReadFile(dir_.Join("out/._b.txt")), "user");
    EXPECT_TRUE(fs::is_symlink(dir_.Join("dst/Holiday/sub")));
  }
}

}  // namespace
}  // namespace vusk::service
