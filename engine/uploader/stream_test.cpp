// Stream uploads against s3rver behind the fake backend: a growing file is sent chunk by chunk as
// it grows and finished once it falls quiet; a file that shrank below what was sent fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "pkg/base/oneshot.h"
#include "pkg/base/time_source.h"
#include "test/temp_dir.h"
#include "test/uploader/fake_backend.h"
#include "test/uploader/test_fakes.h"
#include "test/wait.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using transfer::State;

class StreamTest : public testing::EngineOverS3 {
 protected:
  StreamTest() { parts.clock = clock; }

  transfer::UploadPtr StreamUpload(const std::string& id, const std::string& content) {
    auto upload = testing::MakeUpload(automations::kSourceTeamStream, "pkg-1", id);
    path = dir.Write(id + ".log", content);
    item = transfer::NewItem("item-" + id, path, "stream/" + id + ".log", "", State::kPaused, base::Time(),
                             "file", static_cast<int64_t>(content.size()));
    EXPECT_EQ(upload->AddItem(item), nullptr);
    return upload;
  }
  std::vector<chunks::Chunk> QueuedChunks() {
    std::lock_guard lk(parts.chunkJobs->mu);
    std::vector<chunks::Chunk> out;
    for (const auto& m : parts.chunkJobs->queued) out.push_back(*m.Chunk);
    return out;
  }
  void Append(const std::string& more) { std::ofstream(path, std::ios::binary | std::ios::app) << more; }

  test::TempDir dir;
  std::string path;
  transfer::ItemPtr item;
  // The size checks tick on it.
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
};

constexpr base::Duration kCheck = 5s;

TEST_F(StreamTest, GrowingFileIsSentAsItGrowsAndFinishedWhenQuiet) {
  std::string content = Bytes(2500, 1);
  auto upload = StreamUpload("grow", content);
  errors::ErrorPtr result = errors::ErrTODO;
  std::thread stream([&] { result = engine->Stream(upload, 0s); });
  // The full chunks on disk go at once; the file then grows before the first size check.
  ASSERT_TRUE(test::WaitFor([&] { return QueuedChunks().size() == 2; }));
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  std::string more = Bytes(1600, 2);
  Append(more);
  content += more;
  clock->Advance(kCheck);
  // The check sends the full chunks the file grew by and holds the partial one back.
  ASSERT_TRUE(test::WaitFor([&] { return QueuedChunks().size() == 4; }));
  EXPECT_FALSE(item->Verified());
  clock->Advance(kCheck);  // quiet since the last check: the rest goes and the file is finished
  stream.join();

  ASSERT_EQ(result, nullptr) << result->Message();
  EXPECT_EQ(QueuedChunks(),
            (std::vector<chunks::Chunk>{{0, 999}, {1000, 1999}, {2000, 2999}, {3000, 3999}, {4000, 4099}}));
  EXPECT_EQ(item->Size(), 4100);
  EXPECT_EQ(upload->Size(), 4100);
  EXPECT_TRUE(parts.progress->Called("UpdateTransferItemSize item-grow 4100"));
  EXPECT_EQ(transfer::LockedState(*item), State::kComplete);
  EXPECT_EQ(Stored(item->FileID()), content);
  std::lock_guard lk(parts.service->mu);
  EXPECT_EQ(parts.service->finalized, std::vector<std::string>{"grow"});
}

// Bytes already sent, or queued to be sent, that the file no longer holds: the file fails with the
// shrink code instead of being finalised from parts of a file that no longer exists, and a chunk
// whose bytes are gone is not retried.
TEST_F(StreamTest, FileThatShrankBelowWhatWasSentFails) {
  struct Case {
    const char* name;
    bool cutBeforeChunksRun;  // else once the first size check saved the chunks sent
  };
  for (const Case& tc : {Case{"queued", true}, Case{"sent", false}}) {
    SCOPED_TRACE(tc.name);
    auto real = std::make_shared<testing::RealWorkManager>();
    parts.realChunkJobs = real;
    engine = parts.Engine(backend->server.BaseURL());
    auto upload = StreamUpload(std::string("shrink-") + tc.name, Bytes(2500, 3));
    std::function<void()> release = tc.cutBeforeChunksRun ? real->Block() : [] {};
    base::OneShot<errors::ErrorPtr> result;
    std::jthread stream([&] { (void)result.Set(engine->Stream(upload, 60s)); });
    ASSERT_TRUE(clock->WaitForSleepers(1, 10s)) << "the size checks did not start";
    if (tc.cutBeforeChunksRun) {
      std::lock_guard lk(real->mu);
      ASSERT_EQ(real->queued.size(), 2u);
    } else {
      // The size checks save what the chunks stored; the chunks end in their own time.
      auto saved = [&] {
        std::lock_guard lk(parts.progress->mu);
        for (const auto& c : parts.progress->completions) {
          if (c.itemID == item->ID()) return true;
        }
        return false;
      };
      for (int check = 0; check < 10 && !saved(); ++check) {
        clock->Advance(kCheck);
        (void)test::WaitFor(saved, 2s);
      }
      ASSERT_TRUE(saved());
    }
    ASSERT_EQ(::truncate(path.c_str(), 1500), 0);
    release();
    clock->Advance(kCheck);

    auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
    auto got = result.Wait(ctx);
    cancel();
    if (!got) engine->ctxManager()->CancelAllTransferContexts(upload->ID());  // lets the thread end
    ASSERT_TRUE(got.has_value()) << "the stream never ended";
    ASSERT_NE(*got, nullptr);
    EXPECT_EQ((*got)->Code(), errors::kCodeStreamShrank) << (*got)->Message();
    EXPECT_EQ(transfer::LockedState(*item), State::kError);
    EXPECT_EQ(transfer::LockedState(*upload), State::kError);
    std::lock_guard lk(backend->mu);
    EXPECT_TRUE(backend->finalized.empty());
  }
}

TEST_F(StreamTest, StartRules) {
  auto none = testing::MakeUpload(automations::kSourceTeamStream, "pkg-1", "none");
  auto err = engine->Stream(none, 0s);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x40058);
  EXPECT_EQ(err->Message(), "upload has no items");

  auto idle = StreamUpload("idle", "abc");
  {
    transfer::StateGuard g = idle->GuardState();
    idle->SetState(State::kIdle);
  }
  EXPECT_EQ(engine->Stream(idle, 0s), errors::ErrUploadComplete);

  auto gone = StreamUpload("gone", "abc");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  err = engine->Stream(gone, 0s);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x30000);
  EXPECT_EQ(transfer::LockedState(*gone), State::kError);
  EXPECT_EQ(transfer::LockedState(*item), State::kError);
  EXPECT_TRUE(parts.progress->Called("RemoveUploadFIFORank gone"));

  std::lock_guard lk(backend->mu);
  EXPECT_TRUE(backend->registered.empty());
}

// A pause between the start's request and its task: the stream ends paused and sends nothing.
TEST_F(StreamTest, APauseThatOvertakesItsStartHolds) {
  auto upload = StreamUpload("overtaken", Bytes(2500, 1));
  const uint64_t ticket = engine->StartTicket(upload->ID());
  engine->CancelUpload(upload->ID());
  auto streamed = std::async(std::launch::async, [&] { return engine->Stream(upload, 0s, ticket); });
  if (streamed.wait_for(60s) != std::future_status::ready) {
    engine->CancelUpload(upload->ID());  // lets the stream end
    FAIL() << "the start ran past the pause";
  }
  EXPECT_EQ(streamed.get(), nullptr);
  EXPECT_EQ(transfer::LockedState(*item), State::kPaused);
  EXPECT_EQ(transfer::LockedState(*upload), State::kPaused);
  EXPECT_TRUE(QueuedChunks().empty());
  std::lock_guard lk(backend->mu);
  EXPECT_TRUE(backend->registered.empty());
}

// A start inside the resume throttle's window waits for the window's end and then runs, instead
// of being dropped while the stream's file waits to be sent.
TEST_F(StreamTest, AStartInsideTheThrottleWindowRunsWhenItEnds) {
  auto idle = StreamUpload("idle", "abc");
  {
    transfer::StateGuard g = idle->GuardState();
    idle->SetState(State::kIdle);
  }
  ASSERT_EQ(engine->Stream(idle, 0s), errors::ErrUploadComplete);
  auto second = std::async(std::launch::async, [&] { return engine->Stream(idle, 0s); });
  ASSERT_TRUE(clock->WaitForSleepers(1, 60s)) << "the second start did not wait for the window";
  EXPECT_TRUE(parts.log->Contains(logging::Level::kDebug, "upload resume throttled: idle"));
  EXPECT_NE(second.wait_for(0s), std::future_status::ready);
  clock->Advance(5s + 1ms);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(second.get(), errors::ErrUploadComplete);
}

}  // namespace
}  // namespace vusk::uploader
