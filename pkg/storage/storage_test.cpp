#include "pkg/storage/storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pkg/errors/codes.h"
#include "pkg/rollback/rollback.h"
#include "pkg/storage/testing.h"
#include "test/wait.h"

namespace vusk::storage {
namespace {

using test::WaitFor;
using testing::TestDatabase;

void ExpectRefused(const errors::ErrorPtr& err, const std::string& text, int64_t code) {
  ASSERT_NE(err, nullptr) << "expected " << text;
  EXPECT_EQ(err->Message(), text);
  EXPECT_EQ(err->Code(), code);
}

// Runs statements as one queued write job.
void RunSQL(Manager& m, const std::string& sql) {
  auto err = m.QueueAndWait([&](Tx& tx) {
    auto r = tx.Exec(sql);
    return WorkResult{r.err ? errors::New(r.err, errors::kCodeCreateTable) : nullptr};
  });
  ASSERT_EQ(err, nullptr) << base::Message(err);
}

int64_t CountRows(Manager& m, const std::string& table) {
  int64_t n = -1;
  auto err = m.AsyncJob([&](Tx& tx) -> WorkResult {
    if (auto f = tx.QueryRow("SELECT COUNT(*) FROM " + table).Scan(n))
      return {errors::New(f, errors::kCodeQuery)};
    return {};
  });
  EXPECT_EQ(err, nullptr) << base::Message(err);
  return n;
}

TEST(Manager, StatesAndTheirRefusals) {
  TestDatabase t;
  Manager fresh(t.db, t.logger);
  ExpectRefused(fresh.Stop(), "not running", errors::kCodeManagerState);
  ExpectRefused(fresh.QueueJob([](Tx&) { return WorkResult{}; }).err, "db manager is not running",
                errors::kCodeManagerState);
  ExpectRefused(fresh.AsyncJob([](Tx&) { return WorkResult{}; }), "db manager is not running",
                errors::kCodeManagerState);

  ASSERT_EQ(fresh.Start(), nullptr);
  ExpectRefused(fresh.Start(), "already running", errors::kCodeManagerStart);

  // Hold the writer inside a job so that the stop stays in progress while we look at it.
  std::atomic<bool> in_job{false};
  base::OneShot<bool> release;
  auto [blocker, qerr] = fresh.QueueJob([&](Tx&) {
    in_job = true;
    release.Wait();
    return WorkResult{};
  });
  ASSERT_EQ(qerr, nullptr);
  ASSERT_TRUE(WaitFor([&] { return in_job.load(); }));
  auto [queued, q2err] = fresh.QueueJob([](Tx& tx) {
    auto r = tx.Exec("CREATE TABLE Late (X int)");
    return WorkResult{r.err ? errors::New(r.err, errors::kCodeCreateTable) : nullptr};
  });
  ASSERT_EQ(q2err, nullptr);

  std::thread stopper([&] { EXPECT_EQ(fresh.Stop(), nullptr); });
  // Wait until the stop has cancelled: from then on jobs are refused as shutting down.
  errors::ErrorPtr refusal;
  ASSERT_TRUE(
      WaitFor([&] { return (refusal = fresh.QueueJob([](Tx&) { return WorkResult{}; }).err) != nullptr; }));
  ExpectRefused(refusal, "db manager is shutting down", errors::kCodeManagerState);
  ExpectRefused(fresh.Start(), "shutting down", errors::kCodeManagerStart);
  ExpectRefused(fresh.Stop(), "already shutting down", errors::kCodeManagerState);
  auto async_err = fresh.AsyncJob([](Tx&) { return WorkResult{}; });
  ASSERT_NE(async_err, nullptr);
  EXPECT_EQ(async_err->Code(), errors::kCodeTransaction);
  EXPECT_EQ(async_err->Message(), "failed to start async db transaction: context canceled");

  release.Set(true);
  stopper.join();
  // Both jobs accepted before the stop got their results. The one running when the stop came in
  // lost its transaction with the context; the waiting one ran in the drain.
  auto first = blocker.Wait();
  ASSERT_TRUE(first);
  ASSERT_NE(first->Error, nullptr);
  EXPECT_EQ(first->Error->Code(), errors::kCodeTransaction);
  EXPECT_EQ(first->Error->Message(), "failed to commit db transaction: context canceled");
  auto second = queued.Wait();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Error, nullptr) << base::Message(second->Error);

  ExpectRefused(fresh.Stop(), "not running", errors::kCodeManagerState);
  ExpectRefused(fresh.QueueJob([](Tx&) { return WorkResult{}; }).err, "db manager is not running",
                errors::kCodeManagerState);
  ExpectRefused(fresh.AsyncJob([](Tx&) { return WorkResult{}; }), "db manager is not running",
                errors::kCodeManagerState);

  // It starts again after a stop.
  ASSERT_EQ(fresh.Start(), nullptr);
  EXPECT_EQ(CountRows(fresh, "Late"), 0);
  EXPECT_EQ(fresh.Stop(), nullptr);
}

TEST(Manager, FailedUnitRollsBackItsTransactionAndItsMemory) {
  TestDatabase t;
  Manager& m = *t.manager;
  RunSQL(m, "CREATE TABLE A (X int)");

  std::vector<std::string> memory = {"kept"};
  const errors::ErrorPtr failure = errors::New("unit failed", 0x30011);
  std::string read;
  auto unit = [&](Tx& tx) -> WorkResult {
    rollback::Builder undo;
    tx.Exec("INSERT INTO A VALUES (1)");
    memory.push_back("first");
    undo.Add([&] { memory.pop_back(); });
    memory.push_back("second");
    undo.Add([&] { memory.pop_back(); });
    read = "partial";
    return {failure, undo.RollbackFunc()};
  };

  // Through the queue: the unit's very Error, after the unit has ended.
  auto err = m.QueueAndWait(unit);
  EXPECT_EQ(err, failure);
  EXPECT_EQ(read, "partial");
  EXPECT_EQ(memory, std::vector<std::string>{"kept"});
  EXPECT_EQ(CountRows(m, "A"), 0);

  // On the caller's thread alike.
  auto aerr = m.AsyncJob(unit);
  EXPECT_EQ(aerr, failure);
  EXPECT_EQ(memory, std::vector<std::string>{"kept"});
  EXPECT_EQ(CountRows(m, "A"), 0);

  // A read job's writes are kept when it succeeds.
  ASSERT_EQ(m.AsyncJob([](Tx& tx) {
    tx.Exec("INSERT INTO A VALUES (7)");
    return WorkResult{};
  }),
            nullptr);
  EXPECT_EQ(CountRows(m, "A"), 1);
}

TEST(Manager, FailedCommitCallsTheUndoOnceAndReportsTheTransaction) {
  TestDatabase t;
  ASSERT_EQ(t.db->Exec("PRAGMA foreign_keys=ON").err, nullptr);
  Manager& m = *t.manager;
  RunSQL(m,
         "CREATE TABLE P (ID int PRIMARY KEY);"
         "CREATE TABLE C (P int REFERENCES P(ID) DEFERRABLE INITIALLY DEFERRED)");
  // The orphan row is accepted by the insert and refused only by the commit.
  auto orphan = [](int* undone) {
    return [undone](Tx& tx) -> WorkResult {
      if (auto r = tx.Exec("INSERT INTO C VALUES (42)"); r.err)
        return {errors::New(r.err, errors::kCodeInsert)};
      return {nullptr, [undone] { ++*undone; }};
    };
  };
  int undone = 0;
  auto err = m.QueueAndWait(orphan(&undone));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeTransaction);
  EXPECT_EQ(err->Message(), "failed to commit db transaction: FOREIGN KEY constraint failed");
  EXPECT_EQ(undone, 1);

  int async_undone = 0;
  auto aerr = m.AsyncJob(orphan(&async_undone));
  ASSERT_NE(aerr, nullptr);
  EXPECT_EQ(aerr->Code(), errors::kCodeTransaction);
  EXPECT_EQ(aerr->Message(), "failed to commit async db transaction: FOREIGN KEY constraint failed");
  EXPECT_EQ(async_undone, 1);

  // The writer goes on, and nothing of the failed jobs was kept.
  EXPECT_EQ(CountRows(m, "C"), 0);
  RunSQL(m, "INSERT INTO P VALUES (1)");
  EXPECT_EQ(CountRows(m, "P"), 1);
}

TEST(Manager, JobsRunOneAtATimeInOrderAndAllGetResultsAtStop) {
  TestDatabase t;
  Manager& m = *t.manager;
  RunSQL(m, "CREATE TABLE Log (N int)");
  constexpr int kJobs = 300;
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::vector<int> ran(kJobs, -1);  // what each job left for its waiter
  auto add = [&](int i) {
    auto [r, err] = m.QueueJob([&, i](Tx& tx) {
      if (running.fetch_add(1) != 0) overlap = true;
      tx.Exec("INSERT INTO Log VALUES (?)", i);
      running.fetch_sub(1);
      ran[static_cast<size_t>(i)] = i;
      return WorkResult{};
    });
    EXPECT_EQ(err, nullptr);
    return r;
  };
  // Half run while the manager runs; the writer is then held while the rest queue up and the
  // stop comes in, so they run in the drain.
  std::vector<base::OneShot<JobResult>> results;
  results.reserve(kJobs);
  for (int i = 0; i < kJobs / 2; ++i) results.push_back(add(i));
  ASSERT_TRUE(results.back().Wait());
  std::atomic<bool> held{false};
  base::OneShot<bool> release;
  auto [blocker, berr] = m.QueueJob([&](Tx&) {
    held = true;
    release.Wait();
    return WorkResult{};
  });
  ASSERT_EQ(berr, nullptr);
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  for (int i = kJobs / 2; i < kJobs; ++i) results.push_back(add(i));
  std::thread stopper([&] { EXPECT_EQ(m.Stop(), nullptr); });
  ASSERT_TRUE(WaitFor([&] { return m.QueueJob([](Tx&) { return WorkResult{}; }).err != nullptr; }));
  release.Set(true);
  stopper.join();  // Stop returns only when every accepted job has its result
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(results[i].Ready()) << i;
    auto r = results[i].Wait();
    EXPECT_EQ(r->Error, nullptr) << i << ": " << base::Message(r->Error);
    EXPECT_EQ(ran[static_cast<size_t>(i)], i);
  }
  EXPECT_FALSE(overlap.load());
  ASSERT_EQ(m.Start(), nullptr);
  std::vector<int64_t> order;
  auto err = m.AsyncJob([&order](Tx& tx) -> WorkResult {
    auto rows = tx.Query("SELECT N FROM Log ORDER BY rowid");
    while (rows.Next()) {
      int64_t n;
      EXPECT_EQ(rows.Scan(n), nullptr);
      order.push_back(n);
    }
    return {};
  });
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(order.size(), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[i], i);
}

// Holds the writer until released, so the jobs queued meanwhile are taken together.
struct HeldWriter {
  explicit HeldWriter(Manager& m) {
    auto [r, err] = m.QueueJob([this](Tx&) {
      held = true;
      release.Wait();
      return WorkResult{};
    });
    EXPECT_EQ(err, nullptr);
    EXPECT_TRUE(WaitFor([this] { return held.load(); }));
  }
  std::atomic<bool> held{false};
  base::OneShot<bool> release;
};

TEST(Manager, WaitingUnitsShareACommitAndAFailedOneIsUndoneAlone) {
  TestDatabase t;
  ASSERT_EQ(t.db->Exec("PRAGMA foreign_keys=ON").err, nullptr);
  Manager& m = *t.manager;
  RunSQL(m,
         "CREATE TABLE A (X int);"
         "CREATE TABLE P (ID int PRIMARY KEY);"
         "CREATE TABLE C (P int REFERENCES P(ID) DEFERRABLE INITIALLY DEFERRED)");
  const errors::ErrorPtr failure = errors::New("unit failed", 0x30011);
  std::atomic<int> undone{0};
  std::vector<int> ran(50, -1);  // what each of the first batch's units left for its waiter
  auto insert = [&](int x, bool fail) {
    return m.QueueJob([&, x, fail](Tx& tx) -> WorkResult {
      tx.Exec("INSERT INTO A VALUES (?)", x);
      if (x < static_cast<int>(ran.size())) ran[static_cast<size_t>(x)] = x;
      return {fail ? failure : nullptr, [&] { ++undone; }};
    });
  };

  {
    HeldWriter writer(m);
    std::vector<base::OneShot<JobResult>> results;
    results.reserve(50);
    for (int i = 0; i < 50; ++i) results.push_back(insert(i, i == 20).value);
    writer.release.Set(true);
    for (int i = 0; i < 50; ++i) {
      auto r = results[i].Wait();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Error, i == 20 ? failure : nullptr) << i;
      EXPECT_EQ(ran[static_cast<size_t>(i)], i);
    }
  }
  EXPECT_EQ(CountRows(m, "A"), 49);
  EXPECT_EQ(undone, 1);

  // A commit that fails loses the whole batch: every kept unit hears of it and is undone.
  undone = 0;
  {
    HeldWriter writer(m);
    std::vector<base::OneShot<JobResult>> results;
    results.reserve(4);
    for (int i = 0; i < 3; ++i) results.push_back(insert(100 + i, false).value);
    results.push_back(m.QueueJob([&](Tx& tx) -> WorkResult {
                         tx.Exec("INSERT INTO C VALUES (42)");
                         return {nullptr, [&] { ++undone; }};
                       }).value);
    writer.release.Set(true);
    for (auto& result : results) {
      auto r = result.Wait();
      ASSERT_TRUE(r);
      ASSERT_NE(r->Error, nullptr);
      EXPECT_EQ(r->Error->Code(), errors::kCodeTransaction);
      EXPECT_EQ(r->Error->Message(), "failed to commit db transaction: FOREIGN KEY constraint failed");
    }
  }
  EXPECT_EQ(undone, 4);
  EXPECT_EQ(CountRows(m, "A"), 49);
  EXPECT_EQ(CountRows(m, "C"), 0);
}

uint64_t Transactions(const Manager& m) {
  uint64_t n = 0;
  for (uint64_t b : m.CommitSeconds().buckets) n += b;
  return n;
}

// The depth counts the jobs behind a busy writer and falls as it takes them; each transaction
// (a lone job or a batch) is one observation of the commit time.
TEST(Manager, QueueDepthAndCommitTimesFollowTheWriter) {
  TestDatabase t;
  Manager& m = *t.manager;
  RunSQL(m, "CREATE TABLE A (X int)");
  const uint64_t before = Transactions(m);
  EXPECT_EQ(m.QueueDepth(), 0);
  std::vector<base::OneShot<JobResult>> results;
  {
    HeldWriter writer(m);
    EXPECT_EQ(m.QueueDepth(), 0);
    for (int i = 0; i < 5; ++i) {
      results.push_back(m.QueueJob([i](Tx& tx) -> WorkResult {
                           auto r = tx.Exec("INSERT INTO A VALUES (?)", i);
                           return {r.err ? errors::New(r.err, errors::kCodeQuery) : nullptr};
                         }).value);
      EXPECT_EQ(m.QueueDepth(), i + 1);
    }
    writer.release.Set(true);
    for (auto& result : results) {
      auto r = result.Wait();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Error, nullptr);
    }
  }
  EXPECT_EQ(m.QueueDepth(), 0);
  EXPECT_EQ(Transactions(m), before + 2);  // the held job alone, then the five in one batch
  EXPECT_GT(m.CommitSeconds().sum, 0);
  EXPECT_EQ(CountRows(m, "A"), 5);
}

TEST(Manager, ReadsOnOtherThreadsWaitForTheWritersTransaction) {
  TestDatabase t;
  Manager& m = *t.manager;
  RunSQL(m, "CREATE TABLE A (X int)");
  std::vector<std::thread> readers;
  readers.reserve(4);
  std::atomic<int> bad{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto err = m.AsyncJob([](Tx& tx) -> WorkResult {
          int64_t n = 0;
          if (auto f = tx.QueryRow("SELECT COUNT(*) FROM A").Scan(n))
            return {errors::New(f, errors::kCodeQuery)};
          return {};
        });
        if (err) ++bad;
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(m.QueueAndWait([i](Tx& tx) {
      tx.Exec("INSERT INTO A VALUES (?)", i);
      return WorkResult{};
    }),
              nullptr);
  }
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(CountRows(m, "A"), 100);
}

}  // namespace
}  // namespace vusk::storage
