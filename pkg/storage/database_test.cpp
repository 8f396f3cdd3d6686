#include "pkg/storage/database.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pkg/errors/codes.h"
#include "pkg/logging/recording_logger.h"
#include "test/temp_dir.h"

namespace vusk::storage {
namespace {

using logging::Level;
using test::TempDir;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// Error lines go to a scratch file in place of standard error.
struct ErrorLines {
  TempDir dir;
  int fd = ::open(dir.Join("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  errors::StderrLogger writer{fd};
  ~ErrorLines() { ::close(fd); }
  std::string Text() { return ReadAll(fd); }
};

// A real database file with a table of a few pages.
void MakeDatabase(const std::string& path) {
  auto [db, err] = DB::Open(path);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(db->Exec("CREATE TABLE T (A INTEGER PRIMARY KEY, B TEXT)").err, nullptr);
  auto [tx, terr] = db->BeginTx(base::Background(), false);
  ASSERT_EQ(terr, nullptr);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(tx->Exec("INSERT INTO T (B) VALUES (?)", std::string(100, 'x')).err, nullptr);
  ASSERT_EQ(tx->Commit(), nullptr);
  ASSERT_EQ(db->Close(), nullptr);
}

void Overwrite(const std::string& path, off_t at, size_t n, char byte) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string junk(n, byte);
  ASSERT_EQ(::pwrite(fd, junk.data(), n, at), static_cast<ssize_t>(n));
  ::close(fd);
}

// Damage the engine reports as an error (the first table page is garbage).
void MakeCorrupt(const std::string& path) {
  MakeDatabase(path);
  Overwrite(path, 4096, 200, 0x5a);
}

TEST(StateDatabase, NewDirectoryGetsAFreshDatabaseWithThePragmas) {
  TempDir dir;
  ErrorLines lines;
  logging::RecordingLogger logger;
  auto [db, err] = OpenStateDatabase(dir.Path(), logger, lines.writer);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(db->URI(), "file:" + dir.Join("data.db") + "?cache=shared");
  EXPECT_TRUE(Exists(dir.Join("data.db")));
  EXPECT_FALSE(Exists(dir.Join("data.db.bak")));
  EXPECT_EQ(lines.Text(), "");

  struct Pragma {
    const char* query;
    const char* want;
  };
  for (auto p : {Pragma{"PRAGMA main.journal_mode", "wal"}, Pragma{"PRAGMA main.synchronous", "2"},
                 Pragma{"PRAGMA main.temp_store", "2"}, Pragma{"PRAGMA main.cache_size", "-4096"}}) {
    auto rows = db->Query(p.query);
    ASSERT_TRUE(rows.Next()) << p.query;
    std::string got;
    ASSERT_EQ(rows.Scan(got), nullptr);
    EXPECT_EQ(got, p.want) << p.query;
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("data.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CloseStateDatabase(*db, logger, lines.writer), nullptr);
}

TEST(StateDatabase, CorruptFileIsMovedAsideUnderTheNextFreeNameAndStartIsRetried) {
  TempDir dir;
  const std::string path = dir.Join("data.db");
  const std::string corrupt_line =
      R"({"error":"database file is corrupt, proceeding to create a backup and a new database file","code":196644})"
      "\n";
  for (const char* backup : {"data.db.bak", "data.db(1).bak", "data.db(2).bak"}) {
    MakeCorrupt(path);
    ErrorLines lines;
    logging::RecordingLogger logger;
    auto [db, err] = OpenStateDatabase(dir.Path(), logger, lines.writer);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_TRUE(Exists(dir.Join(backup))) << backup;
    EXPECT_EQ(lines.Text(), corrupt_line);
    EXPECT_TRUE(logger.Contains(Level::kError, "database file is corrupt"));
    // The new file is empty and usable.
    ASSERT_EQ(db->Exec("CREATE TABLE Fresh (X int)").err, nullptr);
    ASSERT_EQ(db->Close(), nullptr);
    ::unlink(path.c_str());
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
  }
  EXPECT_FALSE(Exists(dir.Join("data.db(3).bak")));
}

TEST(StateDatabase, OtherHealthFailuresStopTheStartAndLeaveTheFile) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::string message_start;
  };
  const Case cases[] = {
      {"not a database", [](const TempDir& d) { std::ofstream(d.Join("data.db")) << std::string(4096, 'n'); },
       "file is not a database"},
      {"directory not writable", [](const TempDir& d) { ::chmod(d.Path().c_str(), 0500); },
       "unable to open database file"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "directory not writable" && ::geteuid() == 0) continue;  // root writes anyway
    TempDir dir;
    c.setup(dir);
    ErrorLines lines;
    logging::RecordingLogger logger;
    auto [db, err] = OpenStateDatabase(dir.Path(), logger, lines.writer);
    ::chmod(dir.Path().c_str(), 0700);
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Code(), errors::kCodeHealthCheck) << c.name;
    EXPECT_EQ(err->Message().rfind(c.message_start, 0), 0u) << c.name << ": " << err->Message();
    EXPECT_FALSE(Exists(dir.Join("data.db.bak"))) << c.name;
    EXPECT_EQ(logger.Messages(Level::kError), std::vector<std::string>{err->Message()}) << c.name;
    EXPECT_EQ(lines.Text(), err->MarshalJSON() + "\n") << c.name;
  }
}

TEST(StateDatabase, IntegrityRowsAreLoggedButDoNotFailTheCheck) {
  TempDir dir;
  const std::string path = dir.Join("data.db");
  MakeDatabase(path);
  // Zero a run inside the cells of a leaf page: the check reports it as rows, not as an error.
  Overwrite(path, 4096 * 2 + 3000, 50, '\0');
  auto [db, err] = DB::Open(path);
  ASSERT_EQ(err, nullptr);
  logging::RecordingLogger logger;
  EXPECT_EQ(ValidateDatabaseHealth(*db, logger), nullptr);
  auto warnings = logger.Messages(Level::kWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("database integrity check reported problems: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("page"), std::string::npos) << warnings[0];

  // A healthy file logs nothing.
  TempDir clean;
  MakeDatabase(clean.Join("data.db"));
  auto [good, gerr] = DB::Open(clean.Join("data.db"));
  logging::RecordingLogger quiet;
  EXPECT_EQ(ValidateDatabaseHealth(*good, quiet), nullptr);
  EXPECT_TRUE(quiet.Entries().empty());
}

TEST(StateDatabase, FailedBackupRenameStopsTheStart) {
  TempDir dir;
  MakeCorrupt(dir.Join("data.db"));
  ErrorLines lines;
  logging::RecordingLogger logger;
  // Readable and searchable, but no entry can be added or renamed; the engine still opens the
  // existing file read-write (its journal could not be made, but reading needs none). Root
  // passes any permission, so the start runs in a child that gives up root first, as the
  // owner of the folder.
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(dir.Join("data.db").c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
          std::_Exit(3);
        }
        const errors::ErrorPtr err = OpenStateDatabase(dir.Path(), logger, lines.writer).err;
        std::fprintf(stderr, "code=%lld: %s\n", static_cast<long long>(err ? err->Code() : 0),
                     err ? err->Message().c_str() : "opened");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "code=196644: failed to backup corrupt database file: rename .*data.db .*data.db.bak: Permission "
      "denied");
  ::chmod(dir.Path().c_str(), 0700);
  EXPECT_TRUE(Exists(dir.Join("data.db")));
  EXPECT_FALSE(Exists(dir.Join("data.db.bak")));
}

TEST(StateDatabase, RenameTakesTheFirstFreeName) {
  TempDir dir;
  std::ofstream(dir.Join("data.db")) << "x";
  std::ofstream(dir.Join("data.db.bak")) << "old";
  ::mkdir(dir.Join("data.db(1).bak").c_str(), 0700);  // any existing entry counts as taken
  ASSERT_EQ(RenameDatabaseFile(dir.Path()), nullptr);
  EXPECT_TRUE(Exists(dir.Join("data.db(2).bak")));
  EXPECT_FALSE(Exists(dir.Join("data.db")));
  auto f = RenameDatabaseFile(dir.Path());  // nothing left to move
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->Message().find("data.db(3).bak"), std::string::npos) << f->Message();
}

}  // namespace
}  // namespace vusk::storage
