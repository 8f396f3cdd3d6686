/*
 * Runs the settings facade inside the service fixture and checks what is stored, what reaches the
 * connection factories and what outlasts a restart. Changes go in through settings_, and their
 * effect is read back from the facade, the factories or the log. Closing and opening the fixture
 * plays the restart. Tests that need the schedule loops start them on threads of their own, and
 * these must end before the fixture is torn down because they call into settings_.
 */
#include "pkg/settings/settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/httpfactory/factory.h"
#include "service/test_fixture.h"
#include "test/wait.h"
#include "test/zone_guard.h"

namespace vusk::service {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Adds the two schedule loops to the service fixture. A test that does not call StartLoops runs
// without them, so its limits reach the factories only through ApplyRateLimits.
class SettingsOpsTest : public testing::ServiceFixture {
 protected:
  // Also runs after a failed ASSERT, so the threads are joined on that path too; destroying a
  // joinable std::thread would end the program.
  void TearDown() override {
    StopLoops();
    ServiceFixture::TearDown();
  }
  void StartLoops() {
    // One context serves both loops, so a single cancel ends them. Each thread keeps its own copy
    // of it.
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancelLoops_ = cancel;
    loops_.emplace_back([this, ctx] { settings_->DownloadRateLimitLoop(ctx); });
    loops_.emplace_back([this, ctx] { settings_->UploadRateLimitLoop(ctx); });
  }
  void StopLoops() {
    // The function is empty if no loop was started. Cancelling has to come before the joins, which
    // would otherwise wait for loops that have no reason to return.
    if (cancelLoops_) cancelLoops_();
    for (auto& t : loops_) t.join();
    loops_.clear();
  }
  base::CancelFunc cancelLoops_;
  std::vector<std::thread> loops_;
};

TEST_F(SettingsOpsTest, ScheduleIsMergedAndCheckedBeforeItIsStored) {
  // Names no day, so merging it changes none.
  settings::RateLimitSchedule none;
  ASSERT_EQ(settings_->SetDownloadRateLimit("eth0", 100, true, false, none), nullptr);
  auto [stored, found] = settings_->DownloadRateLimit("eth0");
  ASSERT_TRUE(found);
  EXPECT_EQ(*stored->Schedule(), *settings::DefaultRateLimitSchedule());
  EXPECT_FALSE(stored->Active());  // until the loop's next pass

  struct Case {
    const char* start;
    const char* end;
    int64_t code;  // 0: accepted
    const char* message;
  };
  // The hour may have one digit ("9:05"), the minute may not ("9:5"). In the second case both
  // times are out of range and the message names the start, so that one is checked first. Equal
  // times are refused as well.
  const Case cases[] = {
      {"9:05", "17:00", 0, ""},
      {"24:00", "25:00", 0x1000a, "Rate limit schedule start time is not in HH:MM format"},
      {"09:00", "9:5", 0x1000a, "Rate limit schedule end time is not in HH:MM format"},
      {"10:00", "10:00", 0x1000a, "Rate limit schedule end time must be after start time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    settings::RateLimitSchedule given;
    given.Tue = settings::RateLimitScheduleDay{true, c.start, c.end};
    auto err = settings_->SetDownloadRateLimit("eth0", 200, true, true, given);
    if (c.code == 0) {
      ASSERT_EQ(err, nullptr) << base::Message(err);
      auto [limit, ok] = settings_->DownloadRateLimit("eth0");
      // The time is kept as it was written, "9:05", without a leading zero added.
      EXPECT_EQ(limit->Schedule()->Tue->Start, c.start);
      EXPECT_EQ(limit->Schedule()->Mon, settings::DefaultRateLimitSchedule()->Mon);  // kept
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Code(), c.code);
      EXPECT_EQ(err->Message(), c.message);
      EXPECT_EQ(settings_->DownloadRateLimit("eth0").first->BitsPerSec(), 200);  // the last accepted one
    }
  }

  // A stored entry lacking days (written whole) still takes changes: the days it lacks become
  // default days, switched off.
  auto partial = std::make_shared<settings::RateLimitSchedule>();
  partial->Mon = settings::RateLimitScheduleDay{true, "09:00", "17:00"};
  // The map setter stores the schedule as it stands, which is how a week with only a Monday gets
  // in.
  ASSERT_EQ(settings_->SetUploadRateLimits({{"", settings::NewRateLimit(false, 1, true, true, partial)}}),
            nullptr);
  auto err = settings_->SetUploadRateLimit("", 5, true, true, none);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  auto [limit, ok] = settings_->UploadRateLimit("");
  EXPECT_EQ(limit->BitsPerSec(), 5);
  EXPECT_EQ(limit->Schedule()->Mon, partial->Mon);
  EXPECT_EQ(limit->Schedule()->Tue, settings::DefaultRateLimitSchedule()->Tue);
}

TEST_F(SettingsOpsTest, RateLimitChangesReachTheFactories) {
  // Pins the time zone, so the times of day in the schedule mean the same on each machine.
  test::ZoneGuard zone("UTC0");
  auto clock =
      std::make_shared<base::FakeTimeSource>(base::Time::Date(2026, 12, 14, 10, 0, 0, 0, 0));  // a Monday
  // The fixture is opened again after the swap so that the service is built on the fake clock.
  Close();
  clock_ = clock;
  Open();
  StartLoops();
  // Each loop sets one deadline, so two mean that both are asleep. Advancing earlier could miss a
  // loop that had not set its own yet.
  ASSERT_TRUE(clock->WaitForDeadlinesMade(2, seconds(10)));
  clock->Advance(std::chrono::microseconds(1));  // the first passes

  settings::RateLimitSchedule none;
  ASSERT_EQ(settings_->SetDownloadRateLimit("", 8000, true, false, none), nullptr);
  ASSERT_EQ(settings_->SetUploadRateLimit("", 4000, true, false, none), nullptr);
  auto& down = *DownloadHTTPFactory();
  auto& up = *UploadHTTPFactory();
  // The loops apply changes on their own threads, so the rates are waited for and not read at
  // once.
  ASSERT_TRUE(
      test::WaitFor([&] { return down.MaxDownloadRate("") == 8000 && up.MaxUploadRate("") == 4000; }));

  // Scheduled Monday 09:00 to 17:00: in force now, lifted at 17:00.
  settings::RateLimitSchedule monday;
  monday.Mon = settings::RateLimitScheduleDay{true, "09:00", "17:00"};
  ASSERT_EQ(settings_->SetDownloadRateLimit("", 6000, true, true, monday), nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return down.MaxDownloadRate("") == 6000; }));
  // Taken before the clock moves, so that one more deadline can only be one set after the advance.
  const int made = clock->DeadlinesMade();
  // From just after 10:00 this lands one second past 17:00, outside the scheduled hours.
  clock->Advance(hours(7) + seconds(1));
  ASSERT_TRUE(test::WaitFor([&] { return down.MaxDownloadRate("") == 0; }));
  // The loop lifts the limit before it sets its next wake-up.
  EXPECT_TRUE(clock->WaitForDeadlinesMade(made + 1, seconds(10)));

  // Switched off: no limit at once.
  ASSERT_EQ(settings_->SetUploadRateLimit("", 4000, false, false, none), nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return up.MaxUploadRate("") == 0; }));
}

TEST_F(SettingsOpsTest, StoredLimitsHoldBeforeTheLoopsRun) {
  settings::RateLimitSchedule none;
  ASSERT_EQ(settings_->SetDownloadRateLimit("", 8000, true, false, none), nullptr);
  ASSERT_EQ(settings_->SetUploadRateLimit("", 4000, true, false, none), nullptr);
  // The reopened service has new factories without limits, so the rates seen further down can only
  // come from the stored settings.
  Close();
  Open();
  auto& down = *DownloadHTTPFactory();
  auto& up = *UploadHTTPFactory();
  EXPECT_EQ(down.MaxDownloadRate(""), 0);  // a restart, and no loop yet
  settings_->ApplyRateLimits();
  EXPECT_EQ(down.MaxDownloadRate(""), 8000);
  EXPECT_EQ(up.MaxUploadRate(""), 4000);
}

TEST_F(SettingsOpsTest, OtherSettingsAreStoredAndSurviveARestart) {
  ASSERT_EQ(settings_->SetWorkerCount(7), nullptr);
  ASSERT_EQ(settings_->SetFIFOModeStatus(true, 2, 3), nullptr);
  settings_->SetDiskWriteCalibrationMode(settings::kDiskWriteCalibrationAutomatic);
  // No download runs on the disk: the mode is stored at the first check.
  ASSERT_EQ(settings_->SetManualDiskWriteMode("2049", settings::kDiskWriteModeSerial), nullptr);
  ASSERT_EQ(settings_->SetMulticonnectEnabledIfaces({{"aa:bb", true}}), nullptr);

  // From here on the values have to come from storage, since the service that was given them is
  // gone.
  Close();
  Open();
  EXPECT_EQ(settings_->GetWorkerCount(), 7u);
  EXPECT_EQ(settings_->FIFOModeStatus(),
            (settings::FIFOStatus{.Enabled = true, .ActiveDownloadCount = 2, .ActiveUploadCount = 3}));
  EXPECT_EQ(settings_->DiskWriteCalibrationMode(), settings::kDiskWriteCalibrationAutomatic);
  EXPECT_EQ(settings_->ManualDiskWriteMode("2049"), std::make_pair(settings::kDiskWriteModeSerial, true));
  // This disk was never given a mode, so the fallback is returned with false.
  EXPECT_EQ(settings_->ManualDiskWriteMode("1"), std::make_pair(settings::kDiskWriteModeParallel, false));
  // A switch for an interface the machine does not have shows it unavailable.
  auto status = settings_->MulticonnectStatus();
  ASSERT_TRUE(status.contains("aa:bb"));
  EXPECT_TRUE(status["aa:bb"].Enabled);
  EXPECT_FALSE(status["aa:bb"].Available);
  EXPECT_EQ(status["aa:bb"].ID, "aa:bb");
}

TEST_F(SettingsOpsTest, AFailedCalibrationModeStoreIsLoggedAndKeepsTheMode) {
  // Without its table the store must fail. The mode asked for differs from the manual one in
  // force, so a change made in spite of the failure would show.
  ASSERT_EQ(db_->Exec("DROP TABLE Settings").err, nullptr);
  settings_->SetDiskWriteCalibrationMode(settings::kDiskWriteCalibrationAutomatic);
  EXPECT_EQ(settings_->DiskWriteCalibrationMode(), settings::kDiskWriteCalibrationManual);
  EXPECT_TRUE(logger_->Contains(logging::Level::kWarning, "failed to set disk write calibration mode: "));
}

}  // namespace
}  // namespace vusk::service
