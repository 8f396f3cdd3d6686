/*
 * Checks folder emptiness, creation times and the rules for opening files against real entries in
 * temporary folders. Each test makes its own folder, so nothing carries over from one to the next.
 * Where the kind of failure matters, it is cast to PathError and its errno compared, not merely
 * its presence.
 */
#include "pkg/files/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pkg/files/file.h"
#include "test/temp_dir.h"

namespace vusk::files {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The same folder is filled step by step, from empty over ignored names to a file that counts, so
// the order of the writes matters.
TEST(IsDirEmpty, IgnoredNamesAndTheCallback) {
  TempDir dir;
  auto [empty, err] = IsDirEmpty(dir.Path(), nullptr);
  EXPECT_TRUE(empty);
  EXPECT_EQ(err, nullptr);

  dir.Write(".DS_Store", "x");
  dir.Write("DESKTOP.INI", "x");
  EXPECT_TRUE(IsDirEmpty(dir.Path(), nullptr).value) << "ignored names in any letter case";

  dir.Write("notes.txt", "x");
  EXPECT_FALSE(IsDirEmpty(dir.Path(), nullptr).value);

  std::vector<std::string> asked;
  auto ignoreTxt = [&](const std::string& path) {
    asked.push_back(path);
    return path.ends_with(".txt");
  };
  // The trailing slash makes the raw join hold "//", which shows the cleaning. Only one path is
  // asked about, because the two ignored names are skipped before the callback.
  EXPECT_TRUE(IsDirEmpty(dir.Path() + "/", ignoreTxt).value);
  EXPECT_EQ(asked, std::vector<std::string>{dir.Join("notes.txt")})
      << "the callback gets the joined, cleaned path";

  auto [missing, err2] = IsDirEmpty(dir.Join("missing"), nullptr);
  EXPECT_FALSE(missing);
  auto pathErr = base::As<PathError>(err2);
  ASSERT_NE(pathErr, nullptr);
  EXPECT_EQ(pathErr->Errno(), ENOENT);
  EXPECT_EQ(err2->Message(), "open " + dir.Join("missing") + ": no such file or directory");
}

TEST(GetFileCreationTime, BirthTimeInLocalTime) {
  TempDir dir;
  auto before = base::Time::Now();
  std::string path = dir.Write("f", "x");
  auto [t, err] = GetFileCreationTime(path);
  ASSERT_EQ(err, nullptr);
  // A minute of slack keeps the check from depending on how closely file times follow the process
  // clock.
  EXPECT_LE(std::chrono::abs(t.Sub(before)), 1min);
  EXPECT_EQ(t.Offset(), base::Time::Now().Offset());
  EXPECT_NE(GetFileCreationTime(dir.Join("missing")).err, nullptr);
}

TEST(OpenFile, NoFollowOpensOnlyTheRegularFileItself) {
  TempDir dir;
  const std::string file = dir.Write("f", "x");
  ASSERT_EQ(::symlink(file.c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    int flags;
    int wantErrno;  // 0: opened
  };
  // ELOOP and ENXIO come from open itself. In the two EINVAL cases open succeeds, and the file
  // type check after it refuses the entry.
  for (const auto& c : std::vector<Case>{
           {"f", O_WRONLY | O_NOFOLLOW, 0},
           {"f", O_RDONLY | O_NOFOLLOW, 0},
           {"link", O_WRONLY | O_NOFOLLOW, ELOOP},
           {"link", O_RDONLY, 0},                   // followed when the caller allows it
           {"fifo", O_WRONLY | O_NOFOLLOW, ENXIO},  // no reader: refused at once, never waited for
           {"fifo", O_RDONLY | O_NOFOLLOW, EINVAL},
           {".", O_RDONLY | O_NOFOLLOW, EINVAL},
       }) {
    auto [f, err] = OpenFile(dir.Join(c.name), c.flags, 0);
    if (c.wantErrno == 0) {
      EXPECT_EQ(err, nullptr) << c.name;
      // The non-blocking flag that OpenFile adds for its own check must not reach the caller.
      EXPECT_EQ(::fcntl(f.Fd(), F_GETFL) & O_NONBLOCK, 0) << c.name;
      continue;
    }
    ASSERT_NE(err, nullptr) << c.name;
    auto path = base::As<PathError>(err);
    ASSERT_NE(path, nullptr) << c.name;
    EXPECT_EQ(path->Errno(), c.wantErrno) << c.name << ": " << err->Message();
  }
}

}  // namespace
}  // namespace vusk::files
