#include "pkg/storage/checkpointer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pkg/errors/codes.h"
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
    auto [out, err] = t.manager->QueueAndWait([&](Tx& tx) {
      auto r = tx.Exec(sql);
      return WorkResult{{}, nullptr, r.err ? errors::New(r.err, errors::kCodeInsert) : nullptr};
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
  auto [out, err] = t.manager->Read([](Tx& tx) -> WorkResult {
    int64_t n = 0;
    if (auto f = tx.QueryRow("SELECT COUNT(*) FROM T").Scan(n)) return {{}, nullptr, errors::New(f, 1)};
    return {n};
  });
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(OutputAs<int64_t>(out), 7);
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
