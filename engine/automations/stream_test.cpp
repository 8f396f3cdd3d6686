// Stream automations on real folders: what a poll lists, the history file that makes each file
// go once, a run that fails, and a file appended in steps streamed by the real upload engine.

#include "engine/automations/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "engine/automations/test_service.h"
#include "pkg/files/fs.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/storage/testing.h"
#include "test/temp_dir.h"
#include "test/uploader/fake_backend.h"
#include "test/uploader/test_fakes.h"
#include "test/wait.h"

namespace vusk::automations {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::Write;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Names(const std::vector<TriggerPtr>& triggers) {
  std::vector<std::string> out;
  out.reserve(triggers.size());
  for (const auto& t : triggers)
    out.push_back(fs::path(std::static_pointer_cast<const PathTrigger>(t)->Path()).filename());
  return out;
}

class StreamFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [s, err] =
        Storage::NewStorage(base::Background(), {.storageManager = db.manager.get(), .logger = db.logger});
    ASSERT_EQ(err, nullptr);
    svc.store = s;
    svc.createTeamUpload = [this](const CreateTeamUploadPackageParams& p) {
      created.push_back(p);
      return Answer<transfer::UploadPtr>{
          uploader::testing::MakeUpload(p.source, "pkg-1", "up" + std::to_string(created.size()))};
    };
    svc.teamWithSubscription = [] {
      return Answer<client::records::TeamWithSubscription>{client::records::TeamWithSubscription{}};
    };
    svc.addFiles = [](const transfer::UploadPtr& upload, const std::string& path, const PathFilter&) {
      if (!fs::exists(path)) return errors::New("Error getting file stat " + path, 0x30000);
      return upload->AddItem(transfer::NewItem("item-" + upload->ID(), path, fs::path(path).filename(), "",
                                               transfer::State::kPaused, base::Time(), "file",
                                               static_cast<int64_t>(fs::file_size(path))));
    };
    fs::create_directories(dir);
  }
  std::shared_ptr<TeamStreamAutomation> Make(const TeamStreamAutomationRecord& rec) {
    return std::make_shared<TeamStreamAutomation>(rec, WatchedFolderDeps{.service = &svc,
                                                                         .backend = svc.Ports(),
                                                                         .watcher = svc.watcher,
                                                                         .logger = logger,
                                                                         .clock = clock});
  }
  TeamStreamAutomationRecord Record() {
    return {
        .id = "s1", .name = "stream", .directory = dir, .teamID = "team1", .enabled = true, .timeout = 1s};
  }
  std::vector<TriggerPtr> Poll(TeamStreamAutomation& a) {
    clock->Advance(1h);  // past any back-off
    auto [triggers, err] = a.Poll(base::Background());
    EXPECT_EQ(err, nullptr) << err->Message();
    return triggers;
  }

  test::TempDir tmp;
  std::string dir = tmp.Join("stream");
  storage::testing::TestDatabase db;
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
  testing::FakeService svc;
  std::vector<CreateTeamUploadPackageParams> created;
};

TEST_F(StreamFolder, EachNewFileIsSentOnceInNameOrder) {
  for (const char* name : {"b.mov", "a.mov", "c.txt", "Desktop.INI", ".DS_Store", "sub/inner.mov"}) {
    Write(dir + "/" + name, "x");
  }
  // Links, to a file or to a folder outside, are never sent; each is logged once.
  fs::create_symlink(dir + "/a.mov", dir + "/link.mov");
  fs::create_directories(tmp.Join("outside.mov"));
  fs::create_symlink(tmp.Join("outside.mov"), dir + "/folder.mov");
  // Nor is a FIFO (it would be read as an empty file): only regular files are sent.
  ASSERT_EQ(::mkfifo((dir + "/pipe.mov").c_str(), 0600), 0);
  auto rec = Record();
  rec.whitelist = {"*.mov"};
  auto a = Make(rec);
  auto triggers = Poll(*a);
  EXPECT_EQ(Names(triggers), (std::vector<std::string>{"a.mov", "b.mov"}));
  ASSERT_FALSE(triggers.empty());
  ASSERT_EQ(a->Run(base::Background(), triggers[0], *svc.store).err, nullptr);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "a.mov");
  EXPECT_EQ(created[0].source, kSourceTeamStream);
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"add " + dir + "/a.mov", "start up1", "unregister up1"}));

  auto [born, f] = files::GetFileCreationTime(dir + "/a.mov");
  ASSERT_EQ(f, nullptr);
  EXPECT_EQ(ReadAll(dir + "/" + kStreamHistoryFile), "a.mov " + born.String() + "\n");
  // Recorded under its name and creation time: never again, even when its content changes.
  Write(dir + "/a.mov", "changed", true);
  EXPECT_EQ(Names(Poll(*a)), (std::vector<std::string>{"b.mov"}));
  int linkLines = 0;
  for (const auto& m : logger->Messages(logging::Level::kInfo))
    linkLines += m.find("skips symbolic link") != std::string::npos;
  EXPECT_EQ(linkLines, 2);
  int specialLines = 0;
  for (const auto& m : logger->Messages(logging::Level::kDebug))
    specialLines += m.find("pipe.mov: not a regular file") != std::string::npos;
  EXPECT_EQ(specialLines, 1);
  // Another automation on the same folder shares the history; an empty whitelist takes any name.
  auto all = Make(Record());
  EXPECT_EQ(Names(Poll(*all)), (std::vector<std::string>{"b.mov", "c.txt"}));
}

// A history file that is a link is not opened through it: the files wait, with the reason logged.
TEST_F(StreamFolder, HistoryFileThatIsALinkIsNotFollowed) {
  Write(dir + "/a.mov", "x");
  Write(tmp.Join("elsewhere"), "");
  fs::create_symlink(tmp.Join("elsewhere"), dir + "/" + kStreamHistoryFile);
  auto a = Make(Record());
  EXPECT_TRUE(Poll(*a).empty());
  EXPECT_TRUE(logger->Contains(logging::Level::kWarning, "failed to check stream history"));
  EXPECT_EQ(ReadAll(tmp.Join("elsewhere")), "");
}

// Where the file system keeps no birth time, the key is made of the device and inode: it stays
// as the file grows and differs between files.
TEST(StreamCreationKey, StaysAsTheFileGrows) {
  struct statx born {};
  born.stx_mask = STATX_BTIME | STATX_INO;
  born.stx_btime.tv_sec = 1700000000;
  born.stx_btime.tv_nsec = 5;
  born.stx_ino = 42;
  EXPECT_EQ(streamCreationKey(born).UnixNanos(), base::Time::Unix(1700000000, 5).UnixNanos());

  struct statx noBirth {};
  noBirth.stx_mask = STATX_INO | STATX_MTIME | STATX_SIZE;
  noBirth.stx_ino = 42;
  noBirth.stx_dev_minor = 3;
  noBirth.stx_mtime.tv_sec = 1700000000;
  noBirth.stx_size = 10;
  const base::Time first = streamCreationKey(noBirth);
  noBirth.stx_mtime.tv_sec = 1700000099;
  noBirth.stx_size = 9000;
  EXPECT_EQ(streamCreationKey(noBirth).UnixNanos(), first.UnixNanos());
  noBirth.stx_ino = 43;
  EXPECT_NE(streamCreationKey(noBirth).UnixNanos(), first.UnixNanos());
}

TEST_F(StreamFolder, FailedRunLeavesNoHistoryAndCancelsBeforeRelease) {
  Write(dir + "/clip.mov", "x");
  auto a = Make(Record());
  auto triggers = Poll(*a);
  ASSERT_EQ(triggers.size(), 1u);
  fs::remove(dir + "/clip.mov");  // gone between the poll and the run
  auto err = a->Run(base::Background(), triggers[0], *svc.store).err;
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x30000);
  EXPECT_EQ(svc.Calls(),
            (std::vector<std::string>{"add " + dir + "/clip.mov", "cancel up1", "unregister up1"}));
  EXPECT_EQ(ReadAll(dir + "/" + kStreamHistoryFile), "");
  Write(dir + "/clip.mov", "again");
  EXPECT_EQ(Names(Poll(*a)), std::vector<std::string>{"clip.mov"});
}

TEST_F(StreamFolder, TeamThatEnforcesDownloadPasswordsDisablesTheAutomation) {
  Write(dir + "/clip.mov", "x");
  ASSERT_EQ(svc.store->SaveTeamStreamAutomation(Record()), nullptr);
  auto a = Make(Record());
  auto triggers = Poll(*a);
  ASSERT_EQ(triggers.size(), 1u);
  svc.teamWithSubscription = [] {
    client::records::TeamWithSubscription team;
    team.EnforceDownloadPassword = true;
    return Answer<client::records::TeamWithSubscription>{team};
  };
  auto err = a->Run(base::Background(), triggers[0], *svc.store).err;
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x10014);
  EXPECT_FALSE(a->Enabled());
  EXPECT_FALSE(svc.store->LoadTeamStreamAutomation("s1").value.enabled);
  EXPECT_TRUE(created.empty());
}

// A portal look-up the backend holds holds no reader of the automation: a poll and a change of
// subdomain each call it off the automation's lock.
TEST_F(StreamFolder, APortalLookUpHeldByTheBackendHoldsNoReader) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  auto hold = [&] {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
  };
  svc.portalInfo = [&](const std::string& id) {
    hold();
    models::PortalInfo info;
    info.ID = id;
    return Answer<models::PortalInfo>{info};
  };
  svc.portalID = [&](const std::string& subdomain) {
    hold();
    return Answer<std::string>{"pid-" + subdomain};
  };
  struct Case {
    const char* name;
    std::function<void(PortalStreamAutomation&)> call;
  };
  const std::vector<Case> cases = {
      {"poll", [](PortalStreamAutomation& a) { (void)a.Poll(base::Background()); }},
      {"subdomain",
       [](PortalStreamAutomation& a) { (void)a.SetPortalSubdomain(base::Background(), "other"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entered = released = false;
    clock->Advance(1h);  // past any back-off
    PortalStreamAutomation a({.id = "p1",
                              .name = "portal stream",
                              .directory = dir,
                              .portalSubdomain = "s",
                              .portalID = "pid-s",
                              .enabled = true,
                              .timeout = 1s},
                             WatchedFolderDeps{.service = &svc,
                                               .backend = svc.Ports(),
                                               .watcher = svc.watcher,
                                               .logger = logger,
                                               .clock = clock});
    std::jthread caller([&] { c.call(a); });
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return entered; }));
    }
    auto read = std::async(std::launch::async, [&] { return a.Name() + " " + a.PortalID(); });
    const bool answered = read.wait_for(60s) == std::future_status::ready;
    {
      std::lock_guard lk(mu);
      released = true;
    }
    cv.notify_all();
    EXPECT_TRUE(answered) << "the reader waited for the backend";
    EXPECT_EQ(read.get(), "portal stream pid-s");
  }
}

// The whole road of a growing file: poll, run, and the upload engine streaming it while it is
// appended in steps; the object stored holds exactly the final file.
class StreamUpload : public uploader::testing::EngineOverS3 {
 protected:
  StreamUpload() { parts.clock = engineClock; }
  std::vector<chunks::Chunk> QueuedChunks() {
    std::lock_guard lk(parts.chunkJobs->mu);
    std::vector<chunks::Chunk> out;
    for (const auto& m : parts.chunkJobs->queued) out.push_back(*m.Chunk);
    return out;
  }
  // The engine's size checks tick on it.
  std::shared_ptr<base::FakeTimeSource> engineClock = std::make_shared<base::FakeTimeSource>();
};

TEST_F(StreamUpload, FileAppendedInStepsIsStoredWhole) {
  test::TempDir tmp;
  const std::string dir = tmp.Join("stream");
  const std::string path = dir + "/camera.log";
  std::string content = uploader::testing::Bytes(2500, 1);
  Write(path, content);

  storage::testing::TestDatabase db;
  testing::FakeService svc;
  auto [store, storeErr] =
      Storage::NewStorage(base::Background(), {.storageManager = db.manager.get(), .logger = db.logger});
  ASSERT_EQ(storeErr, nullptr);
  svc.store = store;
  svc.teamWithSubscription = [] {
    return Answer<client::records::TeamWithSubscription>{client::records::TeamWithSubscription{}};
  };
  auto upload = uploader::testing::MakeUpload(kSourceTeamStream, "pkg-1", "stream-1");
  svc.createTeamUpload = [&](const CreateTeamUploadPackageParams&) {
    return Answer<transfer::UploadPtr>{upload};
  };
  transfer::ItemPtr item;
  svc.addFiles = [&](const transfer::UploadPtr& u, const std::string& p, const PathFilter&) {
    item = transfer::NewItem("item-1", p, "camera.log", "", transfer::State::kPaused, base::Time(), "file",
                             static_cast<int64_t>(fs::file_size(p)));
    return u->AddItem(item);
  };
  auto a = std::make_shared<TeamStreamAutomation>(
      TeamStreamAutomationRecord{.id = "auto-1",
                                 .name = "camera",
                                 .directory = dir,
                                 .teamID = "team-1",
                                 .enabled = true,
                                 .timeout = 1s},
      WatchedFolderDeps{
          .service = &svc, .backend = svc.Ports(), .watcher = svc.watcher, .logger = parts.log});
  // What the service's start does for a stream upload: the engine follows the file with the
  // automation's time-out.
  errors::ErrorPtr streamed = errors::ErrTODO;
  std::thread stream;
  svc.startUpload = [&](const std::string&) {
    stream = std::thread([&] { streamed = engine->Stream(upload, a->Timeout()); });
    return errors::ErrorPtr();
  };

  auto [triggers, pollErr] = a->Poll(base::Background());
  ASSERT_EQ(pollErr, nullptr);
  ASSERT_EQ(triggers.size(), 1u);
  ASSERT_EQ(a->Run(base::Background(), triggers[0], *svc.store).err, nullptr);
  // The full chunks on disk are queued before the size checks start.
  ASSERT_TRUE(engineClock->WaitForSleepers(1, 10s));
  for (int step = 0; step < 3; ++step) {
    const size_t sent = QueuedChunks().size();
    const std::string more = uploader::testing::Bytes(1300, step + 2);
    Write(path, more, true);
    content += more;
    engineClock->Advance(5s);  // the next size check
    // The check records the new size once it has queued the full chunks grown.
    ASSERT_TRUE(test::WaitFor([&] { return item->Size() == static_cast<int64_t>(content.size()); }))
        << "step " << step;
    EXPECT_GT(QueuedChunks().size(), sent) << "step " << step;
  }
  engineClock->Advance(5s);  // a check with no growth past the time-out finishes the file
  stream.join();
  ASSERT_EQ(streamed, nullptr) << streamed->Message();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Size(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(Stored(item->FileID()), content);
}

}  // namespace
}  // namespace vusk::automations
