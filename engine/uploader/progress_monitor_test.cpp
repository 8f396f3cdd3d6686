// The progress monitor: events become in-flight progress and a speed, and a running upload's
// figures reach every publisher (PubNub's REST form, to a loopback fixture) even when one fails.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "net/progress/publisher.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/time_source.h"
#include "test/http_server.h"
#include "test/uploader/test_fakes.h"
#include "test/wait.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;
using logging::Level;

class MonitorProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = progress::PubNubOrigin();
    progress::SetPubNubOrigin(pubnub.BaseURL());
    pubnub.Route("POST", "/publish/pub-ok/*", test::Response(200, R"([1,"Sent","17000000000000000"])"));
  }
  void TearDown() override {
    if (engine) engine->Stop();
    if (monitor.joinable()) monitor.join();
    progress::SetPubNubOrigin(saved_);
  }

  transfer::UploadPtr RunningUpload(const std::string& id, int64_t size,
                                    std::vector<std::shared_ptr<progress::Publisher>> publishers) {
    auto upload =
        std::make_shared<transfer::Upload>(transfer::UploadParams{.uploadID = id,
                                                                  .packageID = "pkg-1",
                                                                  .progressPublishers = std::move(publishers),
                                                                  .chunkSize = 1024});
    auto item = transfer::NewItem("item-" + id, "/nowhere", id + ".bin", "", transfer::State::kTransferring,
                                  base::Time(), "file", size);
    EXPECT_EQ(upload->AddItem(item), nullptr);
    transfer::StateGuard g = upload->GuardState();
    upload->SetState(transfer::State::kTransferring);
    return upload;
  }
  // Builds the engine and starts its monitor; it counts time from the fake's present.
  void StartMonitor(base::Duration publishEvery) {
    engine = NewVuskUploaderWithURL(UploaderParams{.rootCtx = base::Background(),
                                                   .progressPublishInterval = publishEvery,
                                                   .progressManager = parts.progress,
                                                   .logger = parts.log,
                                                   .clock = clock});
    monitor = std::thread([e = engine] { e->MonitorProgress(); });
    ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  }
  // Moves the time by d and waits until the monitor gave back the references of `passes` walks
  // over the uploads (one per tick, one more when it publishes).
  void Tick(base::Duration d, int passes) {
    int before = Released();
    clock->Advance(d);
    const int want = before + passes * static_cast<int>(parts.progress->uploads.size());
    ASSERT_TRUE(test::WaitFor([&] { return Released() >= want; })) << "the tick was not taken";
  }
  int Released() {
    std::lock_guard lk(parts.progress->mu);
    return parts.progress->released;
  }
  static std::shared_ptr<progress::Publisher> Publisher(const std::string& key, const std::string& channel) {
    return progress::NewPubNubUploadProgressPublisher("p-" + channel, channel, "auth", key, "sub");
  }

  test::Server pubnub;
  testing::EngineParts parts;
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
  VuskUploaderPtr engine;
  std::thread monitor;

 private:
  std::string saved_;
};

TEST_F(MonitorProgressTest, EventsBecomeInFlightProgressAndArePublished) {
  pubnub.Route("POST", "/publish/pub-refused/*",
               test::Response(403, R"({"message":"Forbidden","error":true})"));
  auto upload =
      RunningUpload("upload-1", 10000, {Publisher("pub-refused", "ch-1"), Publisher("pub-ok", "ch-2")});
  auto item = upload->Items()[0];
  parts.progress->uploads = {upload};
  // An upload that is not running is neither counted nor published.
  auto paused = testing::MakeUpload("", "pkg-1", "upload-2");
  parts.progress->uploads.push_back(paused);

  StartMonitor(600ms);
  auto queue = engine->progressQueues()->GetOrCreateQueue("upload-1");
  queue->RegisterChunk("c1");
  queue->Push({.ItemID = "item-upload-1",
               .Chunk = {0, 3999},
               .ChunkID = "c1",
               .ChunkProgress = 2000,
               .Progress = 2000});
  // A re-read takes bytes back: the range after what was read again leaves the in-flight set.
  queue->Push({.ItemID = "item-upload-1",
               .Chunk = {0, 3999},
               .ChunkID = "c1",
               .ChunkProgress = 1000,
               .Progress = -1000});

  Tick(500ms, 1);  // 1000 bytes in 0.5 s, before the first publish
  EXPECT_EQ(item->TemporaryProgress(), (std::vector<chunks::Chunk>{{0, 999}}));
  EXPECT_EQ(upload->CurrentSpeed(), 16000);
  EXPECT_EQ(pubnub.RequestCount(), 0u);
  Tick(500ms, 2);  // idle: 0.8 of the speed is kept; the publish interval has passed
  EXPECT_EQ(upload->CurrentSpeed(), 12800);

  auto reqs = pubnub.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/publish/pub-refused/sub/0/ch-1/0");
  EXPECT_EQ(reqs[1].path, "/publish/pub-ok/sub/0/ch-2/0");
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  auto body = nlohmann::json::parse(reqs[1].body);
  EXPECT_EQ(body["completed"], 1000);
  EXPECT_EQ(body["total"], 10000);
  EXPECT_EQ(body["eta"].get<double>(), 5.625);  // 9000 bytes at 12800 bit/s
  EXPECT_EQ(body["speed_bps"].get<double>(), 12800);
  EXPECT_TRUE(parts.log->Contains(Level::kWarning, "failed to publish upload update: "));
  engine->Stop();
  monitor.join();
  // Every reference a tick took was handed back.
  std::lock_guard lk(parts.progress->mu);
  EXPECT_EQ(parts.progress->taken, parts.progress->released);
  EXPECT_EQ(paused->CurrentSpeed(), 0);
}

// The speed is bytes over the time that moved since the last tick, smoothed; an idle upload's
// speed falls by a fifth a tick for four ticks, then is 0 and is published no more.
TEST_F(MonitorProgressTest, SpeedFollowsTheMovedTimeAndFallsToZeroWhenIdle) {
  auto upload = RunningUpload("fast", 1005000000, {Publisher("pub-ok", "ch-1")});
  parts.progress->uploads = {upload};
  StartMonitor(500ms);  // a publish on every tick
  auto queue = engine->progressQueues()->GetOrCreateQueue("fast");
  queue->RegisterChunk("c");
  auto push = [&](int64_t start) {
    queue->Push({.ItemID = "item-fast",
                 .Chunk = {start, start + 4999999},
                 .ChunkID = "c",
                 .ChunkProgress = 5000000,
                 .Progress = 5000000});
  };
  struct Step {
    base::Duration moved;
    bool events;
    double speed;  // bit/s after the tick
    double eta;    // published; 0: nothing published
  };
  const Step steps[] = {
      {500ms, true, 80e6, 100.0},       // 5000000 bytes in 0.5 s becomes the speed as it is
      {1000ms, true, 72e6, 110.556},    // a missed tick: 5000000 bytes in 1 s, smoothed
      {500ms, false, 57.6e6, 138.194},  // idle ticks keep 0.8 of the speed
      {500ms, false, 46.08e6, 172.743},
      {500ms, false, 36.864e6, 215.929},
      {500ms, false, 29.4912e6, 269.911},
      {500ms, false, 0, 0},  // the fifth idle tick
      {500ms, false, 0, 0},
  };
  int64_t start = 0;
  size_t published = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("tick " + std::to_string(i + 1));
    const Step& s = steps[i];
    if (s.events) {
      push(start);
      start += 5000000;
    }
    Tick(s.moved, 2);
    EXPECT_NEAR(upload->CurrentSpeed(), s.speed, s.speed * 1e-6);
    auto reqs = pubnub.Requests();
    if (s.eta == 0) {
      EXPECT_EQ(reqs.size(), published) << "a speed of 0 is not published";
      continue;
    }
    ASSERT_EQ(reqs.size(), ++published);
    auto body = nlohmann::json::parse(reqs.back().body);
    EXPECT_EQ(body["completed"], start);
    EXPECT_EQ(body["total"], 1005000000);
    EXPECT_NEAR(body["eta"].get<double>(), s.eta, 1e-4);
    EXPECT_NEAR(body["speed_bps"].get<double>(), s.speed, s.speed * 1e-6);
  }
}

TEST_F(MonitorProgressTest, StopBeforeTheMonitorStartedReturnsAtOnce) {
  auto engine = NewVuskUploaderWithURL(UploaderParams{.rootCtx = base::Background(), .logger = parts.log});
  engine->Stop();
  // A monitor started afterwards ends at once too.
  auto ended = std::make_shared<base::OneShot<bool>>();
  std::thread monitor([engine, ended] {
    engine->MonitorProgress();
    (void)ended->Set(true);
  });
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
  const bool returned = ended->Wait(ctx).has_value();
  cancel();
  // A monitor still blocked has failed above; the join then waits for the suite's time-out.
  EXPECT_TRUE(returned) << "the monitor kept running after Stop";
  monitor.join();
}

}  // namespace
}  // namespace vusk::uploader
