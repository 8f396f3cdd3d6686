/*
 * Checks Settings against the fixture's test database by driving its setters and comparing the
 * getters with a second Settings that Load reads back from the same tables. Failure cases stop the
 * database manager first, so a refused write must show up as an error while the values in memory
 * stay put. The concurrency cases fill the notice queue or hold the database queue with a spinning
 * job, then run the calls under test on other threads. Their waits have time limits, so a call
 * that blocks becomes a failed assertion and not a hung run.
 */
#include "pkg/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pkg/storage/testing.h"
#include "test/threads.h"
#include "test/wait.h"

namespace vusk::settings {
namespace {

// gtest builds a new fixture for each test, so no test sees values that another one stored.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NewStorage runs the migrations, so the tables and their first rows exist before Load reads
    // them. A failed ASSERT in SetUp makes gtest skip the test body, which may therefore use
    // settings without checking it.
    auto [s, err] = Storage::NewStorage(tdb.manager.get(), tdb.logger);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    storage = s;
    settings = Load();
    ASSERT_NE(settings, nullptr);
  }

  // A second copy read back from the tables.
  std::unique_ptr<Settings> Load() {
    // EXPECT is used because ASSERT returns without a value and so works only in void functions.
    // After a failed load the result is still returned, so a test that wants to stop cleanly
    // checks it for null.
    auto [s, err] = Settings::New(storage);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    // The move has to be written out: s is a structured binding, which a return does not move from
    // by itself, and a unique_ptr cannot be copied.
    return std::move(s);
  }

  // Makes every later write fail with the queue's refusal.
  void BreakWrites() { ASSERT_EQ(tdb.manager->Stop(), nullptr); }

  // Members are destroyed in reverse order: settings, then storage, then the database. Storage was
  // given a plain pointer to the manager, so tdb must stay declared first.
  storage::testing::TestDatabase tdb;
  std::shared_ptr<Storage> storage;
  std::unique_ptr<Settings> settings;
};

TEST_F(SettingsTest, FreshDatabaseDefaults) {
  // One limit per direction is expected even though nothing was set, because migration 5 inserts a
  // row with the empty id for uploads and for downloads.
  for (const RateLimitMap& limits : {settings->DownloadRateLimits(), settings->UploadRateLimits()}) {
    ASSERT_EQ(limits.size(), 1u);
    const RateLimitPtr& global = limits.at("");
    EXPECT_FALSE(global->Active());
    EXPECT_FALSE(global->Enabled());
    EXPECT_EQ(global->BitsPerSec(), 0);
    EXPECT_FALSE(global->ScheduleEnabled());
    ASSERT_NE(global->Schedule(), nullptr);
    // The schedule was decoded from the table and is an object of its own, so the contents are
    // compared and not the pointers.
    EXPECT_EQ(*global->Schedule(), *DefaultRateLimitSchedule());
  }
  // The 8 is read from the row that migration 4 writes. The later values have no row in a fresh
  // database and come from the loaders' fallbacks, such as 1 for both FIFO counts.
  EXPECT_EQ(settings->WorkerCount(), 8u);
  EXPECT_FALSE(settings->MulticonnectEnabled());
  EXPECT_TRUE(settings->MulticonnectEnabledIfaces()->empty());
  EXPECT_EQ(settings->DiskWriteCalibrationMode(), kDiskWriteCalibrationManual);
  EXPECT_TRUE(settings->DiskWriteModes().empty());
  EXPECT_EQ(settings->DiskWriteMode("2049"), std::nullopt);
  EXPECT_FALSE(settings->FIFOModeEnabled());
  EXPECT_EQ(settings->FIFOModeActiveDownloadCount(), 1u);
  EXPECT_EQ(settings->FIFOModeActiveUploadCount(), 1u);
}

TEST_F(SettingsTest, EverySetterWritesThrough) {
  RateLimitSchedulePtr sched = DefaultRateLimitSchedule()->Merge([] {
    RateLimitSchedule s;
    s.Tue = RateLimitScheduleDay{true, "9:00", "12:30"};
    return s;
  }());
  // Values here differ from the fresh defaults, so a setter that did nothing, or a loader that
  // fell back to its default, would be noticed below.
  ASSERT_EQ(settings->SetDownloadRateLimit("aa:bb", 2e6, true, true, sched), nullptr);
  ASSERT_EQ(settings->SetUploadRateLimit("", 3e6, true, false, nullptr), nullptr);
  // Zero is a real value and must not be taken for a missing one: it is stored as four zero bytes,
  // which is long enough for the loader to accept.
  ASSERT_EQ(settings->SetWorkerCount(0), nullptr);
  ASSERT_EQ(settings->SetMulticonnectEnabled(true), nullptr);
  ASSERT_EQ(settings->SetMulticonnectEnabledIfaces({{"aa:bb", true}}), nullptr);
  ASSERT_EQ(settings->SetDiskWriteCalibrationMode(kDiskWriteCalibrationAutomatic), nullptr);
  ASSERT_EQ(settings->SaveDiskWriteMode("2049", kDiskWriteModeSerial), nullptr);
  ASSERT_EQ(settings->SetFIFOModeEnabled(true), nullptr);
  ASSERT_EQ(settings->SetFIFOModeActiveDownloadCount(3), nullptr);
  // 4294967295 is the largest count the store accepts, so this covers the upper edge of the range.
  ASSERT_EQ(settings->SetFIFOModeActiveUploadCount(4294967295u), nullptr);

  // Runs once on the live object and once on a reloaded one, so memory and tables are held to the
  // same expectations. An ASSERT in here leaves only the lambda, and the test goes on after it.
  auto check = [&](const Settings& s) {
    RateLimitPtr dl = s.DownloadRateLimit("aa:bb");
    ASSERT_NE(dl, nullptr);
    // The active flag has no column in the table; a loaded limit starts inactive, as does one made
    // by the setter.
    EXPECT_FALSE(dl->Active());
    EXPECT_EQ(dl->BitsPerSec(), 2e6);
    EXPECT_TRUE(dl->Enabled() && dl->ScheduleEnabled());
    EXPECT_EQ(*dl->Schedule(), *sched);
    EXPECT_NE(s.DownloadRateLimit(""), nullptr);  // the global limit stays
    RateLimitPtr ul = s.UploadRateLimit("");
    ASSERT_NE(ul, nullptr);
    EXPECT_EQ(ul->BitsPerSec(), 3e6);
    EXPECT_EQ(s.WorkerCount(), 0u);
    EXPECT_TRUE(s.MulticonnectEnabled());
    EXPECT_EQ(*s.MulticonnectEnabledIfaces(), (MulticonnectIfaces{{"aa:bb", true}}));
    EXPECT_EQ(s.DiskWriteCalibrationMode(), kDiskWriteCalibrationAutomatic);
    EXPECT_EQ(s.DiskWriteMode("2049"), kDiskWriteModeSerial);
    EXPECT_TRUE(s.FIFOModeEnabled());
    EXPECT_EQ(s.FIFOModeActiveDownloadCount(), 3u);
    EXPECT_EQ(s.FIFOModeActiveUploadCount(), 4294967295u);
  };
  check(*settings);
  auto reloaded = Load();
  ASSERT_NE(reloaded, nullptr);
  check(*reloaded);
  // A limit stored without a schedule reads back as one without days.
  ASSERT_NE(reloaded->UploadRateLimit("")->Schedule(), nullptr);
  EXPECT_EQ(*reloaded->UploadRateLimit("")->Schedule(), RateLimitSchedule());
}

TEST_F(SettingsTest, WholeMapSettersAddAndNeverRemove) {
  RateLimitPtr global = NewRateLimit(false, 1e6, true, false, DefaultRateLimitSchedule());
  const RateLimitMap uploadsBefore = settings->UploadRateLimits();
  ASSERT_EQ(settings->SetDownloadRateLimits({{"", global}}), nullptr);
  EXPECT_EQ(settings->DownloadRateLimit(""), global);  // the very object, not a copy
  // The maps hold shared pointers, so equality here means the upload limits are still the same
  // objects and not merely equal ones.
  EXPECT_EQ(settings->UploadRateLimits(), uploadsBefore);

  ASSERT_EQ(settings->SetDownloadRateLimits({{"if1", NewRateLimit(false, 5, true, false, nullptr)}}),
            nullptr);
  // The global limit from the first call and if1 from the second make two; a setter that replaced
  // the whole map would leave one.
  EXPECT_EQ(settings->DownloadRateLimits().size(), 2u);
  EXPECT_EQ(Load()->DownloadRateLimits().size(), 2u);

  // An empty map writes nothing, so it succeeds even when nothing can be written.
  BreakWrites();
  EXPECT_EQ(settings->SetDownloadRateLimits({}), nullptr);
  EXPECT_EQ(settings->DownloadRateLimits().size(), 2u);
}

TEST_F(SettingsTest, FailedWritesLeaveMemoryAsItWas) {
  // Kept as a pointer so that the check after the failures can tell that this very limit is still
  // installed.
  RateLimitPtr before = settings->UploadRateLimit("");
  BreakWrites();
  struct Case {
    const char* name;
    std::function<errors::ErrorPtr()> set;
  };
  const Case cases[] = {
      {"worker count", [&] { return settings->SetWorkerCount(3); }},
      {"upload limit", [&] { return settings->SetUploadRateLimit("", 1, true, false, nullptr); }},
      {"download limits",
       [&] {
         return settings->SetDownloadRateLimits({{"x", NewRateLimit(false, 1, true, false, nullptr)}});
       }},
      {"interface switches",
       [&] {
         return settings->SetMulticonnectEnabledIfaces({{"a", true}});
       }},
      {"calibration mode",
       [&] { return settings->SetDiskWriteCalibrationMode(kDiskWriteCalibrationAutomatic); }},
      {"disk write mode", [&] { return settings->SaveDiskWriteMode("1", kDiskWriteModeSerial); }},
      {"fifo mode", [&] { return settings->SetFIFOModeEnabled(true); }},
      {"fifo uploads", [&] { return settings->SetFIFOModeActiveUploadCount(9); }},
  };
  // Every case is tried against the same stopped queue, and the name in each message tells which
  // setter misbehaved.
  for (const auto& c : cases) {
    errors::ErrorPtr err = c.set();
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Code(), errors::kCodeManagerState) << c.name;  // the queue's refusal, unchanged
  }
  EXPECT_EQ(settings->WorkerCount(), 8u);
  EXPECT_EQ(settings->UploadRateLimit(""), before);
  EXPECT_EQ(settings->DownloadRateLimit("x"), nullptr);
  EXPECT_TRUE(settings->MulticonnectEnabledIfaces()->empty());
  EXPECT_EQ(settings->DiskWriteCalibrationMode(), kDiskWriteCalibrationManual);
  EXPECT_EQ(settings->DiskWriteMode("1"), std::nullopt);
  EXPECT_FALSE(settings->FIFOModeEnabled());
  EXPECT_EQ(settings->FIFOModeActiveUploadCount(), 1u);

  // Setting the value already held writes nothing, so it succeeds.
  EXPECT_EQ(settings->SetFIFOModeEnabled(false), nullptr);
  EXPECT_EQ(settings->SetDiskWriteCalibrationMode(kDiskWriteCalibrationManual), nullptr);
}

// Values the tables could not hold or read back are refused before anything is written.
TEST_F(SettingsTest, UnstorableValuesAreRefusedAndNothingIsStored) {
  const RateLimitPtr downloadBefore = settings->DownloadRateLimit("");
  const RateLimitPtr uploadBefore = settings->UploadRateLimit("");
  // The valid entry sorts before the null one, so a setter that wrote entries while checking them
  // would already have stored the 7 when it met if1.
  const RateLimitMap withAbsent = {{"", NewRateLimit(false, 7, true, false, nullptr)}, {"if1", nullptr}};
  struct Case {
    const char* name;
    std::function<errors::ErrorPtr()> set;
    int64_t code;
  };
  // 4294967296 is one more than the largest accepted count, and UINT64_MAX is the far end of the
  // parameter's type.
  const Case cases[] = {
      {"download limits", [&] { return settings->SetDownloadRateLimits(withAbsent); }, 0x40050},
      {"upload limits", [&] { return settings->SetUploadRateLimits(withAbsent); }, 0x40050},
      {"fifo downloads", [&] { return settings->SetFIFOModeActiveDownloadCount(4294967296u); }, 0x1000a},
      {"fifo uploads", [&] { return settings->SetFIFOModeActiveUploadCount(UINT64_MAX); }, 0x1000a},
  };
  for (const auto& c : cases) {
    errors::ErrorPtr err = c.set();
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Code(), c.code) << c.name << ": " << base::Message(err);
  }
  // A refused value could still have reached the tables without showing in memory, so both the
  // live object and a fresh load are compared with the starting values.
  const auto reloaded = Load();
  ASSERT_NE(reloaded, nullptr);
  for (const Settings* s : {settings.get(), reloaded.get()}) {
    EXPECT_EQ(s->DownloadRateLimits().size(), 1u);
    EXPECT_EQ(s->UploadRateLimits().size(), 1u);
    // The reloaded copy has limit objects of its own, so the rates are compared and not the
    // pointers.
    EXPECT_EQ(s->DownloadRateLimit("")->BitsPerSec(), downloadBefore->BitsPerSec());
    EXPECT_EQ(s->UploadRateLimit("")->BitsPerSec(), uploadBefore->BitsPerSec());
    EXPECT_EQ(s->FIFOModeActiveDownloadCount(), 1u);
    EXPECT_EQ(s->FIFOModeActiveUploadCount(), 1u);
  }
}

TEST_F(SettingsTest, InterfaceSwitchesInstallANewMap) {
  ASSERT_EQ(settings->SetMulticonnectEnabledIfaces({{"A", true}}), nullptr);
  MulticonnectIfacesPtr earlier = settings->MulticonnectEnabledIfaces();
  ASSERT_EQ(settings->SetMulticonnectEnabledIfaces({{"B", false}}), nullptr);
  // A survives a call that names only B, and B is kept as an explicit false entry instead of being
  // dropped.
  EXPECT_EQ(*settings->MulticonnectEnabledIfaces(), (MulticonnectIfaces{{"A", true}, {"B", false}}));
  // A reader that took the map before the second call still sees just A, so it can go through its
  // copy without a lock.
  EXPECT_EQ(*earlier, (MulticonnectIfaces{{"A", true}}));
  EXPECT_EQ(*Load()->MulticonnectEnabledIfaces(), (MulticonnectIfaces{{"A", true}, {"B", false}}));
}

TEST_F(SettingsTest, ReplacingALimitLeavesTheOldObjectAlone) {
  ASSERT_EQ(settings->SetUploadRateLimit("", 1e6, true, false, DefaultRateLimitSchedule()), nullptr);
  RateLimitPtr old = settings->UploadRateLimit("");
  // Marking the old limit active makes two mistakes visible: changing the held object in place,
  // and carrying its active flag over to the replacement.
  old->SetActive(true);
  ASSERT_EQ(settings->SetUploadRateLimit("", 2e6, false, true, DefaultRateLimitSchedule()), nullptr);
  RateLimitPtr replacement = settings->UploadRateLimit("");
  EXPECT_NE(replacement, old);
  EXPECT_TRUE(old->Active());
  EXPECT_EQ(old->BitsPerSec(), 1e6);
  EXPECT_TRUE(old->Enabled());
  EXPECT_FALSE(replacement->Active());
  EXPECT_EQ(replacement->BitsPerSec(), 2e6);
}

TEST_F(SettingsTest, ChangeNoticesCoalesceAndNeverBlock) {
  // Far more notices than the queue holds, with no reader: none of the sends may wait (a
  // waiting send would hold the settings lock that the reader needs).
  std::atomic<bool> done{false};
  // Sending happens on its own thread so that a blocked send can be detected by the time limit
  // below.
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) settings->SendUploadRateLimitChange();
    done = true;
  });
  const bool blocked = !test::WaitFor([&] { return done.load(); }, std::chrono::seconds(5));
  while (!done) settings->UploadRateLimitChange().TryRecv();  // free a stuck sender before failing
  sender.join();
  ASSERT_FALSE(blocked) << "a change notice waited for room in the queue";
  // Of the 1000 notices the first 100 fill the queue and the other 900 are dropped, so the size is
  // exactly the capacity.
  EXPECT_EQ(settings->UploadRateLimitChange().Size(), Settings::kRateLimitChangeCapacity);
  // Each direction has its own channel, so a flood of upload notices leaves the download side
  // empty.
  EXPECT_EQ(settings->DownloadRateLimitChange().Size(), 0u);
  // The lock is free: a setter and a getter go through while the queue is full.
  EXPECT_EQ(settings->SetUploadRateLimit("", 1, true, false, nullptr), nullptr);
  EXPECT_EQ(settings->UploadRateLimit("")->BitsPerSec(), 1);

  settings->SendDownloadRateLimitChange();
  EXPECT_EQ(settings->DownloadRateLimitChange().TryRecv(), std::optional<bool>(true));
}

// A write that waits on the database holds no value's lock: every read answers meanwhile.
TEST_F(SettingsTest, ReadsAnswerWhileAWriteWaitsOnTheStore) {
  std::atomic<bool> held{false}, release{false};
  // This job spins until release is set and so keeps the database queue busy. It uses this
  // function's locals by reference, which is why blocker.Wait() comes before the end of the test.
  auto [blocker, err] = tdb.manager->QueueJob([&](storage::Tx&) {
    held = true;
    while (!release) std::this_thread::yield();
    return storage::WorkResult{};
  });
  ASSERT_EQ(err, nullptr);
  // The job must already be running when the writer starts; otherwise the write could be done
  // first and never have to wait.
  ASSERT_TRUE(test::WaitFor([&] { return held.load(); }, std::chrono::seconds(30)));
  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // The kernel's thread id is published here because test::Sleeping needs it; zero means the
    // writer has not started yet.
    writerTid = ::gettid();
    EXPECT_EQ(settings->SetWorkerCount(3), nullptr);
    written = true;
  });
  // The writer sleeps only in its wait for the store, behind the held job.
  const bool parked =
      test::WaitFor([&] { return writerTid != 0 && test::Sleeping(writerTid); }, std::chrono::seconds(30));
  std::atomic<bool> read{false};
  // Reads run on a thread of their own so that one stuck on a lock shows up as a timeout instead
  // of stopping the test.
  std::thread reader([&] {
    (void)settings->WorkerCount();
    (void)settings->DownloadRateLimits();
    (void)settings->FIFOModeEnabled();
    read = true;
  });
  const bool answered = test::WaitFor([&] { return read.load(); }, std::chrono::seconds(10));
  // Release comes before the joins because the writer cannot finish while the job spins. The
  // assertions wait until after them: an ASSERT that returned with a thread still joinable would
  // end the process through std::terminate.
  release = true;
  reader.join();
  writer.join();
  blocker.Wait();
  ASSERT_TRUE(parked) << "the write never waited on the store";
  EXPECT_TRUE(answered) << "a read waited on the store behind a write";
  EXPECT_TRUE(written);
  EXPECT_EQ(settings->WorkerCount(), 3u);
}

TEST_F(SettingsTest, StopEndsTheNotices) {
  // One notice is queued ahead of Stop to show that closing the channel still lets a reader drain
  // what it holds.
  settings->SendDownloadRateLimitChange();
  settings->Stop();
  settings->SendDownloadRateLimitChange();
  settings->SendUploadRateLimitChange();
  auto& down = settings->DownloadRateLimitChange();
  EXPECT_EQ(down.Recv(), std::optional<bool>(true));  // queued before the stop
  EXPECT_EQ(down.Recv(), std::nullopt);               // then closed
  // Nothing was queued for uploads before the stop, so a value here would mean that a later send
  // got through.
  EXPECT_EQ(settings->UploadRateLimitChange().Recv(), std::nullopt);
  // Getters and setters keep working.
  EXPECT_EQ(settings->SetWorkerCount(4), nullptr);
  EXPECT_EQ(settings->WorkerCount(), 4u);
}

TEST_F(SettingsTest, NewFailsWithTheFirstFailingLoad) {
  BreakWrites();  // reads are refused too once the queue has stopped
  auto [s, err] = Settings::New(storage);
  EXPECT_EQ(s, nullptr);
  ASSERT_NE(err, nullptr);
  // The manager's own message is expected, so the failure must reach the caller of New with its
  // text unchanged.
  EXPECT_EQ(err->Message(), "db manager is not running");
}

}  // namespace
}  // namespace vusk::settings
