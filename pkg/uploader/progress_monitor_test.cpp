// The progress monitor: events become in-flight progress and a speed, and a running upload's
// figures reach every publisher (PubNub's REST form, to a loopback fixture) even when one fails.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/base/oneshot.h"
#include "pkg/progress/publisher.h"
#include "pkg/test/http_server.h"
#include "pkg/test/wait.h"
#include "pkg/uploader/test_fakes.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;
using logging::Level;

class MonitorProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = progress::PubNubOrigin();
    progress::SetPubNubOrigin(pubnub.BaseURL());
  }
  void TearDown() override { progress::SetPubNubOrigin(saved_); }

  test::Server pubnub;
  testing::EngineParts parts;

 private:
  std::string saved_;
};

TEST_F(MonitorProgressTest, EventsBecomeInFlightProgressAndArePublished) {
  pubnub.Route("POST", "/publish/pub-refused/*",
               test::Response(403, R"({"message":"Forbidden","error":true})"));
  pubnub.Route("POST", "/publish/pub-ok/*", test::Response(200, R"([1,"Sent","17000000000000000"])"));
  auto upload = std::make_shared<transfer::Upload>(
      transfer::UploadParams{.uploadID = "upload-1",
                             .packageID = "pkg-1",
                             .progressPublishers = {progress::NewPubNubUploadProgressPublisher(
                                                        "p1", "ch-1", "auth", "pub-refused", "sub"),
                                                    progress::NewPubNubUploadProgressPublisher(
                                                        "p2", "ch-2", "auth", "pub-ok", "sub")},
                             .chunkSize = 1024});
  auto item = transfer::NewItem("item-1", "/nowhere", "a.bin", "", transfer::State::kTransferring,
                                base::Time(), "file", 10000);
  ASSERT_EQ(upload->AddItem(item), nullptr);
  {
    transfer::StateGuard g = upload->GuardState();
    upload->SetState(transfer::State::kTransferring);
  }
  parts.progress->uploads = {upload};
  // An upload that is not running is neither counted nor published.
  auto paused = testing::MakeUpload("", "pkg-1", "upload-2");
  parts.progress->uploads.push_back(paused);

  auto engine = NewVuskUploaderWithURL(UploaderParams{.rootCtx = base::Background(),
                                                      .progressPublishInterval = 600ms,
                                                      .progressManager = parts.progress,
                                                      .logger = parts.log});
  auto queue = engine->progressQueues()->GetOrCreateQueue("upload-1");
  queue->RegisterChunk("c1");
  queue->Push(
      {.ItemID = "item-1", .Chunk = {0, 3999}, .ChunkID = "c1", .ChunkProgress = 2000, .Progress = 2000});
  // A re-read takes bytes back: the range after what was read again leaves the in-flight set.
  queue->Push(
      {.ItemID = "item-1", .Chunk = {0, 3999}, .ChunkID = "c1", .ChunkProgress = 1000, .Progress = -1000});

  std::thread monitor([&] { engine->MonitorProgress(); });
  ASSERT_TRUE(test::WaitFor([&] { return pubnub.RequestCount() >= 2; }, 20s));
  engine->Stop();
  monitor.join();

  EXPECT_EQ(item->TemporaryProgress(), (std::vector<chunks::Chunk>{{0, 999}}));
  EXPECT_GT(upload->CurrentSpeed(), 0);
  auto reqs = pubnub.Requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/publish/pub-refused/sub/0/ch-1/0");
  EXPECT_EQ(reqs[1].path, "/publish/pub-ok/sub/0/ch-2/0");
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  auto body = nlohmann::json::parse(reqs[1].body);
  EXPECT_EQ(body["completed"], 1000);
  EXPECT_EQ(body["total"], 10000);
  EXPECT_GT(body["eta"].get<double>(), 0);
  EXPECT_GT(body["speed_bps"].get<double>(), 0);
  // Only the running upload was published.
  for (const auto& r : reqs) EXPECT_TRUE(r.path.find("/ch-") != std::string::npos) << r.path;
  EXPECT_TRUE(parts.log->Contains(Level::kWarning, "failed to publish upload update: "));
  // Every reference a tick took was handed back.
  std::lock_guard lk(parts.progress->mu);
  EXPECT_EQ(parts.progress->taken, parts.progress->released);
  EXPECT_GT(parts.progress->taken, 0);
  EXPECT_EQ(paused->CurrentSpeed(), 0);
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
