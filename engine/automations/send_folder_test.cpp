// The watch-folder engine and the upload kinds on real folders under a temporary directory,
// watched through the real file watch registry; the time that settles entries is a fake clock.

#include "engine/automations/send_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "engine/automations/portal_upload.h"
#include "engine/automations/team_upload.h"
#include "engine/automations/test_service.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/storage/testing.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::automations {

// Reads the engine's change record.
struct SendFolderTestPeer {
  template <class Rec>
  static std::set<std::string> Entries(SendFolderAutomation<Rec>& a) {
    std::lock_guard lk(a.mu_);
    std::set<std::string> out;
    for (const auto& [name, t] : a.packageUpdates_) out.insert(name);
    return out;
  }
  template <class Rec>
  static std::set<std::string> Changing(SendFolderAutomation<Rec>& a) {
    std::lock_guard lk(a.mu_);
    std::set<std::string> out;
    for (const auto& [path, s] : a.fileUpdates_) out.insert(path);
    return out;
  }
  // The recorded size of a changing path, -1 when it is not changing.
  template <class Rec>
  static int64_t Size(SendFolderAutomation<Rec>& a, const std::string& path) {
    std::lock_guard lk(a.mu_);
    auto it = a.fileUpdates_.find(path);
    return it == a.fileUpdates_.end() ? -1 : it->second.size;
  }
  // How many loops have started.
  template <class Rec>
  static uint64_t Loops(SendFolderAutomation<Rec>& a) {
    std::lock_guard lk(a.mu_);
    return a.loopGeneration_;
  }
  template <class Rec>
  static bool Watching(SendFolderAutomation<Rec>& a) {
    std::lock_guard lk(a.mu_);
    return a.watchingLocked();
  }
};

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Peer = SendFolderTestPeer;

using test::Write;

transfer::UploadPtr NewUpload(const std::string& id, const std::string& source) {
  return std::make_shared<transfer::Upload>(transfer::UploadParams{
      .uploadID = id, .packageID = "pkg-" + id, .name = id, .source = source, .sourceID = "a1"});
}

class WatchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.watcher = filewatcher::NewWatcher(logger);
    auto [s, err] =
        Storage::NewStorage(base::Background(), {.storageManager = db.manager.get(), .logger = db.logger});
    ASSERT_EQ(err, nullptr);
    svc.store = s;
    svc.userTeam = [] {
      return Answer<client::records::UserTeamMembership>{client::records::UserTeamMembership{}};
    };
    svc.createTeamUpload = [this](const CreateTeamUploadPackageParams& p) {
      created.push_back(p);
      return Answer<transfer::UploadPtr>{NewUpload("up" + std::to_string(created.size()), p.source)};
    };
    // Adds one item per regular file that the filter does not leave out.
    svc.addFiles = [](const transfer::UploadPtr& upload, const std::string& path, const PathFilter& filter) {
      int n = 0;
      for (const auto& e : fs::recursive_directory_iterator(path)) {
        if (!e.is_regular_file() || filter(e.path().string()).second) continue;
        (void)upload->AddItem(
            transfer::NewItem("item" + std::to_string(++n), e.path().string(),
                              e.path().lexically_relative(fs::path(path).parent_path()).string(), "",
                              transfer::State::kPaused, base::Time(), "file", 1));
      }
      return errors::ErrorPtr();
    };
  }
  void TearDown() override {
    if (automation) automation->Stop();
    if (loop.joinable()) loop.join();
    svc.watcher->Shutdown();
    EXPECT_FALSE(
        logger->Contains(logging::Level::kWarning, "shutdown called while nodes remain unregistered"));
  }

  TeamUploadAutomationRecord Record() {
    return {.id = "a1",
            .name = "drop",
            .directory = watchDir,
            .teamID = "team1",
            .recipientEmails = {"r@example.com"},
            .enabled = true,
            .blacklist = {"skipme", "**/*.tmp"},
            .timeout = 1min};
  }
  // Starts the automation's watch loop and waits until it watches.
  void StartLoop(const TeamUploadAutomationRecord& rec, bool waitWatching = true) {
    automation = std::make_shared<TeamUploadAutomation>(rec, WatchedFolderDeps{.service = &svc,
                                                                               .backend = svc.Ports(),
                                                                               .watcher = svc.watcher,
                                                                               .logger = logger,
                                                                               .stderrLogger = nullptr,
                                                                               .clock = clock});
    const int waits = clock->DeadlinesMade();
    loop = std::thread([this] { automation->Start(base::Background()); });
    // The loop has read the clock and waits for its first check.
    ASSERT_TRUE(clock->WaitForDeadlinesMade(waits + 1, 10s));
    if (waitWatching) {
      ASSERT_TRUE(test::WaitFor([&] { return Peer::Watching(*automation); }));
    }
  }
  // Waits until the loop has handled what the file system reported so far: the events of a
  // marker entry, made and removed after them, come through last.
  void Settle() {
    const std::string name = "settle-mark-" + std::to_string(++marks_);
    Write(watchDir + "/" + name + "/f", "x");
    ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation).count(name) == 1; }));
    fs::remove_all(watchDir + "/" + name);
    ASSERT_TRUE(test::WaitFor([&] {
      return Peer::Entries(*automation).count(name) == 0 &&
             Peer::Changing(*automation).count(watchDir + "/" + name + "/f") == 0;
    }));
  }
  // Moves the fake time and waits until the loop has run its checks: it then waits on a new
  // deadline, the one deadline of its own still open.
  void Advance(base::Duration d) {
    const int made = clock->DeadlinesMade();
    clock->Advance(d);
    ASSERT_TRUE(test::WaitFor([&] {
      const int now = clock->DeadlinesMade();
      return now > made && now == clock->DeadlinesCancelled() + 1;
    }));
  }
  std::vector<TriggerPtr> Poll() {
    auto [triggers, err] = automation->Poll(base::Background());
    EXPECT_EQ(err, nullptr) << err->Message();
    return triggers;
  }

  test::TempDir tmp;
  std::string watchDir = tmp.Join("watch");
  storage::testing::TestDatabase db;
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
  testing::FakeService svc;
  std::vector<CreateTeamUploadPackageParams> created;
  std::shared_ptr<TeamUploadAutomation> automation;
  std::thread loop;
  int marks_ = 0;
};

// A folder dropped in, and a file in it written slowly: the entry settles only once nothing in
// it has changed for more than 60 s and the quiet period has passed.
TEST_F(WatchFolder, EntryWrittenSlowlySettlesOnceQuiet) {
  fs::create_directories(watchDir);
  StartLoop(Record());
  Write(watchDir + "/shoot/a.jpg", "one");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation) == std::set<std::string>{"shoot"}; }));
  Settle();
  EXPECT_TRUE(Poll().empty());

  Advance(30s);
  Write(watchDir + "/shoot/a.jpg", "two", true);
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Size(*automation, watchDir + "/shoot/a.jpg") == 6; }));
  Settle();      // the write's close comes after the size: it must be taken before time moves on
  Advance(50s);  // 50 s after the last change: still changing
  EXPECT_EQ(Peer::Changing(*automation).count(watchDir + "/shoot/a.jpg"), 1u);
  EXPECT_TRUE(Poll().empty());

  Advance(11s);
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Changing(*automation).empty(); }));
  auto triggers = Poll();
  ASSERT_EQ(triggers.size(), 1u);
  auto t = std::dynamic_pointer_cast<const TeamUploadTrigger>(triggers[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Path(), watchDir + "/shoot");
  EXPECT_EQ(t->ID().size(), 32u);
  // A poll that made triggers holds the next one back for 60 s.
  EXPECT_EQ(automation->Poll(base::Background()).err, ErrThrottle());
}

// A folder tree made at once is one entry; its sub-folders are watched as they appear, so a
// change deep inside postpones the entry.
TEST_F(WatchFolder, TreeCreatedAtOnceIsOneEntryWatchedThroughout) {
  fs::create_directories(watchDir);
  StartLoop(Record());
  const std::string deep = watchDir + "/tree/a/b/c/deep.txt";
  Write(watchDir + "/tree/top.txt", "x");
  Write(deep, "x");
  Write(watchDir + "/tree/a/b/mid.txt", "x");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation) == std::set<std::string>{"tree"}; }));
  Settle();
  // The folders changed after their own events (their children came): one more check for them.
  Advance(61s);
  Advance(61s);
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Changing(*automation).empty(); }))
      << ::testing::PrintToString(Peer::Changing(*automation));

  Write(deep, "more", true);
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Size(*automation, deep) == 5; }));
  Settle();
  EXPECT_TRUE(Poll().empty());  // the entry changed just now
  Advance(61s);
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Changing(*automation).empty(); }));
  EXPECT_EQ(Poll().size(), 1u);
}

TEST_F(WatchFolder, EntriesMovedInAreRecordedAndMovedOutOrDeletedAreForgotten) {
  fs::create_directories(watchDir);
  Write(tmp.Join("elsewhere/in/f.txt"), "x");
  Write(watchDir + "/leaving/f.txt", "x");
  Write(watchDir + "/doomed/f.txt", "x");
  StartLoop(Record());
  EXPECT_EQ(Peer::Entries(*automation), (std::set<std::string>{"doomed", "leaving"}));  // the first scan

  fs::rename(tmp.Join("elsewhere/in"), watchDir + "/in");
  fs::rename(watchDir + "/leaving", tmp.Join("elsewhere/leaving"));
  fs::remove_all(watchDir + "/doomed");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation) == std::set<std::string>{"in"}; }))
      << ::testing::PrintToString(Peer::Entries(*automation));
  // Changes in the folder moved out are no longer seen.
  Write(tmp.Join("elsewhere/leaving/g.txt"), "x");
  Settle();
  EXPECT_EQ(Peer::Entries(*automation), std::set<std::string>{"in"});
}

// Which entries count, whether found by the first scan or by the events.
TEST_F(WatchFolder, IgnoredEntriesAreNeverRecorded) {
  const std::vector<std::string> ignored = {
      "[Uploading] a/f.txt", "[Uploading]b/f.txt", "[Complete] c/f.txt", "[Complete]d/f.txt", "desktop.ini",
      "empty/.DS_Store",     "loose.txt",          "skipme/f.txt",       "junk/x.tmp",
  };
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "found by the first scan" : "found by events");
    fs::remove_all(watchDir);
    fs::create_directories(watchDir + "/vacant");
    if (before) {
      for (const auto& p : ignored) Write(watchDir + "/" + p, "x");
    }
    StartLoop(Record());
    if (!before) {
      for (const auto& p : ignored) Write(watchDir + "/" + p, "x");
    }
    Write(watchDir + "/keep/f.txt", "x");
    Write(watchDir + "/keep/sub/x.tmp", "x");
    ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation).count("keep") == 1; }));
    Settle();
    EXPECT_EQ(Peer::Entries(*automation), std::set<std::string>{"keep"});
    EXPECT_EQ(Peer::Changing(*automation).count(watchDir + "/keep/sub/x.tmp"), 0u);
    automation->Stop();
    loop.join();
  }
}

TEST_F(WatchFolder, LooseFilesCountWhenAsked) {
  fs::create_directories(watchDir);
  auto rec = Record();
  rec.sendLooseFiles = true;
  StartLoop(rec);
  Write(watchDir + "/clip.mov", "x");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation) == std::set<std::string>{"clip.mov"}; }));
}

// The folder as typed, with a trailing or a doubled slash, watches the same folder by the same
// rules: loose files and empty folders stay out, and a folder's entry is recorded.
TEST_F(WatchFolder, FolderSpelledWithExtraSlashesFollowsTheSameRules) {
  for (const std::string& spelled : {watchDir + "/", tmp.Path() + "//watch"}) {
    SCOPED_TRACE(spelled);
    fs::remove_all(watchDir);
    fs::create_directories(watchDir);
    auto rec = Record();
    rec.directory = spelled;
    StartLoop(rec);
    Write(watchDir + "/loose.txt", "x");
    fs::create_directories(watchDir + "/empty");
    Write(watchDir + "/keep/f.txt", "x");
    ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation).count("keep") == 1; }));
    Settle();
    EXPECT_EQ(Peer::Entries(*automation), std::set<std::string>{"keep"});
    EXPECT_EQ(Peer::Changing(*automation).count(watchDir + "/keep/f.txt"), 1u);
    automation->Stop();
    loop.join();
  }
}

// Links in the folder, to a tree outside or to a file, are never entries, whether found by the
// first scan, by events or by a rescan; each is logged once. Nor are FIFOs: only regular files
// and folders are sent.
TEST_F(WatchFolder, LinksAreNeverEntries) {
  fs::create_directories(watchDir);
  Write(tmp.Join("outside/secret.txt"), "x");
  fs::create_symlink(tmp.Join("outside"), watchDir + "/before");
  ASSERT_EQ(::mkfifo((watchDir + "/before.fifo").c_str(), 0600), 0);
  auto rec = Record();
  rec.sendLooseFiles = true;
  StartLoop(rec);
  fs::create_symlink(tmp.Join("outside"), watchDir + "/tree");
  fs::create_symlink(tmp.Join("outside/secret.txt"), watchDir + "/file.txt");
  ASSERT_EQ(::mkfifo((watchDir + "/later.fifo").c_str(), 0600), 0);
  Write(watchDir + "/real.txt", "x");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation).count("real.txt") == 1; }));
  Settle();
  Advance(61s);  // a rescan
  EXPECT_EQ(Peer::Entries(*automation), std::set<std::string>{"real.txt"});
  int linkLines = 0;
  for (const auto& m : logger->Messages(logging::Level::kInfo))
    linkLines += m.find("skips symbolic link") != std::string::npos;
  EXPECT_EQ(linkLines, 3);
  int specialLines = 0;
  for (const auto& m : logger->Messages(logging::Level::kDebug))
    specialLines += m.find("not a regular file") != std::string::npos;
  EXPECT_EQ(specialLines, 2);
}

// Quick off/on rounds: each loop withdraws only its own registration, and the last one watches.
TEST_F(WatchFolder, QuickStopStartRoundsLeaveTheLastLoopWatching) {
  fs::create_directories(watchDir);
  StartLoop(Record());
  std::vector<std::thread> ended;
  for (int i = 0; i < 20; ++i) {
    automation->Stop();
    ended.push_back(std::move(loop));
    loop = std::thread([this] { automation->Start(base::Background()); });
    ASSERT_TRUE(test::WaitFor(
        [&] { return Peer::Loops(*automation) == uint64_t(i) + 2 && Peer::Watching(*automation); }));
  }
  for (auto& t : ended) t.join();
  EXPECT_TRUE(Peer::Watching(*automation));
  Write(watchDir + "/again/f.txt", "x");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation).count("again") == 1; }));
  // TearDown finds every registration withdrawn once the last loop ends.
}

// The loop creates a missing folder at its next status check, and one deleted while watched
// after the check that finds it gone.
TEST_F(WatchFolder, MissingFolderIsCreatedAndWatched) {
  StartLoop(Record(), false);
  EXPECT_FALSE(Peer::Watching(*automation));
  Advance(10s);
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Watching(*automation); }));
  EXPECT_TRUE(fs::is_directory(watchDir));

  fs::remove_all(watchDir);
  Advance(10s);
  ASSERT_TRUE(test::WaitFor([&] { return !Peer::Watching(*automation); }));
  Advance(10s);
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Watching(*automation); }));
  Write(watchDir + "/back/f.txt", "x");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation) == std::set<std::string>{"back"}; }));
}

TEST_F(WatchFolder, StopThenStartRunsOneNewLoop) {
  fs::create_directories(watchDir);
  StartLoop(Record());
  automation->Start(base::Background());  // a loop runs already: returns at once
  automation->Stop();
  loop.join();
  EXPECT_FALSE(Peer::Watching(*automation));
  loop = std::thread([this] { automation->Start(base::Background()); });
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Watching(*automation); }));
  Write(watchDir + "/again/f.txt", "x");
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation).count("again") == 1; }));
}

// "/" or "" would watch everything: such a folder is never watched, and never stored.
TEST_F(WatchFolder, RootOrEmptyFolderIsRefused) {
  for (const std::string dir : {"/", ""}) {
    auto rec = Record();
    rec.directory = dir;
    auto a = std::make_shared<TeamUploadAutomation>(
        rec,
        WatchedFolderDeps{.service = &svc, .backend = svc.Ports(), .watcher = svc.watcher, .logger = logger});
    a->Start(base::Background());  // returns at once
    EXPECT_FALSE(Peer::Watching(*a));
    EXPECT_EQ(svc.store->SaveTeamUploadAutomation(a->Record()), ErrInvalidFolder());
  }
  EXPECT_TRUE(logger->Contains(logging::Level::kWarning, "does not watch folder"));
}

TEST(WatchFolderPaths, InProgressNameTakesTheFirstFreeCounter) {
  test::TempDir dir;
  fs::create_directories(dir.Join("[Uploading] shoot"));
  fs::create_directories(dir.Join("[Uploading] shoot (1)"));
  EXPECT_EQ(detail::getNewPackagePath(dir.Join("shoot")), dir.Join("[Uploading] shoot (2)"));
  EXPECT_EQ(detail::getNewPackagePath(dir.Join("clip.mov")), dir.Join("[Uploading] clip.mov"));
  Write(dir.Join("[Uploading] clip.mov"), "x");
  EXPECT_EQ(detail::getNewPackagePath(dir.Join("clip.mov")), dir.Join("[Uploading] clip.mov (1)"));
}

// ---- Runs of the upload kinds -------------------------------------------------------------------

class WatchFolderRun : public WatchFolder {
 protected:
  // The entry settled and its trigger, with the loop running.
  TriggerPtr Settled(const std::string& entry, const TeamUploadAutomationRecord& rec) {
    fs::create_directories(watchDir);
    Write(watchDir + "/" + entry + "/f.txt", "x");
    Write(watchDir + "/" + entry + "/cache.tmp", "x");
    StartLoop(rec);
    Advance(61s);
    auto triggers = Poll();
    EXPECT_EQ(triggers.size(), 1u);
    return triggers.empty() ? nullptr : triggers[0];
  }
  errors::ErrorPtr Run(const TriggerPtr& t) { return automation->Run(base::Background(), t, *svc.store).err; }
};

TEST_F(WatchFolderRun, SettledEntryBecomesOnePackageUnderItsInProgressName) {
  auto rec = Record();
  rec.packageNameSuffix = "daily";
  ASSERT_EQ(svc.store->SaveTeamUploadAutomation(rec), nullptr);
  auto t = Settled("shoot", rec);
  ASSERT_NE(t, nullptr);
  transfer::UploadPtr added;
  svc.addFiles = [&, inner = svc.addFiles](const transfer::UploadPtr& u, const std::string& p,
                                           const PathFilter& f) {
    added = u;
    return inner(u, p, f);
  };
  ASSERT_EQ(Run(t), nullptr);

  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "shoot - daily");
  EXPECT_EQ(created[0].source, kSourceTeamUpload);
  EXPECT_EQ(created[0].sourceID, "a1");
  EXPECT_EQ(created[0].recipients, std::vector<std::string>{"r@example.com"});
  EXPECT_FALSE(created[0].packageExpiration);  // the team allows no custom expiry
  EXPECT_TRUE(fs::exists(watchDir + "/[Uploading] shoot/f.txt"));
  EXPECT_FALSE(fs::exists(watchDir + "/shoot"));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->ItemCount(), 1u);  // cache.tmp left out by the ignore globs
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"add " + watchDir + "/[Uploading] shoot", "start up1",
                                                   "unregister up1"}));
  Settle();
  EXPECT_TRUE(Peer::Entries(*automation).empty());  // the in-progress name is never recorded
}

// The entry deleted between the poll and the run: the run fails, the upload is cancelled before
// its reference is released, and the entry is gone from the record.
TEST_F(WatchFolderRun, EntryDeletedBeforeItsRunCancelsTheUpload) {
  auto t = Settled("shoot", Record());
  ASSERT_NE(t, nullptr);
  fs::remove_all(watchDir + "/shoot");
  auto err = Run(t);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x30021);
  EXPECT_EQ(err->Message().rfind("failed to rename team automation directory: ", 0), 0u) << err->Message();
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"cancel up1", "unregister up1"}));
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation).empty(); }));
}

// Files that vanish while they are added, or an entry that adds nothing: the entry goes back
// under its own name and is recorded afresh, the upload is cancelled before it is released.
TEST_F(WatchFolderRun, FailedAddPutsTheEntryBack) {
  struct Case {
    std::string name;
    std::function<errors::ErrorPtr(const transfer::UploadPtr&, const std::string&, const PathFilter&)> add;
    int64_t code;
    std::vector<std::string> calls;
  };
  const std::string inProgress = "add " + watchDir + "/[Uploading] shoot";
  const Case cases[] = {
      {"files vanish",
       [](const transfer::UploadPtr&, const std::string& p, const PathFilter&) {
         return errors::New("Error getting file stat " + p + "/f.txt: no such file", 0x30000);
       },
       0x30000,
       {inProgress, "cancel up1", "unregister up1"}},
      {"nothing added",
       [](const transfer::UploadPtr&, const std::string&, const PathFilter&) { return nullptr; },
       0x40058,
       {inProgress, "error up1", "cancel up1", "unregister up1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Settled("shoot", Record());
    ASSERT_NE(t, nullptr);
    svc.addFiles = c.add;
    svc.calls.clear();
    created.clear();
    auto err = Run(t);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.code);
    EXPECT_EQ(svc.Calls(), c.calls);
    EXPECT_TRUE(fs::exists(watchDir + "/shoot/f.txt"));
    EXPECT_FALSE(fs::exists(watchDir + "/[Uploading] shoot"));
    ASSERT_TRUE(test::WaitFor([&] { return Peer::Entries(*automation) == std::set<std::string>{"shoot"}; }));
    automation->Stop();
    loop.join();
    fs::remove_all(watchDir);
  }
}

TEST_F(WatchFolderRun, RefusedPackageDisablesStopsAndSavesTheAutomation) {
  struct Case {
    int64_t code;
    bool disabled;
  };
  for (const auto& c :
       {Case{0x50403, true}, Case{0x50401, true}, Case{0x50429, false}, Case{0x50500, false}}) {
    SCOPED_TRACE(c.code);
    auto rec = Record();
    ASSERT_EQ(svc.store->SaveTeamUploadAutomation(rec), nullptr);
    auto t = Settled("shoot", rec);
    ASSERT_NE(t, nullptr);
    svc.createTeamUpload = [&](const CreateTeamUploadPackageParams&) {
      return Answer<transfer::UploadPtr>{Refusal{0, errors::New("POST create team package: no", c.code)}};
    };
    auto err = Run(t);
    ASSERT_NE(err, nullptr);
    if (c.code == 0x50429) {
      EXPECT_EQ(err, ErrThrottle());
    } else {
      EXPECT_EQ(err->Code(), c.disabled ? 0x40041 : c.code);
    }
    EXPECT_EQ(automation->Enabled(), !c.disabled);
    auto [stored, loadErr] = svc.store->LoadTeamUploadAutomation("a1");
    ASSERT_EQ(loadErr, nullptr);
    EXPECT_EQ(stored.enabled, !c.disabled);
    if (c.disabled) {
      loop.join();  // the watch loop has ended
    } else {
      EXPECT_TRUE(Peer::Watching(*automation));
      automation->Stop();
      loop.join();
    }
    EXPECT_EQ(Peer::Entries(*automation), std::set<std::string>{"shoot"});  // tried again later
    fs::remove_all(watchDir);
  }
}

// A team whose membership shows custom expiry gets the expiration; when the backend refuses it
// all the same, the package is made once more without it.
TEST_F(WatchFolderRun, RefusedCustomExpiryIsDroppedOnce) {
  auto rec = Record();
  rec.packageExpiration = 24h;
  svc.userTeam = [] {
    client::records::UserTeamMembership m;
    m.CustomExpiryEnabled = true;
    return Answer<client::records::UserTeamMembership>{m};
  };
  auto t = Settled("shoot", rec);
  ASSERT_NE(t, nullptr);
  svc.createTeamUpload = [&](const CreateTeamUploadPackageParams& p) {
    created.push_back(p);
    if (p.packageExpiration) {
      return Answer<transfer::UploadPtr>{Refusal{
          403, errors::New("POST create team package: custom expiry is disabled for this team", 0x50403)}};
    }
    return Answer<transfer::UploadPtr>{NewUpload("up1", p.source)};
  };
  ASSERT_EQ(Run(t), nullptr);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].packageExpiration, std::optional<base::Duration>(24h));
  EXPECT_FALSE(created[1].packageExpiration);
  EXPECT_TRUE(automation->Enabled());
}

TEST_F(WatchFolderRun, PortalThatRequiresFormsDisablesThePortalKindWithoutAPackage) {
  fs::create_directories(watchDir);
  PortalUploadAutomationRecord rec{.id = "p1",
                                   .name = "portal drop",
                                   .directory = watchDir,
                                   .portalSubdomain = "acme",
                                   .portalID = "pid-acme",
                                   .enabled = true,
                                   .timeout = 1min};
  ASSERT_EQ(svc.store->SavePortalUploadAutomation(rec), nullptr);
  auto a = std::make_shared<PortalUploadAutomation>(
      rec,
      WatchedFolderDeps{
          .service = &svc, .backend = svc.Ports(), .watcher = svc.watcher, .logger = logger, .clock = clock});
  std::thread portalLoop([&] { a->Start(base::Background()); });
  ASSERT_TRUE(test::WaitFor([&] { return Peer::Watching(*a); }));
  svc.portalInfo = [](const std::string&) {
    models::PortalInfo info;
    info.FormDataRequired = true;
    return Answer<models::PortalInfo>{info};
  };
  auto [triggers, err] = a->Poll(base::Background());
  EXPECT_EQ(err, nullptr);
  EXPECT_TRUE(triggers.empty());
  EXPECT_FALSE(a->Enabled());
  EXPECT_FALSE(svc.store->LoadPortalUploadAutomation("p1").value.enabled);
  EXPECT_TRUE(Peer::Watching(*a));  // the loop goes on
  a->Stop();
  portalLoop.join();
}

}  // namespace
}  // namespace vusk::automations
