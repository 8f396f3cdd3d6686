/*
 * Checks what a read beside the writer can rely on: it sees earlier commits, cannot write, does
 * not queue behind an open write transaction, and waits when its pool is used up. Rows go in
 * through the manager's write jobs and come back through Manager::Read, or through a pool built in
 * the test where its size matters. Tests that need an overlap park a unit inside its transaction
 * on a one-shot, which must be set before the threads are joined.
 */
#include "pkg/storage/read_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/oneshot.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/testing.h"
#include "test/wait.h"

namespace vusk::storage {
namespace {

using test::WaitFor;
using testing::TestDatabase;

constexpr auto kLong = std::chrono::seconds(60);

// A fatal assertion leaves only this helper, so the calling test carries on after a failed write.
void Write(Manager& m, const std::string& sql) {
  auto err = m.QueueAndWait([&](Tx& tx) {
    auto r = tx.Exec(sql);
    return WorkResult{r.err ? errors::New(r.err, errors::kCodeInsert) : nullptr};
  });
  ASSERT_EQ(err, nullptr) << base::Message(err);
}

WorkResult Count(Tx& tx, int64_t& n) {
  if (auto f = tx.QueryRow("SELECT COUNT(*) FROM T").Scan(n)) return {errors::New(f, errors::kCodeQuery)};
  return {};
}

TEST(ReadPool, EachReadSeesEveryCommitBeforeIt) {
  TestDatabase t;
  Write(*t.manager, "CREATE TABLE T (X INTEGER)");
  for (int i = 1; i <= 50; ++i) {
    Write(*t.manager, "INSERT INTO T (X) VALUES (" + std::to_string(i) + ")");
    int64_t max = 0;
    // The values rise, so a stale snapshot shows at once: in round 7 it would give 6. The pool
    // hands out the connection returned last, so reads in sequence also prove that a reused one
    // moves on.
    auto err = t.manager->Read([&max](Tx& tx) -> WorkResult {
      if (auto f = tx.QueryRow("SELECT MAX(X) FROM T").Scan(max)) return {errors::New(f, 1)};
      return {};
    });
    ASSERT_EQ(err, nullptr) << base::Message(err);
    ASSERT_EQ(max, i);
  }
}

TEST(ReadPool, AReadCannotWrite) {
  TestDatabase t;
  Write(*t.manager, "CREATE TABLE T (X INTEGER)");
  // The refusal comes from the connection's mode=ro; BeginTx does not enforce its read-only mark.
  auto err = t.manager->Read([](Tx& tx) -> WorkResult {
    auto r = tx.Exec("INSERT INTO T (X) VALUES (1)");
    return {r.err ? errors::New(r.err, errors::kCodeInsert) : nullptr};
  });
  ASSERT_NE(err, nullptr);
  int64_t n = -1;
  auto countErr = t.manager->Read([&](Tx& tx) { return Count(tx, n); });
  ASSERT_EQ(countErr, nullptr) << base::Message(countErr);
  EXPECT_EQ(n, 0);
}

TEST(ReadPool, ReadsDoNotWaitForTheWritersBatch) {
  TestDatabase t;
  Write(*t.manager, "CREATE TABLE T (X INTEGER)");
  Write(*t.manager, "INSERT INTO T (X) VALUES (1)");
  // The writer holds its transaction open, with a row written and not committed.
  std::atomic<bool> writing{false};
  base::OneShot<bool> release;
  auto [held, qerr] = t.manager->QueueJob([&](Tx& tx) {
    auto r = tx.Exec("INSERT INTO T (X) VALUES (2)");
    // Set after the insert, so the reader starts with the uncommitted row already in place.
    writing = true;
    release.Wait();
    return WorkResult{r.err ? errors::New(r.err, errors::kCodeInsert) : nullptr};
  });
  ASSERT_EQ(qerr, nullptr);
  ASSERT_TRUE(WaitFor([&] { return writing.load(); }, kLong));

  std::atomic<bool> read{false};
  int64_t n = -1;
  errors::ErrorPtr readErr;
  std::thread reader([&] {
    readErr = t.manager->Read([&](Tx& tx) { return Count(tx, n); });
    read = true;
  });
  // Kept and asserted only after the join: a fatal assertion here would destroy a joinable thread
  // and end the process.
  const bool answered = WaitFor([&] { return read.load(); }, kLong);
  release.Set(true);
  reader.join();
  ASSERT_TRUE(answered) << "the read waited for the writer";
  ASSERT_EQ(readErr, nullptr) << base::Message(readErr);
  EXPECT_EQ(n, 1);  // the uncommitted row is not seen
  auto done = held.Wait();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Error, nullptr);
}

TEST(ReadPool, IsBounded) {
  TestDatabase t;
  Write(*t.manager, "CREATE TABLE T (X INTEGER)");
  ReadPool pool(t.db->Path(), 2);
  ASSERT_EQ(pool.Size(), 2u);
  std::atomic<int> inside{0};
  base::OneShot<bool> release;
  auto hold = [&](Tx& tx) {
    int64_t n = 0;
    WorkResult w = Count(tx, n);
    inside++;
    release.Wait();
    return w;
  };
  std::vector<std::thread> readers;
  readers.reserve(3);
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] { EXPECT_EQ(pool.Read(base::Background(), hold), nullptr); });
  }
  ASSERT_TRUE(WaitFor([&] { return inside.load() == 2; }, kLong));
  std::atomic<bool> third{false};
  readers.emplace_back([&] {
    EXPECT_EQ(pool.Read(base::Background(),
                        [&](Tx&) {
                          third = true;
                          return WorkResult{};
                        }),
              nullptr);
  });
  // take() counts itself and starts waiting under one lock, so seeing 1 here means the third read
  // is already blocked.
  ASSERT_TRUE(WaitFor([&] { return pool.Waiting() == 1; }, kLong));
  EXPECT_FALSE(third.load());
  release.Set(true);
  for (auto& r : readers) r.join();
  EXPECT_TRUE(third.load());
  EXPECT_EQ(pool.Waiting(), 0u);
}

TEST(ReadPool, RefusedWhileTheManagerIsNotRunning) {
  TestDatabase t;
  Manager stopped(t.db, t.logger);
  // The unit itself would succeed, so an error can only be the manager's refusal.
  auto err = stopped.Read([](Tx&) { return WorkResult{}; });
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "db manager is not running");
  EXPECT_EQ(err->Code(), errors::kCodeManagerState);
}

}  // namespace
}  // namespace vusk::storage
