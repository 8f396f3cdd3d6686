#include "pkg/storage/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "test/temp_dir.h"

namespace vusk::storage {
namespace {

using test::TempDir;

DBPtr OpenIn(const TempDir& dir, const std::string& name = "data.db") {
  auto [db, err] = DB::Open(dir.Join(name), OpenOptions{"cache=shared", 0600});
  EXPECT_EQ(err, nullptr);
  return db;
}

std::unique_ptr<Tx> Begin(DB& db, const base::Context& ctx = base::Background()) {
  auto [tx, err] = db.BeginTx(ctx, false);
  EXPECT_EQ(err, nullptr) << base::Message(err);
  return std::move(tx);
}

TEST(Sqlite, ValuesRoundTripThroughBoundParameters) {
  TempDir dir;
  auto db = OpenIn(dir);
  ASSERT_EQ(db->Exec("CREATE TABLE T (I INTEGER, R REAL, S TEXT, B BLOB, F BOOLEAN, D DATETIME, N TEXT)").err,
            nullptr);
  const base::Time when = base::Time::Date(2024, 3, 9, 17, 4, 5, 120000000, -5 * 3600);
  const std::string tricky = "it's \"quoted\"; DROP TABLE T; --";
  ASSERT_EQ(db->Exec("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?)", int64_t{1} << 40, 2.5, tricky,
                     std::vector<uint8_t>{0, 1, 255}, true, when, std::optional<std::string>())
                .err,
            nullptr);

  auto [tx, err] = db->BeginTx(base::Background(), true);
  ASSERT_EQ(err, nullptr);
  int64_t i = 0;
  double r = 0;
  std::string s;
  std::vector<uint8_t> b;
  bool f = false;
  base::Time d;
  std::optional<std::string> n = "set";
  ASSERT_EQ(tx->QueryRow("SELECT I, R, S, B, F, D, N FROM T").Scan(i, r, s, b, f, d, n), nullptr);
  EXPECT_EQ(i, int64_t{1} << 40);
  EXPECT_EQ(r, 2.5);
  EXPECT_EQ(s, tricky);
  EXPECT_EQ(b, (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_TRUE(f);
  EXPECT_EQ(d, when);  // same instant and offset
  EXPECT_FALSE(n.has_value());

  // The stored text of a time is the database's timestamp form.
  std::string text;
  ASSERT_EQ(tx->QueryRow("SELECT D FROM T").Scan(text), nullptr);
  EXPECT_EQ(text, "2024-03-09 17:04:05.12-05:00");

  // NULL into a plain destination fails, as does a text that is no number.
  std::string plain;
  FailurePtr null_err = tx->QueryRow("SELECT N FROM T").Scan(plain);
  ASSERT_NE(null_err, nullptr);
  EXPECT_NE(null_err->Message().find("converting NULL to string is unsupported"), std::string::npos);
  EXPECT_NE(tx->QueryRow("SELECT S FROM T").Scan(i), nullptr);
  EXPECT_NE(tx->QueryRow("SELECT I, R FROM T").Scan(i), nullptr);  // column count differs

  EXPECT_EQ(tx->QueryRow("SELECT I FROM T WHERE S = ?", "nothing").Scan(i), ErrNoRows());
  EXPECT_EQ(tx->Commit(), nullptr);
}

TEST(Sqlite, ExecRunsEveryStatementAndReportsTheEngineText) {
  TempDir dir;
  auto db = OpenIn(dir);
  auto r = db->Exec(
      "CREATE TABLE A (X int); CREATE TABLE B (Y int);\n INSERT INTO A VALUES (?); INSERT INTO B VALUES (?);",
      1, 2);
  ASSERT_EQ(r.err, nullptr) << base::Message(r.err);
  auto tx = Begin(*db);
  int64_t x = 0, y = 0;
  ASSERT_EQ(tx->QueryRow("SELECT X FROM A").Scan(x), nullptr);
  ASSERT_EQ(tx->QueryRow("SELECT Y FROM B").Scan(y), nullptr);
  EXPECT_EQ(x + y, 3);

  auto missing = tx->Exec("SELECT Number FROM Nowhere");
  ASSERT_NE(missing.err, nullptr);
  EXPECT_EQ(missing.err->Message(), "no such table: Nowhere");
  EXPECT_EQ(SqliteCode(missing.err), SQLITE_ERROR);
  EXPECT_NE(tx->Exec("INSERT INTO A VALUES (?)").err, nullptr);        // too few arguments
  EXPECT_NE(tx->Exec("INSERT INTO A VALUES (?)", 1, 2).err, nullptr);  // too many

  // A reused statement starts afresh: rows of an earlier run do not linger.
  for (int round = 0; round < 3; ++round) {
    auto ins = tx->Exec("INSERT INTO A VALUES (?)", 10 + round);
    ASSERT_EQ(ins.err, nullptr);
    EXPECT_EQ(ins.rows_affected, 1);
    auto rows = tx->Query("SELECT X FROM A WHERE X >= ? ORDER BY X", 10);
    int count = 0;
    while (rows.Next()) {
      int64_t v = 0;
      ASSERT_EQ(rows.Scan(v), nullptr);
      EXPECT_EQ(v, 10 + count);
      ++count;
    }
    EXPECT_EQ(rows.Err(), nullptr);
    EXPECT_EQ(count, round + 1);
  }
  EXPECT_EQ(tx->Rollback(), nullptr);
  EXPECT_EQ(tx->Commit(), ErrTxDone());
}

TEST(Sqlite, TransactionEndsWithItsContext) {
  TempDir dir;
  auto db = OpenIn(dir);
  ASSERT_EQ(db->Exec("CREATE TABLE A (X int)").err, nullptr);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto tx = Begin(*db, ctx);
  ASSERT_EQ(tx->Exec("INSERT INTO A VALUES (1)").err, nullptr);
  cancel();
  auto after = tx->Exec("INSERT INTO A VALUES (2)");
  EXPECT_TRUE(base::Is(after.err, base::Canceled()));
  EXPECT_TRUE(base::Is(tx->Commit(), base::Canceled()));
  EXPECT_EQ(tx->Rollback(), nullptr);  // already rolled back
  tx.reset();

  auto check = Begin(*db);
  int64_t n = -1;
  ASSERT_EQ(check->QueryRow("SELECT COUNT(*) FROM A").Scan(n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(check->Rollback(), nullptr);

  auto [never, err] = db->BeginTx(ctx, false);
  EXPECT_EQ(never, nullptr);
  EXPECT_TRUE(base::Is(err, base::Canceled()));
}

// Flushes asked for by a transaction run once per key, before the commit (the rows are not yet
// visible to another connection), and a failed one fails the commit and rolls everything back.
TEST(Sqlite, FlushesRunOncePerKeyBeforeTheCommitAndAFailedOneRollsBack) {
  TempDir dir;
  auto db = OpenIn(dir);
  ASSERT_EQ(db->Exec("CREATE TABLE A (X int)").err, nullptr);
  auto [other, otherErr] = DB::Open(dir.Join("data.db"), OpenOptions{"cache=private", 0});
  ASSERT_EQ(otherErr, nullptr);
  auto rowsSeenElsewhere = [&] {
    int64_t n = -1;
    EXPECT_EQ(other->QueryRow("SELECT COUNT(*) FROM A").Scan(n), nullptr);
    return n;
  };
  std::vector<std::string> ran;
  auto tx = Begin(*db);
  ASSERT_EQ(tx->Exec("INSERT INTO A VALUES (1)").err, nullptr);
  for (const char* key : {"/d1", "/d2", "/d1"}) {
    tx->FlushBeforeCommit(key, [&, key]() -> FailurePtr {
      ran.push_back(std::string(key) + " seen " + std::to_string(rowsSeenElsewhere()));
      return nullptr;
    });
  }
  EXPECT_EQ(tx->Commit(), nullptr);
  EXPECT_EQ(ran, (std::vector<std::string>{"/d1 seen 0", "/d2 seen 0"}));
  EXPECT_EQ(rowsSeenElsewhere(), 1);

  tx = Begin(*db);
  ASSERT_EQ(tx->Exec("INSERT INTO A VALUES (2)").err, nullptr);
  tx->FlushBeforeCommit("/d1", [] { return base::NewFailure("fsync /d1: input/output error"); });
  FailurePtr f = tx->Commit();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Message(), "fsync /d1: input/output error");
  tx.reset();
  EXPECT_EQ(rowsSeenElsewhere(), 1);
  // The connection is free again: the failed commit left no transaction open.
  EXPECT_EQ(db->Exec("INSERT INTO A VALUES (3)").err, nullptr);
  EXPECT_EQ(rowsSeenElsewhere(), 2);
  EXPECT_EQ(other->Close(), nullptr);
}

TEST(Sqlite, OneConnectionSharedOneTransactionAtATime) {
  TempDir dir;
  auto db = OpenIn(dir);
  ASSERT_EQ(db->Exec("CREATE TABLE A (X int)").err, nullptr);
  auto tx = Begin(*db);
  // The holder's own thread is refused rather than left waiting for itself.
  auto [again, self_err] = db->BeginTx(base::Background(), true);
  EXPECT_EQ(again, nullptr);
  EXPECT_NE(self_err, nullptr);
  EXPECT_NE(db->Exec("SELECT 1").err, nullptr);

  std::atomic<bool> began{false};
  std::thread other([&] {
    auto t2 = Begin(*db);
    began = true;
    int64_t n = 0;
    EXPECT_EQ(t2->QueryRow("SELECT COUNT(*) FROM A").Scan(n), nullptr);
    EXPECT_EQ(n, 1);  // sees the first transaction's committed row
    EXPECT_EQ(t2->Commit(), nullptr);
  });
  ASSERT_EQ(tx->Exec("INSERT INTO A VALUES (1)").err, nullptr);
  EXPECT_FALSE(began.load());
  ASSERT_EQ(tx->Commit(), nullptr);
  other.join();
  EXPECT_TRUE(began.load());
}

// The read pool's and the checkpointer's connections may take the journal's write lock for a
// moment (to rebuild its index after a torn read). A transaction that has read and then writes
// must not fail on that moment: the engine never waits to upgrade a read to a write.
TEST(Sqlite, AWriteAfterAReadIsNotRefusedByAnotherConnectionsMomentUnderTheLock) {
  TempDir dir;
  auto db = OpenIn(dir);
  ASSERT_EQ(db->Exec("PRAGMA journal_mode=WAL; CREATE TABLE A (X int); INSERT INTO A VALUES (1)").err,
            nullptr);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir.Join("data.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);

  // A transaction marked read-only may write too: the mark is not enforced.
  for (const bool readOnlyMark : {false, true}) {
    SCOPED_TRACE(readOnlyMark ? "marked read-only" : "read-write");
    auto [tx, begin] = db->BeginTx(base::Background(), readOnlyMark);
    ASSERT_EQ(begin, nullptr) << base::Message(begin);
    int64_t n = 0;
    ASSERT_EQ(tx->QueryRow("SELECT COUNT(*) FROM A").Scan(n), nullptr);
    const bool otherHolds = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    const auto wrote = tx->Exec("UPDATE A SET X = 2");
    if (otherHolds) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    EXPECT_EQ(wrote.err, nullptr) << base::Message(wrote.err);
    EXPECT_EQ(tx->Commit(), nullptr);
  }
  sqlite3_close(other);
}

TEST(Sqlite, PathIsEscapedIntoTheURIAndFilesAreOwnerOnly) {
  EXPECT_EQ(DatabaseURI("/a b/c?d#e%f/data.db", "cache=shared"),
            "file:/a b/c%3Fd%23e%25f/data.db?cache=shared");

  TempDir dir;
  std::string sub = dir.Join("odd?#%dir");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  mode_t old_mask = ::umask(022);
  auto [db, err] = DB::Open(sub + "/data.db", OpenOptions{"cache=shared", 0600});
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(db->Exec("PRAGMA journal_mode=WAL; CREATE TABLE A (X int); INSERT INTO A VALUES (1);").err,
            nullptr);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st;
    ASSERT_EQ(::stat((sub + "/data.db" + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  ::umask(old_mask);
  EXPECT_EQ(db->Close(), nullptr);
  // Nothing escaped into a file named after the part before the '?'.
  struct stat st;
  EXPECT_NE(::stat(dir.Join("odd").c_str(), &st), 0);
}

}  // namespace
}  // namespace vusk::storage
