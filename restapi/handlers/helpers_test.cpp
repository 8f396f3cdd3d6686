/*
 * Tests the helpers the handlers share: link fields and state words on plain inputs, status
 * reading against a lock the test holds, and background tasks against a real service that is being
 * stopped. The concurrent tests force their interleaving with a held lock, a gate or an awaited
 * condition, so the order of their steps is part of what they check.
 */
#include "restapi/handlers/helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "engine/transfer/registry.h"
#include "engine/transfer/storage.h"
#include "restapi/handlers/handlers_test_fixture.h"
#include "test/threads.h"
#include "test/wait.h"

namespace vusk::restapi::handlers {
namespace {

TEST(PackageLink, FieldsOfALink) {
  struct Case {
    std::string url;
    std::string linkID, secret, fileID;
    std::string failure;  // empty: parses
  };
  // A path of "/" is accepted with an empty link id, while a link without a path is refused. A
  // repeated parameter counts with its first value, so a blank first secret fails although a
  // second one is set. The expected parse failures quote the link only up to its "?".
  const Case cases[] = {
      {"https://h/abc/def?secret=s&file=f&other=1", "abc/def", "s", "f", ""},
      {"https://h/?secret=s", "", "s", "", ""},
      {"https://h/L?secret=a&secret=b&file=1&file=2", "L", "a", "1", ""},
      {"https://h/L%20x?secret=a+b", "L x", "a b", "", ""},
      {"/L?secret=s", "L", "s", "", ""},
      {"https://h?secret=s", "", "", "", "package link has no path"},
      {"https://h/L?file=f", "", "", "", "package link has no secret"},
      {"https://h/L?secret=&secret=s", "", "", "", "package link secret is blank"},
      {"://h/L?secret=s", "", "", "", "Invalid package url: parse \"://h/L\": missing protocol scheme"},
      {"https://h/L%zz?secret=s", "", "", "",
       "Invalid package url: parse \"https://h/L%zz\": invalid URL escape \"%zz\""},
      {"https://h/L\n?secret=s", "", "", "",
       "Invalid package url: parse \"https://h/L\n\": net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto [url, err] = ParsePackageURL(c.url);
    errors::ErrorPtr failure = err;
    PackageLinkFields fields;
    if (!failure) {
      auto [f, fieldsErr] = ParsePackageLinkFields(url);
      fields = f;
      failure = fieldsErr;
    }
    if (c.failure.empty()) {
      ASSERT_EQ(failure, nullptr) << base::Message(failure);
      EXPECT_EQ(fields.LinkID, c.linkID);
      EXPECT_EQ(fields.Secret, c.secret);
      EXPECT_EQ(fields.FileID, c.fileID);
    } else {
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(failure->Message(), c.failure);
      // Failures of both steps, parsing the link and reading its fields, carry the same code.
      EXPECT_EQ(failure->Code(), 0x10005);
    }
  }
}

TEST(StateWords, PiecesMustBeExactWords) {
  auto [states, bad] = ParseStateWords("paused,complete,paused", kTransferStateWords);
  EXPECT_FALSE(bad);
  EXPECT_EQ(states, (std::vector<transfer::State>{transfer::State::kPaused, transfer::State::kComplete,
                                                  transfer::State::kPaused}));
  // In turn: wrong case, a space kept after the comma, an empty piece after the trailing comma,
  // and an empty text that splits into one empty piece. For the last two the reported piece is
  // itself empty, so the check is on its presence.
  for (const char* text : {"Paused", "paused, error", "paused,", ""}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseStateWords(text, kTransferStateWords).second);
  }
  EXPECT_EQ(SplitCommas(",a,,"), (std::vector<std::string>{"", "a", "", ""}));
}

class BackgroundTasksTest : public testing::HandlersFixture {};

// The engines set a failure's error and state together under the state lock; a status read
// in between must show both or neither, never an error state without its error.
TEST(TransferStatus, StateAndErrorAreReadAsOne) {
  auto upload = std::make_shared<transfer::Upload>(transfer::UploadParams{.uploadID = "u"});
  std::future<models::UploadStatus> read;
  {
    transfer::StateGuard guard = upload->GuardState();
    std::atomic<pid_t> reader{0};
    // Started while the guard is held, so the status read has to block on the state lock. The
    // thread id is stored first to let the test see when that thread sleeps.
    read = std::async(std::launch::async, [&] {
      reader = ::gettid();
      return UploadStatusOf(*upload, false);
    });
    // The reader waits on the lock before the failure is recorded.
    EXPECT_TRUE(
        test::WaitFor([&] { return reader != 0 && test::Sleeping(reader); }, std::chrono::seconds(60)));
    // Between these two calls the upload has an error but not yet the error state, the half-done
    // moment a read without the lock could catch.
    upload->SetError(errors::New("disk gone", 0x30003));
    upload->SetState(transfer::State::kError);
  }
  // Must come after the guard's scope: waiting for the reader while holding the lock it needs
  // would deadlock.
  const models::UploadStatus got = read.get();
  EXPECT_EQ(got.TransferStatus.State, "error");
  ASSERT_TRUE(got.TransferStatus.Error.has_value());
  EXPECT_EQ(got.TransferStatus.Error->Message, "disk gone");
}

TEST_F(BackgroundTasksTest, WaitBoundedEndsWithTheContextWhileTheCallStillWaits) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> finished;
  std::thread canceller([&] { cancel(); });
  // The gate is captured by value, but finished by reference, as the task is still running when
  // WaitBounded returns. That is why the test waits for finished before it goes on.
  errors::ErrorPtr err = WaitBounded(uploads_->Tasks(), ctx, [gate, &finished] {
    gate.wait();
    finished.set_value();
  });
  canceller.join();
  EXPECT_EQ(err, errors::ErrContextCancelled);
  // fn is let go only after the result was checked, which proves that the wait ended by the cancel
  // and not by the call finishing.
  release.set_value();
  finished.get_future().wait();

  EXPECT_EQ(WaitBounded(uploads_->Tasks(), base::Background(), [] {}), nullptr);
  // A stopping service runs nothing new.
  agent_->BeginShutdown();
  bool ran = false;
  // The background context is not cancelled, so this failure can only come from the refused task.
  EXPECT_EQ(WaitBounded(uploads_->Tasks(), base::Background(), [&] { ran = true; }),
            errors::ErrContextCancelled);
  EXPECT_FALSE(ran);
}

// Linux lists one directory entry per live thread of the process here.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(BackgroundTasksTest, PauseAndResumeAllInFlightDuringShutdownEndWithIt) {
  auto& store = Registry()->Store();
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u" + n, .ownerID = "t1", .name = "u" + n}), nullptr);
    ASSERT_EQ(store.SaveDownloadInfo({.transferID = "d" + n, .name = "d" + n}), nullptr);
  }
  // Taken before the caller and stopper threads exist; both are joined before the count is
  // compared.
  const size_t before = threadCount();
  std::atomic<bool> stop = false;
  std::atomic<int> rounds = 0;
  std::thread caller([&] {
    const char* targets[] = {"/api/v1/uploads/resume", "/api/v1/downloads/resume", "/api/v1/uploads/pause",
                             "/api/v1/downloads/pause"};
    while (!stop) {
      for (const char* target : targets) (void)Do({.method = "POST", .target = target});
      ++rounds;
    }
  });
  // Three full rounds of the four targets, twelve calls, have been made before the shutdown
  // starts, so there is work for it to end.
  ASSERT_TRUE(test::WaitFor([&] { return rounds >= 3; }));
  std::thread stopper([&] { agent_->Shutdown(); });
  // The caller keeps sending until the service's context has ended, so requests overlap the
  // shutdown instead of stopping ahead of it.
  ASSERT_TRUE(test::WaitFor([&] { return Ctx().Done(); }));
  stop = true;
  caller.join();
  stopper.join();
  // A marker: an entry logged by a task that outlived the shutdown would come after it and fail
  // the last check.
  logger_->Info("shutdown returned");

  // Everything the calls started ended inside the shutdown; nothing holds a transfer, and the
  // threads they ran on are gone.
  EXPECT_EQ(uploads_->Tasks().Running(), 0u);
  EXPECT_TRUE(Registry()->GetTransferRefcounts().empty());
  // Polled, since a thread's entry can remain for a moment after its work is done.
  EXPECT_TRUE(test::WaitFor([&] { return threadCount() <= before; })) << threadCount() << " vs " << before;
  const auto entries = logger_->Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, "shutdown returned")
      << "logged after the shutdown: " << entries.back().message;
}

}  // namespace
}  // namespace vusk::restapi::handlers
