#include "pkg/storage/checkpointer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "pkg/errors/codes.h"
#include "pkg/storage/read_pool.h"
#include "pkg/storage/testing.h"
#include "test/wait.h"

namespace vusk::storage {
namespace {

using testing::TestDatabase;

constexpr auto kCheckpointWait = std::chrono::seconds(60);

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The writer's commits leave the journal to the checkpointer: the file holds nothing of the rows
// until it has run, and then everything, while the writer goes on.
TEST(Checkpointer, CopiesTheJournalBackBesideTheWriter) {
  TestDatabase t;
  auto write = [&](const std::string& sql) {
    auto err = t.manager->QueueAndWait([&](Tx& tx) {
      auto r = tx.Exec(sql);
      return WorkResult{r.err ? errors::New(r.err, errors::kCodeInsert) : nullptr};
    });
    ASSERT_EQ(err, nullptr) << base::Message(err);
  };
  write("CREATE TABLE T (X BLOB)");
  const std::string file = t.dir.Join("data.db");
  const int64_t empty = FileSize(file);
  // A megabyte (256 pages) a commit: the fourth takes the journal past the threshold.
  for (int i = 0; i < 3; ++i) write("INSERT INTO T (X) VALUES (zeroblob(1048576))");
  EXPECT_EQ(t.manager->Checkpoints(), 0U);
  EXPECT_EQ(FileSize(file), empty);
  for (int i = 0; i < 3; ++i) write("INSERT INTO T (X) VALUES (zeroblob(1048576))");
  ASSERT_TRUE(test::WaitFor([&] { return t.manager->Checkpoints() >= 1; }, kCheckpointWait));
  EXPECT_GE(FileSize(file), int64_t{4} << 20);
  write("INSERT INTO T (X) VALUES (zeroblob(16))");
  int64_t n = 0;
  auto err = t.manager->Read([&n](Tx& tx) -> WorkResult {
    if (auto f = tx.QueryRow("SELECT COUNT(*) FROM T").Scan(n)) return {errors::New(f, 1)};
    return {};
  });
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(n, 7);
}

// A copy beside the writer never catches up with commits that never pause, and a journal that
// is never copied back whole never starts over: it grew by gigabytes under a 100,000-file
// package. Once it is a few thresholds long, the writer's commit copies the rest back and the
// journal starts over, while a reader reads beside it all along.
TEST(Checkpointer, TheJournalStartsOverUnderCommitsThatNeverPause) {
  test::TempDir dir;
  auto db = DB::Open(dir.Join("data.db"), OpenOptions{"cache=shared", 0600}).value;
  ASSERT_EQ(ConfigurePragmas(*db), nullptr);
  ASSERT_EQ(db->Exec("CREATE TABLE T (X BLOB)").err, nullptr);
  constexpr int kPages = 20;
  Checkpointer checkpointer(db->Path(), nullptr, kPages);
  int longest = 0;
  int startsOver = 0;
  int last = 0;
  db->SetCommitHook([&](int pages) {
    longest = std::max(longest, pages);
    if (pages < last) ++startsOver;
    last = pages;
    return checkpointer.Committed(pages);
  });
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    ReadPool pool(db->Path(), 1);
    while (writing) {
      auto err = pool.Read(base::Background(), [](Tx& tx) -> WorkResult {
        int64_t n = 0;
        if (auto f = tx.QueryRow("SELECT COUNT(*) FROM T").Scan(n)) return {errors::New(f, 1)};
        return {};
      });
      EXPECT_EQ(err, nullptr) << base::Message(err);
      ++reads;
    }
  });
  ASSERT_TRUE(test::WaitFor([&] { return reads > 0; }, kCheckpointWait));
  constexpr int kCommits = 1000;
  for (int i = 0; i < kCommits; ++i) {
    ASSERT_EQ(db->Exec("INSERT INTO T (X) VALUES (zeroblob(2048))").err, nullptr);
  }
  writing = false;
  reader.join();
  db->SetCommitHook(nullptr);
  EXPECT_GE(startsOver, 3);
  EXPECT_LT(longest, kCommits / 2) << "the journal kept growing";
  ASSERT_EQ(db->Close(), nullptr);
}

// Once the manager has stopped, the engine checkpoints at the commits' ends again.
TEST(Checkpointer, AStoppedManagerGivesTheCheckpointsBack) {
  TestDatabase t;
  ASSERT_EQ(t.manager->Stop(), nullptr);
  ASSERT_EQ(t.db->Exec("CREATE TABLE T (X BLOB)").err, nullptr);
  const std::string file = t.dir.Join("data.db");
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(t.db->Exec("INSERT INTO T (X) VALUES (zeroblob(1048576))").err, nullptr);
  EXPECT_GT(FileSize(file), int64_t{4} << 20);
  EXPECT_EQ(t.manager->Checkpoints(), 0U);
}

}  // namespace
}  // namespace vusk::storage
