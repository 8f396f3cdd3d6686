#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/automations/contract/sources.h"
#include "engine/downloader/downloader.h"
#include "engine/downloader/errors.h"
#include "engine/transfer/state_change.h"
#include "net/multiconnect/manager.h"
#include "net/transport/transport.h"
#include "pkg/md5/md5.h"
#include "test/downloader/test_fakes.h"
#include "test/multiconnect/mpiface/fake_system.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::downloader {
namespace {

using testing::AddFile;
using testing::EngineParts;
using testing::MakeDownload;
using testing::Storage;
namespace fs = std::filesystem;

// Hands out the token "trigger-token" for every stored run asked for.
class FakePackageTokens final : public automations::PackageTokens {
 public:
  errors::Result<std::string> PackageToken(const std::string& source, const std::string& id,
                                           const std::string& packageID) override {
    asked.push_back(source + ":" + id + "/" + packageID);
    if (missing) return errors::ErrDatabaseNotFound;
    return std::string("trigger-token");
  }
  std::vector<std::string> asked;
  bool missing = false;
};

transfer::DownloadPtr SourcedDownload(const std::string& dst, const std::string& source) {
  transfer::DownloadParams p;
  p.id = "download-1";
  p.packageID = "pkg";
  p.linkID = "link";
  p.linkSecret = "secret";
  p.linkPassword = "pw";
  p.dstFolder = dst;
  p.chunkSize = 4;
  p.source = source;
  p.sourceID = "auto-1";
  return transfer::newDownload(std::move(p));
}

TEST(DownloadRun, CompletionNotifiesTheLinkAndDeletesAnAutomationsLink) {
  struct Case {
    std::string source;
    std::vector<std::string> asked;  // automation results loaded
    bool deleted;
  };
  for (const auto& c : std::vector<Case>{
           {"", {}, false},
           {automations::kSourcePortalDownload, {"portal_download_automation:auto-1/pkg"}, true},
           {automations::kSourceAllPortalsDownload, {"all_portals_download_automation:auto-1/pkg"}, true},
       }) {
    Storage storage;
    test::TempDir dir;
    storage.Put("f", {.data = "abcdef", .cs = 4});
    storage.server.Route("PUT", "/v1/links/link/complete", test::Response(204));
    storage.server.Route("DELETE", "/v1/packages/pkg/links/link", test::Response(204));
    auto download = SourcedDownload(dir.Join("dst"), c.source);
    AddFile(download, "f", "f.bin", 6);
    EngineParts parts(storage);
    auto automations = std::make_shared<FakePackageTokens>();
    DownloaderParams extra;
    extra.packageTokens = automations;
    ASSERT_EQ(parts.Engine(std::move(extra))->Download(download, {}), nullptr) << c.source;
    EXPECT_EQ(download->State(), transfer::State::kComplete);
    EXPECT_TRUE(download->GetEnd().has_value());

    int notices = 0, deletes = 0;
    for (const auto& r : storage.server.Requests()) {
      if (r.method == "PUT" && r.path == "/v1/links/link/complete") {
        ++notices;
        EXPECT_NE(r.body.find(R"("secret":"secret")"), std::string::npos) << r.body;
        EXPECT_EQ(r.Header("X-Link-Password"), "pw");
      }
      if (r.method == "DELETE" && r.path == "/v1/packages/pkg/links/link") {
        ++deletes;
        EXPECT_EQ(r.Header("X-Package-Token"), "trigger-token");
      }
    }
    EXPECT_EQ(notices, 1) << c.source;
    EXPECT_EQ(deletes, c.deleted ? 1 : 0) << c.source;
    EXPECT_EQ(automations->asked, c.asked);
  }
}

// Runs of one download may overlap, and each that ends may find every file done: the first to
// end completes the download and tells the backend, a later one leaves it as it found it.
TEST(DownloadRun, ARunThatFindsItsDownloadCompletedLeavesItSo) {
  Storage storage;
  test::TempDir dir;
  storage.Put("f", {.data = "abcd", .cs = 4});
  storage.server.Route("PUT", "/v1/links/link/complete", test::Response(204));
  auto download = SourcedDownload(dir.Join("dst"), "");
  AddFile(download, "f", "f.bin", 4);
  EngineParts parts(storage);
  const base::Time otherEnd = base::Time::Unix(1'800'000'000);
  parts.progress->beforeComplete = [&](const transfer::ItemPtr&) -> errors::ErrorPtr {
    // The other run ends here, as its end would: complete, with its end time.
    transfer::StateGuard lock = download->GuardState();
    download->SetState(transfer::State::kComplete);
    download->SetEnd(otherEnd);
    return nullptr;
  };
  ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
  EXPECT_EQ(download->State(), transfer::State::kComplete);
  EXPECT_EQ(download->GetEnd(), otherEnd);
  int notices = 0;
  for (const auto& r : storage.server.Requests())
    notices += r.method == "PUT" && r.path == "/v1/links/link/complete" ? 1 : 0;
  EXPECT_EQ(notices, 0) << "the run that completed it told the backend already";
}

TEST(DownloadRun, CompletionStepsThatFailAreOnlyLogged) {
  Storage storage;
  test::TempDir dir;
  storage.Put("f", {.data = "abcd", .cs = 4});
  storage.server.Route(
      "PUT", "/v1/links/link/complete",
      test::Response(400, R"({"message":"bad secret","errors":[{"code":"invalid","msg":"x"}]})"));
  auto download = SourcedDownload(dir.Join("dst"), automations::kSourcePortalDownload);
  AddFile(download, "f", "f.bin", 4);
  EngineParts parts(storage);
  auto automations = std::make_shared<FakePackageTokens>();
  automations->missing = true;
  DownloaderParams extra;
  extra.packageTokens = automations;
  ASSERT_EQ(parts.Engine(std::move(extra))->Download(download, {}), nullptr);
  EXPECT_EQ(download->State(), transfer::State::kComplete);
  EXPECT_TRUE(parts.logger->Contains(logging::Level::kWarning,
                                     "failed to notify link downloaded: notify link downloaded: bad secret"));
  EXPECT_TRUE(
      parts.logger->Contains(logging::Level::kWarning,
                             "failed to delete automated portal download package link: failed to load portal "
                             "download automation trigger result: no results in database"));
}

// One file's failure stops the others and fails the download: a chunk whose bytes are wrong,
// and a manifest with too few hashes (its code is the one of a name that cannot be made, yet
// it is the backend's fault, not the file's place).
TEST(DownloadRun, OneFailedFileStopsTheOthers) {
  const std::string h = "\"" + md5::MD5String("abcd") + "\"";
  struct Case {
    const char* name;
    Storage::File bad;
    int64_t code;
  };
  const Case cases[] = {
      {"corrupt chunk",
       {.data = "abcdefgh", .cs = 4, .tamper = [](int64_t, test::Response& r) { r.body[0] ^= 1; }},
       errors::kCodeMD5Mismatch},
      {"manifest short of hashes",
       {.data = "abcdefgh", .cs = 4, .manifestOverride = R"({"cs":4,"h":[)" + h + "]}"},
       errors::kCodeCreateTmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Storage storage;
    test::TempDir dir;
    storage.Put("bad", c.bad);
    auto held = std::make_shared<std::atomic<bool>>(false);
    storage.Put("slow", {.data = "0123456789", .cs = 5, .tamper = [held](int64_t, test::Response& r) {
                           // The first answer only, cut short when the download stops.
                           if (!held->exchange(true)) r.Delay(std::chrono::seconds(120));
                         }});
    auto download = MakeDownload(dir.Join("dst"));
    auto bad = AddFile(download, "bad", "bad.bin", 8);
    auto slow = AddFile(download, "slow", "slow.bin", 10);
    EngineParts parts(storage);
    auto err = parts.Engine()->Download(download, {});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.code);
    EXPECT_EQ(bad->State(), transfer::State::kError);
    EXPECT_EQ(bad->Error(), err);
    EXPECT_EQ(slow->State(), transfer::State::kPaused);
    EXPECT_EQ(download->State(), transfer::State::kError);
    EXPECT_EQ(download->Error(), err);
    EXPECT_EQ(download->FIFORank(), -1);
    EXPECT_FALSE(fs::exists(dir.Join("dst/slow.bin")));

    // The next run clears the error at once (no resume throttle after an error). Its answers are
    // never held: on a loaded machine the first run can stop before slow's request is sent.
    held->store(true);
    EXPECT_EQ(parts.Engine()->Download(download, {"slow"}), nullptr);
    EXPECT_TRUE(
        parts.logger->Contains(logging::Level::kInfo, "Clearing error state from download download-1"));
    EXPECT_EQ(slow->State(), transfer::State::kComplete);
    EXPECT_EQ(bad->State(), transfer::State::kError) << "not listed: left as it was";
  }
}

// A file whose own name cannot be made fails alone: the others finish under their final names
// rather than being left as temporary files, and the download then ends in that file's error.
TEST(DownloadRun, AFileWhoseNameCannotBeMadeFailsAlone) {
  Storage storage;
  test::TempDir dir;
  storage.Put("a", {.data = "abcdefgh", .cs = 4});
  storage.Put("b", {.data = "0123456789", .cs = 5});
  storage.Put("bad", {.data = "xyz", .cs = 4});
  auto download = MakeDownload(dir.Join("dst"));
  auto a = AddFile(download, "a", "a.bin", 8);
  auto bad = AddFile(download, "bad", "..", 3);
  auto b = AddFile(download, "b", "sub/b.bin", 10);
  EngineParts parts(storage);
  auto err = parts.Engine()->Download(download, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeCreateTmp);
  EXPECT_EQ(bad->State(), transfer::State::kError);
  EXPECT_EQ(bad->Error(), err);
  EXPECT_EQ(a->State(), transfer::State::kComplete);
  EXPECT_EQ(b->State(), transfer::State::kComplete);
  EXPECT_EQ(download->State(), transfer::State::kError);
  EXPECT_EQ(download->Error(), err);
  EXPECT_EQ(download->FIFORank(), -1);
  std::vector<std::string> tree;
  for (auto& e : fs::recursive_directory_iterator(dir.Join("dst")))
    tree.push_back(fs::relative(e.path(), dir.Join("dst")));
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(tree, (std::vector<std::string>{"a.bin", "sub", "sub/b.bin"})) << "no temporary file left";
}

// A failed file queued again loses its error in the store as well as in memory: a restart would
// otherwise bring the old text back.
TEST(DownloadRun, AFailedFileQueuedAgainLosesItsStoredError) {
  Storage storage;
  test::TempDir dir;
  storage.Put("f", {.data = "abcdef", .cs = 4});
  auto download = MakeDownload(dir.Join("dst"));
  auto item = AddFile(download, "f", "f.bin", 6);
  {
    transfer::StateGuard g = item->GuardState();
    item->SetState(transfer::State::kError);
    item->SetError(errors::New("no space left on device", errors::kCodeCreateTmp));
  }
  EngineParts parts(storage);
  std::mutex mu;
  std::vector<errors::ErrorPtr> stored;  // the item's error as each change writes it
  parts.progress->onStateChange = [&](const transfer::StateChange& c) {
    std::lock_guard lk(mu);
    for (const auto& i : c.items) {
      if (i.itemID == "f" && i.error) stored.push_back(*i.error);
    }
  };
  ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
  EXPECT_EQ(item->State(), transfer::State::kComplete);
  EXPECT_EQ(item->Error(), nullptr);
  std::lock_guard lk(mu);
  EXPECT_EQ(stored, std::vector<errors::ErrorPtr>{nullptr});
}

size_t Asked(const Storage& storage, const std::string& path) {
  size_t n = 0;
  for (const auto& r : storage.server.Requests()) n += r.path == path;
  return n;
}

// A backend that keeps answering 503 to the calls made once the files are done: the download's
// state lock stays free meanwhile, and a pause ends the calls.
TEST(DownloadRun, BackendCallsAfterTheFilesHoldNoLock) {
  struct Case {
    const char* name;
    std::string method, path;  // answered 503
    bool refused;              // the storage refuses the reads, so the malware check follows
    transfer::State want;
  };
  for (const auto& c : std::vector<Case>{
           {"share-link notice", "PUT", "/v1/links/link/complete", false, transfer::State::kComplete},
           {"malware check", "GET", "/v1/packages/pkg/files/f", true, transfer::State::kPaused},
       }) {
    testing::OneFileDownload f;
    f.storage.server.Route("GET", "/files/expired", test::Response(403, "Request has expired"));
    f.storage.server.Route(c.method, c.path, test::Response(503));
    EngineParts parts(f.storage);
    if (c.refused) parts.blueprints->storageIDs["f"] = "expired";
    DownloaderParams extra;
    extra.fileInfected = [](auto&&...) { return false; };
    auto engine = parts.Engine(std::move(extra));
    errors::ErrorPtr err;
    std::thread run([&] { err = engine->Download(f.download, {}); });
    EXPECT_TRUE(test::WaitFor([&] { return Asked(f.storage, c.path) > 0; })) << c.name;
    {
      testing::LockProbe probe(*f.download);
      EXPECT_TRUE(probe.Got()) << c.name;
      engine->CancelDownload(f.download->ID());
    }
    run.join();
    EXPECT_EQ(err, nullptr) << c.name;
    EXPECT_EQ(f.download->State(), c.want) << c.name;
  }
}

TEST(DownloadRun, TheRenameBacksOffWithNoLockHeldAndGivesUpAfterFiveTries) {
  testing::OneFileDownload f;
  auto& download = f.download;
  auto& item = f.item;
  EngineParts parts(f.storage);
  std::atomic<int> tries = 0;
  parts.progress->beforeComplete = [&](const transfer::ItemPtr&) {
    ++tries;
    return errors::New("disk says no", errors::kCodeRename);
  };
  auto clock = std::make_shared<base::FakeTimeSource>();
  DownloaderParams extra;
  extra.clock = clock;
  auto engine = parts.Engine(std::move(extra));
  errors::ErrorPtr err;
  std::thread run([&] { err = engine->Download(download, {}); });
  for (int wait = 1; wait <= 4; ++wait) {
    EXPECT_TRUE(test::WaitFor([&] { return tries == wait; })) << wait;
    EXPECT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(10))) << wait;
    {
      testing::LockProbe probe(*download);
      EXPECT_TRUE(probe.Got()) << wait;
    }
    clock->Advance(std::chrono::seconds(wait));
  }
  run.join();
  EXPECT_EQ(tries, 5);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeCompleteFileNotSaved);
  EXPECT_EQ(err->Message(), "failed to update db download item completion: disk says no");
  EXPECT_EQ(item->State(), transfer::State::kError);
  EXPECT_EQ(download->State(), transfer::State::kError);
  // Its checked pieces, left to the completion, are stored all the same: a resume reads nothing
  // again.
  EXPECT_EQ(item->TotalSavedProgress(), item->Size());
  std::lock_guard lk(parts.progress->mu);
  EXPECT_EQ(chunks::NewChunkSet(parts.progress->verified[item->ID()])->GetChunks(),
            (std::vector<chunks::Chunk>{{0, item->Size() - 1}}));
}

// A rename refused for a while is tried again until it goes through; the file then completes.
TEST(DownloadRun, ARenameThatGoesThroughOnARetryCompletesTheFile) {
  testing::OneFileDownload f;
  EngineParts parts(f.storage);
  std::atomic<int> tries = 0;
  parts.progress->beforeComplete = [&](const transfer::ItemPtr&) -> errors::ErrorPtr {
    return ++tries < 3 ? errors::New("disk says no", errors::kCodeRename) : nullptr;
  };
  auto clock = std::make_shared<base::FakeTimeSource>();
  DownloaderParams extra;
  extra.clock = clock;
  auto engine = parts.Engine(std::move(extra));
  errors::ErrorPtr err;
  std::thread run([&] { err = engine->Download(f.download, {}); });
  for (int wait = 1; wait <= 2; ++wait) {
    EXPECT_TRUE(test::WaitFor([&] { return tries == wait; })) << wait;
    EXPECT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(10))) << wait;
    clock->Advance(std::chrono::seconds(wait));
  }
  run.join();
  EXPECT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(f.item->State(), transfer::State::kComplete);
  EXPECT_EQ(f.download->State(), transfer::State::kComplete);
  EXPECT_TRUE(std::filesystem::exists(f.dir.Join("dst/f.bin")));
}

TEST(DownloadRun, AnItemCancelledAsItCompletesIsLeftAlone) {
  testing::TwoFileDownload f;
  auto& [storage, dir, download, a, b] = f;
  EngineParts parts(storage);
  parts.progress->inMemory = {download};
  auto clock = std::make_shared<base::FakeTimeSource>();
  DownloaderParams extra;
  extra.clock = clock;
  auto engine = parts.Engine(std::move(extra));
  // What cancelling b does while its completion is being recorded: its context ends, it leaves
  // the download and its temporary file goes, so the rename fails.
  std::atomic<int> tries = 0;  // of b's rename
  parts.progress->beforeComplete = [&](const transfer::ItemPtr& item) -> errors::ErrorPtr {
    if (item->ID() != "b") return nullptr;
    if (tries++ == 0) {
      engine->CancelDownloadItem(download->ID(), "b");
      EXPECT_EQ(parts.progress->DeleteTransferItem(download->ID(), "b"), nullptr);
      ::unlink(item->Path().c_str());
    }
    return errors::New("failed to rename tmp file", errors::kCodeRename);
  };
  errors::ErrorPtr err;
  std::atomic<bool> ended = false;
  std::thread run([&] {
    err = engine->Download(download, {});
    ended = true;
  });
  for (int wait = 1; wait <= 4; ++wait) {
    EXPECT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(10))) << wait;
    clock->Advance(std::chrono::seconds(wait));
    EXPECT_TRUE(test::WaitFor([&] { return ended || tries > wait; })) << wait;
    if (ended) break;
  }
  run.join();
  EXPECT_EQ(tries, 1) << "tried again for an item that left the download";
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(download->State(), transfer::State::kComplete);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Join("dst")), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(dir.Join("dst/a.bin")));
}

// Files of one download finish side by side, so their completions can share a store commit: one
// whose record is still under way does not hold the next one back.
TEST(DownloadRun, FilesOfOneDownloadFinishSideBySide) {
  testing::TwoFileDownload f;
  auto& [storage, dir, download, a, b] = f;
  EngineParts parts(storage);
  parts.progress->inMemory = {download};
  auto engine = parts.Engine();
  std::atomic<int> entered = 0;
  std::atomic<bool> together = false;
  parts.progress->beforeComplete = [&](const transfer::ItemPtr&) -> errors::ErrorPtr {
    // The first to arrive waits for the other one.
    if (++entered == 1) together = test::WaitFor([&] { return entered == 2; }, std::chrono::seconds(30));
    return nullptr;
  };
  EXPECT_EQ(engine->Download(download, {}), nullptr);
  EXPECT_TRUE(together) << "the second completion waited for the first";
  EXPECT_EQ(download->State(), transfer::State::kComplete);
  EXPECT_TRUE(fs::exists(dir.Join("dst/a.bin")));
  EXPECT_TRUE(fs::exists(dir.Join("dst/b.bin")));
}

// A file whose bytes are written and checked hands its flush, move and record to the flush
// stage and gives its slot to the next file: more files than a run has slots complete side by
// side. The stage takes at most its cap; the files behind it wait with their bytes read.
TEST(DownloadRun, CompletionsRunInTheFlushStageUpToItsCap) {
  struct Case {
    const char* name;
    size_t cap;
    int files;
  };
  for (const auto& c : {Case{"more files than a run's slots", 101, 101}, Case{"a full stage", 2, 6}}) {
    SCOPED_TRACE(c.name);
    Storage storage;
    test::TempDir dir;
    auto download = MakeDownload(dir.Join("dst"));
    for (int i = 0; i < c.files; ++i) {
      const std::string id = "f" + std::to_string(i);
      storage.Put(id, {.data = "abcd", .cs = 4});
      AddFile(download, id, id + ".bin", 4);
    }
    EngineParts parts(storage);
    DownloaderParams extra;
    extra.flushStageCap = c.cap;
    auto engine = parts.Engine(std::move(extra));
    const int want = std::min(c.files, static_cast<int>(c.cap));
    std::atomic<int> inside = 0, most = 0;
    std::atomic<bool> release = false;
    parts.progress->beforeComplete = [&](const transfer::ItemPtr&) -> errors::ErrorPtr {
      const int now = ++inside;
      for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
      }
      EXPECT_TRUE(test::WaitFor([&] { return release.load(); }, std::chrono::seconds(60)));
      --inside;
      return nullptr;
    };
    errors::ErrorPtr err;
    std::thread run([&] { err = engine->Download(download, {}); });
    EXPECT_TRUE(test::WaitFor([&] { return inside == want; }, std::chrono::seconds(60))) << inside;
    // Every file's bytes are read while the stage holds its first files.
    EXPECT_TRUE(test::WaitFor(
        [&] {
          for (int i = 0; i < c.files; ++i) {
            if (storage.Ranges("f" + std::to_string(i)).empty()) return false;
          }
          return true;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(inside, want);
    release = true;
    run.join();
    EXPECT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(most, want);
    EXPECT_EQ(download->State(), transfer::State::kComplete);
    for (int i = 0; i < c.files; ++i)
      EXPECT_TRUE(fs::exists(dir.Join("dst/f" + std::to_string(i) + ".bin"))) << i;
  }
}

// The manifest's back-off on the engine's clock: 1, 2, 4, ... 60 s between attempts; 404s give
// up once ten minutes have passed, 5xx answers are tried until the item's context ends.
TEST(ManifestFetch, BacksOffToAMinuteAndGivesUpOn404AfterTenMinutes) {
  for (const int status : {404, 503}) {
    Storage storage;
    storage.server.Route("GET", "/manifests/f", test::Response(status, "not yet"));
    EngineParts parts(storage);
    auto clock = std::make_shared<base::FakeTimeSource>();
    DownloaderParams extra;
    extra.clock = clock;
    auto engine = parts.Engine(std::move(extra));
    auto download = MakeDownload("/nonexistent");
    auto [ctx, cancel] = base::WithCancel(base::Background());
    errors::Result<MD5Manifest> got;
    std::thread fetch([&, ctx = ctx] { got = engine->fetchFileManifest(ctx, download, "f"); });
    size_t asked = 1;
    EXPECT_TRUE(test::WaitFor([&] { return Asked(storage, "/manifests/f") == asked; }));
    // Attempts at 0, 1, 3, 7, 15, 31, 63, 123, ... 603 s: the last one is past ten minutes.
    for (const int wait : {1, 2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60, 60, 60, 60}) {
      ASSERT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(10))) << status << " " << asked;
      clock->Advance(std::chrono::seconds(wait) - std::chrono::milliseconds(1));
      EXPECT_EQ(Asked(storage, "/manifests/f"), asked) << "asked again before " << wait << " s";
      clock->Advance(std::chrono::milliseconds(1));
      ++asked;
      EXPECT_TRUE(test::WaitFor([&] { return Asked(storage, "/manifests/f") == asked; })) << asked;
    }
    if (status == 503) {
      EXPECT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(10)));
      cancel();
    }
    fetch.join();
    ASSERT_NE(got.err, nullptr);
    if (status == 503) {
      EXPECT_EQ(got.err, errors::ErrContextCancelled);
      continue;
    }
    EXPECT_EQ(got.err->Code(), errors::kCodeBackendCallFailed);
    EXPECT_EQ(got.err->Message(), "failed to GET manifest (f): 404 responses exceeded 10m0s deadline");
  }
}

TEST(ManifestFetch, AnswersAreReadWithinBounds) {
  struct Case {
    int status;
    std::string body;
    int64_t code;
    std::string want;  // the whole message
  };
  const std::string huge(65 << 20, 'x');
  for (const auto& c : std::vector<Case>{
           {200, huge, errors::kCodeBadManifest, "failed to unmarshal manifest: larger than 67108864 bytes"},
           {403, std::string(600, 'e'), errors::kCodeBackendCallFailed,
            "failed to GET manifest (f): invalid status (403): " + std::string(512, 'e')},
       }) {
    Storage storage;
    storage.server.Route("GET", "/manifests/f", test::Response(c.status, c.body));
    EngineParts parts(storage);
    // No wait for the head: a loaded machine can take the test server past the agent's 5 s to
    // start a 65 MiB answer, and each retry would then wait longer.
    DownloaderParams extra;
    extra.manifestHTTPClient =
        std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), true);
    auto got = parts.Engine(std::move(extra))
                   ->fetchFileManifest(base::Background(), MakeDownload("/nonexistent"), "f");
    ASSERT_NE(got.err, nullptr) << c.status;
    EXPECT_EQ(got.err->Code(), c.code) << c.status;
    EXPECT_EQ(got.err->Message(), c.want) << c.status;
  }
}

TEST(DownloadRun, FilesAreQueuedInBatchesOfAHundred) {
  for (const auto& [files, fetches] : std::vector<std::pair<int, int>>{{250, 3}, {100, 2}, {3, 1}}) {
    Storage storage;
    test::TempDir dir;
    auto download = MakeDownload(dir.Join("dst"));
    for (int i = 0; i < files; ++i) AddFile(download, "f" + std::to_string(i), "f" + std::to_string(i), 0);
    EngineParts parts(storage);
    ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
    EXPECT_EQ(parts.blueprints->fetches, fetches) << files;
    EXPECT_EQ(download->State(), transfer::State::kComplete);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Join("dst")), fs::directory_iterator()), files);
  }
}

// The files that find free slots together are started with one write, before any of them runs.
TEST(DownloadRun, FilesStartingTogetherAreStoredInOneWrite) {
  Storage storage;
  test::TempDir dir;
  auto download = MakeDownload(dir.Join("dst"));
  for (int i = 0; i < 3; ++i) AddFile(download, "f" + std::to_string(i), "f" + std::to_string(i), 0);
  EngineParts parts(storage);
  ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
  std::lock_guard lk(parts.progress->mu);
  EXPECT_EQ(parts.progress->startWrites, std::vector<size_t>{3});
}

// A small file's checked pieces and its flag go with its completion; a larger file's last
// pieces and its flag in one write before it.
TEST(DownloadRun, AWholeFilesLastPiecesAndItsFlagAreStoredInOneWrite) {
  Storage storage;
  test::TempDir dir;
  const std::string big(static_cast<size_t>(transfer::kSavedWithCompletionMaxBytes) + 1, 'c');
  storage.Put("a", {.data = "aaaa", .cs = 4});
  storage.Put("b", {.data = "bbbbbb", .cs = 4});
  storage.Put("c", {.data = big, .cs = 1 << 19});
  auto download = MakeDownload(dir.Join("dst"));
  AddFile(download, "a", "a.bin", 4);
  AddFile(download, "b", "b.bin", 6);
  AddFile(download, "c", "c.bin", static_cast<int64_t>(big.size()));
  EngineParts parts(storage);
  ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
  EXPECT_EQ(download->State(), transfer::State::kComplete);
  for (const auto& item : download->Items()) EXPECT_TRUE(item->Verified()) << item->ID();
  EXPECT_EQ(ReadFile(dir.Join("dst/c.bin")), big);
  std::lock_guard lk(parts.progress->mu);
  EXPECT_EQ(parts.progress->verifiedWithCompletion, 2);
  EXPECT_EQ(parts.progress->verifiedWithSave, 1);
  EXPECT_EQ(parts.progress->verifiedAlone, 0);
  EXPECT_EQ(parts.progress->verified["b"], (std::vector<chunks::Chunk>{{0, 3}, {4, 5}}));
  // Pieces read in this run are checked without asking the store whether they were before, and
  // what a file's start recorded is not read back at its end.
  EXPECT_EQ(parts.progress->verifiedQueries, 0);
  EXPECT_EQ(parts.progress->metadataReads[kFileIdentityEntry], 0);
  EXPECT_EQ(parts.progress->metadataReads[kFinalNameEntry], 0);
}

TEST(DownloadRun, ListedItemsAreNeverThrottledAndOthersAreLeftAlone) {
  testing::TwoFileDownload f;
  auto& [storage, dir, download, a, b] = f;
  EngineParts parts(storage);
  auto engine = parts.Engine();
  ASSERT_EQ(engine->Download(download, {"a"}), nullptr);
  ASSERT_EQ(engine->Download(download, {"a"}), nullptr);
  EXPECT_EQ(a->State(), transfer::State::kComplete);
  EXPECT_EQ(b->State(), transfer::State::kPaused);
  EXPECT_EQ(download->State(), transfer::State::kPaused);
  EXPECT_TRUE(storage.Ranges("b").empty());
  ASSERT_EQ(engine->Download(download, {}), nullptr);
  EXPECT_EQ(download->State(), transfer::State::kComplete);
  EXPECT_EQ(engine->Download(download, {"b"}), ErrDownloadComplete);
}

// A pause that comes between a start's request and its task: the start ends paused and reads
// nothing; the next start runs.
TEST(DownloadRun, APauseThatOvertakesItsStartHolds) {
  testing::TwoFileDownload f;
  auto& [storage, dir, download, a, b] = f;
  EngineParts parts(storage);
  auto engine = parts.Engine();
  const uint64_t ticket = engine->StartTicket(download->ID());
  engine->CancelDownload(download->ID());
  ASSERT_EQ(engine->Download(download, {}, ticket), nullptr);
  EXPECT_EQ(a->State(), transfer::State::kPaused);
  EXPECT_EQ(b->State(), transfer::State::kPaused);
  EXPECT_TRUE(storage.Ranges("a").empty() && storage.Ranges("b").empty()) << "the paused start read";

  ASSERT_EQ(engine->Download(download, {"a", "b"}, engine->StartTicket(download->ID())), nullptr);
  EXPECT_EQ(download->State(), transfer::State::kComplete);
}

TEST(DownloadRun, GetDownloadFiles) {
  struct Case {
    int status;
    std::string body;
    int wantStatus;
    int64_t wantCode;  // 0: success
    std::string wantText;
    size_t wantFiles;
  };
  for (const auto& c : std::vector<Case>{
           {200,
            R"([{"id":"1","kind":"file"},{"id":"z1","kind":"zip_mac"},null,{"id":"2","kind":"directory"},)"
            R"({"id":"z2","kind":"zip_windows"},{"id":"3","kind":"file","virus_detected":true}])",
            200, 0, "", 3},
           {200, "{not json", 200, 0x4001e, "unmarshal json resp: ", 0},
           {401, "{}", 401, 0x40032, "invalid auth for download", 0},
           {404, "no such package", 404, 0x50404, "invalid backend response: no such package", 0},
       }) {
    Storage storage;
    storage.server.Route("GET", "/v1/packages/pkg/files", [&c](const test::Request& r) {
      EXPECT_EQ(r.Header("X-Package-Token"), "tok");
      EXPECT_EQ(r.Header("User-Agent"), "vusk-agent-downloader/1.0");
      return test::Response(c.status, c.body);
    });
    EngineParts parts(storage);
    auto got = parts.Engine()->GetDownloadFiles(base::Background(), "pkg", "tok");
    EXPECT_EQ(got.status, c.wantStatus) << c.body;
    EXPECT_EQ(got.files.size(), c.wantFiles) << c.body;
    if (c.wantCode == 0) {
      EXPECT_EQ(got.err, nullptr) << got.err;
      ASSERT_EQ(got.files.size(), 3u);
      EXPECT_EQ(got.files[0].ID, "1");
      EXPECT_EQ(got.files[1].ID, "2");
      EXPECT_TRUE(got.files[2].VirusDetected.value_or(false));
      continue;
    }
    ASSERT_NE(got.err, nullptr) << c.body;
    EXPECT_EQ(got.err->Code(), c.wantCode) << c.body;
    EXPECT_TRUE(got.err->Message().starts_with(c.wantText)) << got.err->Message();
  }
  // A package id is one segment of the address, whatever it holds.
  Storage odd;
  std::string target;
  odd.server.Fallback([&](const test::Request& r) {
    target = r.target;
    return test::Response(200, "[]");
  });
  EXPECT_EQ(EngineParts(odd).Engine()->GetDownloadFiles(base::Background(), "a/../b?c d", "tok").err,
            nullptr);
  EXPECT_EQ(target, "/v1/packages/a%2F..%2Fb%3Fc%20d/files");
  // No answer at all (the caller gave up): status 500 and a network code.
  Storage gone;
  EngineParts parts(gone);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto got = parts.Engine()->GetDownloadFiles(ctx, "pkg", "tok");
  EXPECT_EQ(got.status, 500);
  ASSERT_NE(got.err, nullptr);
  EXPECT_EQ(got.err->Code() & 0xff000, 0x20000) << got.err;
}

TEST(DownloadRun, NotifyLinkDownloadedCodes) {
  struct Case {
    int status;
    std::string firstCode, secondCode;
    int64_t want;
  };
  for (const auto& c : std::vector<Case>{
           {400, "invalid", "", 0x50400},
           {400, "auth_locked_attempts", "", 0x50400},  // a code of the link read only
           {403, "link_disabled", "", 0x5006},
           {403, "", "link_disabled", 0x50403},  // only the first entry counts
           {401, "auth_invalid_token", "", 0x50401},
           {429, "link_access_limit_exceeded", "", 0x5004},
           {409, "package_not_finalized", "", 0x5007},
       }) {
    Storage storage;
    std::string errs =
        c.firstCode.empty() ? R"({"msg":"x"})" : R"({"code":")" + c.firstCode + R"(","msg":"x"})";
    if (!c.secondCode.empty()) errs += R"(,{"code":")" + c.secondCode + R"(","msg":"y"})";
    storage.server.Route("PUT", "/v1/links/l/complete",
                         test::Response(c.status, R"({"message":"refused","errors":[)" + errs + "]}"));
    EngineParts parts(storage);
    auto err = parts.Engine()->NotifyLinkDownloaded(base::Background(), "l", "s", std::nullopt);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.want) << c.firstCode << "/" << c.secondCode;
    EXPECT_EQ(err->Message(), "notify link downloaded: refused");
  }
}

// A multi-interface manager over one fake interface on 127.0.0.10, scanned once, probing the
// storage fixture. Both directions start out needing a calibration.
struct Interfaces {
  explicit Interfaces(Storage& storage) {
    std::tie(ctx, cancel) = base::WithCancel(base::Background());
    sys->Add("fake10", {0x02, 0, 0, 0, 0, 0x0a}, {multiconnect::mpiface::V4(127, 0, 0, 10)});
    sys->DefaultRoute("fake10");
    multiconnect::Options opts;
    opts.iface = {sys, {"127.0.0.1:" + std::to_string(storage.server.Port())}, std::chrono::seconds(2)};
    opts.clock = clock;
    opts.calibration_window = std::chrono::seconds(3);
    opts.calibration_flows = 2;
    opts.calibration_bytes = 1024;
    manager = multiconnect::NewManager(true, {{"02:00:00:00:00:0a", true}}, logger, opts);
    loop = std::jthread([this] { manager->Start(ctx, std::chrono::hours(1000), std::chrono::hours(1000)); });
    EXPECT_TRUE(manager->WaitForInitialScan(base::Background()));
  }
  ~Interfaces() {
    cancel();
    loop.join();
  }
  std::shared_ptr<multiconnect::mpiface::FakeSystem> sys =
      std::make_shared<multiconnect::mpiface::FakeSystem>();
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<multiconnect::Manager> manager;
  base::Context ctx;
  base::CancelFunc cancel;
  std::jthread loop;
};

TEST(ChunkJobs, CalibrateIncomingInterfacesBeforeReading) {
  Storage storage;
  test::TempDir dir;
  const std::string data(40, 'x');
  storage.Put("f", {.data = data, .cs = 10});
  Interfaces ifaces(storage);
  auto download = MakeDownload(dir.Join("dst"));
  AddFile(download, "f", "f.bin", 40);
  EngineParts parts(storage);
  DownloaderParams extra;
  extra.multiconnectManager = ifaces.manager;
  ASSERT_TRUE(ifaces.manager->RequiresIncomingCalibration());
  ASSERT_EQ(parts.Engine(std::move(extra))->Download(download, {}), nullptr);
  EXPECT_FALSE(ifaces.manager->RequiresIncomingCalibration());
  EXPECT_TRUE(
      parts.logger->Contains(logging::Level::kDebug, "Calibrated incoming ratios: map[string]int64{"));
  // The whole-file reads of the calibration came before the chunk reads.
  auto ranges = storage.Ranges("f");
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.front(), "");
}

TEST(ChunkJobs, ACalibrationWithoutStorageAddressFailsTheChunk) {
  Storage storage;
  test::TempDir dir;
  storage.Put("f", {.data = "abcd", .cs = 4});
  Interfaces ifaces(storage);
  auto download = MakeDownload(dir.Join("dst"));
  AddFile(download, "f", "f.bin", 4);
  EngineParts parts(storage);
  parts.blueprints->storageFailure = errors::New("no address", 0x40022);
  DownloaderParams extra;
  extra.multiconnectManager = ifaces.manager;
  auto err = parts.Engine(std::move(extra))->Download(download, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeCalibrationURL);
  EXPECT_EQ(err->Message(), "fetch blueprint url for incoming interface calibration: no address");
}

// Records the chunk values of every storage request it passes on.
class chunkValuesRecorder final : public transport::RoundTripper {
 public:
  explicit chunkValuesRecorder(transport::RoundTripperPtr next) : next_(std::move(next)) {}
  transport::RoundTripResult RoundTrip(transport::Request& req) override {
    {
      std::lock_guard lk(mu);
      if (req.chunk) seen.push_back({req.chunk->chunk_index, req.chunk->queued_chunks});
    }
    return next_->RoundTrip(req);
  }
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> seen;  // (index, queued chunks)

 private:
  transport::RoundTripperPtr next_;
};

TEST(ChunkJobs, StorageReadsCarryTheRunsChunkIndexes) {
  Storage storage;
  test::TempDir dir;
  storage.Put("a", {.data = std::string(12, 'a'), .cs = 4});
  storage.Put("b", {.data = std::string(8, 'b'), .cs = 4});
  auto download = MakeDownload(dir.Join("dst"));
  AddFile(download, "a", "a.bin", 12);
  AddFile(download, "b", "b.bin", 8);
  EngineParts parts(storage);
  auto recorder = std::make_shared<chunkValuesRecorder>(transport::NewHTTPTransport({}));
  DownloaderParams extra;
  extra.downloadHTTPClient = std::make_shared<const transport::Client>(recorder, false);
  ASSERT_EQ(parts.Engine(std::move(extra))->Download(download, {}), nullptr);
  // Five chunk jobs over both files of the run, numbered from 0 in the order they started.
  std::vector<int64_t> indexes;
  for (const auto& [index, queued] : recorder->seen) {
    indexes.push_back(index);
    EXPECT_GT(queued, index);
    EXPECT_LE(queued, 5);
  }
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace vusk::downloader

namespace vusk::downloader {
namespace {

// A run stopped (killed) between making an item's temporary file and recording it leaves that
// file behind unrecorded. The next run knows it by the entry written before it was made: the
// item's own empty file goes and the file takes its own name again; a file that holds bytes, or
// was there before the entry, is somebody else's and is left alone.
TEST(DownloadRun, ATemporaryFileMadeButNotRecordedIsTakenBack) {
  struct Case {
    const char* name;
    std::string bytes;        // of the file found at the temporary name
    int64_t entryAfterBirth;  // seconds from its birth to the entry's time
    bool takenBack;
  };
  for (const Case& c : std::vector<Case>{{"the run's own empty file", "", -1, true},
                                         {"a file that holds bytes", "user", -1, false},
                                         {"an empty file made before the entry", "", 60, false}}) {
    testing::OneFileDownload f;
    const std::string dst = f.dir.Join("dst");
    fs::create_directories(dst);
    const std::string tmp = dst + "/f.bin.tmp";
    { std::ofstream(tmp, std::ios::binary) << c.bytes; }
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, tmp.c_str(), 0, STATX_BTIME, &st), 0);
    if (!(st.stx_mask & STATX_BTIME)) GTEST_SKIP() << "no birth times on this file system";
    EngineParts parts(f.storage);
    const std::string entry = std::to_string(st.stx_btime.tv_sec + c.entryAfterBirth) + ".000000000 " + tmp;
    ASSERT_EQ(parts.progress->SaveTransferItemMetadata(f.download->ID(), "f", kReservingEntry,
                                                       std::vector<uint8_t>(entry.begin(), entry.end())),
              nullptr);
    ASSERT_EQ(parts.Engine()->Download(f.download, {}), nullptr) << c.name;
    EXPECT_EQ(f.download->State(), transfer::State::kComplete) << c.name;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dst)) names.insert(e.path().filename().string());
    const std::set<std::string> want =
        c.takenBack ? std::set<std::string>{"f.bin"} : std::set<std::string>{"f (1).bin", "f.bin.tmp"};
    EXPECT_EQ(names, want) << c.name;
    std::ifstream in(c.takenBack ? dst + "/f.bin" : dst + "/f (1).bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcd") << c.name;
  }
}

// A new file's name is reserved in the write that starts it, before its file is made, and its
// file task makes the file without a write of its own. A name taken before the start, or taken
// between the start and the file's making, falls back to reserving the next free one; every
// reservation is stored before its file exists, and never names a file that is there.
TEST(DownloadRun, ANewFilesReservationIsStoredWithItsStart) {
  struct Case {
    const char* name;
    std::string there;    // in the destination before the run
    std::string appears;  // made there as the start's write stores b's reservation
    std::set<std::string> want;
    int reservedAlone;  // reservations stored in a write of their own
  };
  for (const Case& c : std::vector<Case>{
           {"free names", "", "", {"a.bin", "b.bin", "empty"}, 0},
           {"a name taken", "b.bin", "", {"a.bin", "b.bin", "b (1).bin", "empty"}, 1},
           {"a temporary name taken", "b.bin.tmp", "", {"a.bin", "b.bin.tmp", "b (1).bin", "empty"}, 1},
           {"a name taken after the start", "", "b.bin.tmp", {"a.bin", "b.bin.tmp", "b (1).bin", "empty"}, 1},
       }) {
    SCOPED_TRACE(c.name);
    testing::TwoFileDownload f;
    AddFile(f.download, "e", "empty", 0);
    const std::string dst = f.dir.Join("dst");
    fs::create_directories(dst);
    if (!c.there.empty()) std::ofstream(dst + "/" + c.there) << "user";
    EngineParts parts(f.storage);
    std::mutex mu;
    std::map<std::string, std::string> reserved;  // by item, the path of its latest entry
    std::vector<std::string> entriesOverFiles;
    parts.progress->onMetadata = [&](const std::string& itemID, const std::string& name,
                                     const std::vector<uint8_t>& data) {
      if (name != kReservingEntry) return;
      const std::string entry(data.begin(), data.end());
      // The record of a made file writes its entry again with the file's identity after a NUL.
      if (entry.find('\0') != std::string::npos) return;
      const std::string path = entry.substr(entry.find(' ') + 1);
      std::lock_guard lk(mu);
      if (fs::exists(fs::symlink_status(path))) entriesOverFiles.push_back(path);
      if (itemID == "b" && reserved.count(itemID) == 0 && !c.appears.empty())
        std::ofstream(dst + "/" + c.appears) << "user";
      reserved[itemID] = path;
    };
    std::vector<std::string> unreserved;  // temporary files recorded under another path than their entry's
    parts.progress->onItemPath = [&](const std::string& itemID, const std::string& path) {
      std::lock_guard lk(mu);
      if (path.ends_with(".tmp") && (reserved[itemID] != path || !fs::exists(path)))
        unreserved.push_back(path);
    };
    ASSERT_EQ(parts.Engine()->Download(f.download, {}), nullptr);
    EXPECT_EQ(f.download->State(), transfer::State::kComplete);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dst)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, c.want);
    std::lock_guard lk(parts.progress->mu);
    EXPECT_EQ(parts.progress->startWrites, std::vector<size_t>{3});
    EXPECT_EQ(parts.progress->metadataWritesAlone[kReservingEntry], c.reservedAlone);
    EXPECT_EQ(reserved.size(), 3u);
    EXPECT_EQ(entriesOverFiles, std::vector<std::string>{});
    EXPECT_EQ(unreserved, std::vector<std::string>{});
  }
}

// Runs of one small file each, one after another: each file's task takes the thread the last
// one left, so no run starts a thread for its file.
TEST(DownloadRun, OneFileRunsOneAfterAnotherShareTheFileThread) {
  Storage storage;
  test::TempDir dir;
  storage.Put("f", {.data = "abcd", .cs = 4});
  EngineParts parts(storage);
  std::mutex mu;
  std::set<pid_t> fileThreads;
  parts.progress->onItemPath = [&](const std::string&, const std::string& path) {
    if (path.empty()) return;
    std::lock_guard lk(mu);
    fileThreads.insert(::gettid());
  };
  auto engine = parts.Engine();
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto download = MakeDownload(dir.Join("dst" + std::to_string(i)));
    auto item = AddFile(download, "f", "f.bin", 4);
    // Named items: the same download id starts again without the resume window.
    ASSERT_EQ(engine->Download(download, {item->ID()}), nullptr);
    ASSERT_EQ(download->State(), transfer::State::kComplete);
  }
  std::lock_guard lk(mu);
  EXPECT_EQ(fileThreads.size(), 1u);
}

// A file read in one job asks to read it on its own thread; a file of several ranges queues them
// all for the workers.
TEST(DownloadRun, OnlyAFileOfOneReadAsksToReadItOnItsThread) {
  Storage storage;
  test::TempDir dir;
  storage.Put("one", {.data = "abcd", .cs = 4});
  storage.Put("three", {.data = "abcdefghij", .cs = 4});
  EngineParts parts(storage);
  auto engine = parts.Engine();
  struct Case {
    const char* fileID;
    int64_t size;
    int askedHere;
  };
  for (const auto& c : {Case{"one", 4, 1}, Case{"three", 10, 0}}) {
    SCOPED_TRACE(c.fileID);
    parts.chunkJobs->askedHere = 0;
    auto download = MakeDownload(dir.Join(std::string("dst-") + c.fileID));
    auto item = AddFile(download, c.fileID, std::string(c.fileID) + ".bin", c.size);
    ASSERT_EQ(engine->Download(download, {item->ID()}), nullptr);
    ASSERT_EQ(download->State(), transfer::State::kComplete);
    EXPECT_EQ(parts.chunkJobs->askedHere, c.askedHere);
  }
}

}  // namespace
}  // namespace vusk::downloader
