/*
 * Exercises the timed disk tests against real files in a temporary directory that each case makes
 * for itself. The cases cover full transfers with byte counts, a file shorter than the request,
 * zero workers, an expired time limit, exact failure texts and cancellation. The last case covers
 * creating and removing the test file, and checks that files which were there before, or were put
 * there later, keep their content.
 */
#include "pkg/disk/speed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test/temp_dir.h"

namespace vusk::disk {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

using test::TempDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the content can be read back as soon as this returns. A file already there is truncated first.
void WriteFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DiskSpeed, ParallelWriteFillsEveryChunkAndReadsBack) {
  {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Join("t");
    auto [created, err] = CreateDirectIOFile(path);
    ASSERT_EQ(err, nullptr) << base::Message(err);

    // 1 << 20 is 1048576 bytes, so four workers cover offsets 0, 1048576, 2097152 and 3145728. The
    // file must end at 4194304 bytes, which shows that the last chunk landed at its own offset.
    const int64_t chunk = 1 << 20;
    Measurement w = PerformParallelDiskWriteTest(base::Background(), path, chunk, 4, seconds(30));
    ASSERT_EQ(w.err, nullptr) << base::Message(w.err);
    EXPECT_EQ(w.bytes, 4 * chunk);
    EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(4 * chunk));

    Measurement r = PerformParallelDiskReadTest(base::Background(), path, chunk, 4, seconds(30));
    ASSERT_EQ(r.err, nullptr) << base::Message(r.err);
    EXPECT_EQ(r.bytes, 4 * chunk);
    // A size that breaks the block alignment still reads exactly what was asked.
    r = PerformSerialDiskReadTest(base::Background(), path, 3 * chunk + 100, seconds(30));
    ASSERT_EQ(r.err, nullptr) << base::Message(r.err);
    EXPECT_EQ(r.bytes, 3 * chunk + 100);
    // 5000 bytes is one 4096-byte block plus 904, so the write has an unaligned tail too. It goes
    // over the start of the file that the parallel test filled.
    Measurement s = PerformSerialDiskWriteTest(base::Background(), path, 5000, seconds(30));
    ASSERT_EQ(s.err, nullptr) << base::Message(s.err);
    EXPECT_EQ(s.bytes, 5000);
    // The descriptor in `created` has been open since the creation, and the path still names that
    // same file, so the removal succeeds.
    EXPECT_EQ(RemoveCreatedFile(created), nullptr);
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(DiskSpeed, ShortFileAndNoWorkers) {
  TempDir dir;
  const std::string path = dir.Join("short");
  WriteFile(path, "0123456789");
  Measurement r = PerformSerialDiskReadTest(base::Background(), path, 100, seconds(10));
  ASSERT_EQ(r.err, nullptr) << base::Message(r.err);
  EXPECT_EQ(r.bytes, 10);

  // With no workers there is no task to fail and nothing to count. The content check below shows
  // that the file is not truncated either.
  Measurement none = PerformParallelDiskWriteTest(base::Background(), path, 1 << 20, 0, seconds(10));
  EXPECT_EQ(none.err, nullptr);
  EXPECT_EQ(none.bytes, 0);
  EXPECT_EQ(ReadFile(path), "0123456789");
}

TEST(DiskSpeed, TimeLimitIsNoFailure) {
  // The int64_t matters in the sizes below: 64 << 30 is 68719476736, which does not fit a 32-bit
  // int.
  TempDir dir;
  const std::string path = dir.Join("t");
  auto [created, err] = CreateDirectIOFile(path);
  ASSERT_EQ(err, nullptr);
  // 64 GiB could never be written in 20 ms: the limit ends the test with what was written.
  Measurement w =
      PerformSerialDiskWriteTest(base::Background(), path, int64_t{64} << 30, std::chrono::milliseconds(20));
  EXPECT_EQ(w.err, nullptr) << base::Message(w.err);
  EXPECT_LT(w.bytes, int64_t{64} << 30);
  EXPECT_GE(w.elapsed, std::chrono::milliseconds(20));
  // The count must match what reached the file, so a write cut off by the limit may not be counted
  // in part or twice.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), w.bytes);
  EXPECT_EQ(RemoveCreatedFile(created), nullptr);
}

TEST(DiskSpeed, Failures) {
  TempDir dir;
  const std::string missing = dir.Join("missing");
  const std::string open_failure = "failed to open file: open " + missing + ": No such file or directory";

  Measurement m = PerformSerialDiskWriteTest(base::Background(), missing, 100, seconds(10));
  EXPECT_EQ(base::Message(m.err), "failed to execute serial disk write test: " + open_failure);
  EXPECT_EQ(m.bytes, 0);
  // Three tasks meet the same missing file, yet the message carries a single cause, that of the
  // first failure.
  m = PerformParallelDiskWriteTest(base::Background(), missing, 100, 3, seconds(10));
  EXPECT_EQ(base::Message(m.err), "failed to execute parallel write test: " + open_failure);
  m = PerformSerialDiskReadTest(base::Background(), missing, 100, seconds(10));
  EXPECT_EQ(base::Message(m.err), "failed to execute serial disk read test: " + open_failure);

  // Task 0 reads nothing and succeeds; task 1 cannot seek to a negative offset.
  const std::string path = dir.Join("f");
  WriteFile(path, "data");
  m = PerformParallelDiskReadTest(base::Background(), path, -4096, 2, seconds(10));
  EXPECT_EQ(base::Message(m.err),
            "failed to execute parallel read test: failed to seek file: seek " + path + ": Invalid argument");

  // The caller's cancellation is a failure, unlike the time limit.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  m = PerformSerialDiskReadTest(ctx, path, 4, seconds(10));
  EXPECT_TRUE(base::Is(m.err, base::Canceled()));
  EXPECT_EQ(base::Message(m.err), "failed to execute serial disk read test: context canceled");
  // Cancelled before it starts, the write test must not touch the file: the check below still
  // finds "data".
  m = PerformParallelDiskWriteTest(ctx, path, 4, 2, seconds(10));
  EXPECT_TRUE(base::Is(m.err, base::Canceled()));
  EXPECT_EQ(ReadFile(path), "data");
}

TEST(DiskSpeed, CreatesOnlyNewFilesAndRemovesOnlyItsOwn) {
  TempDir dir;
  const std::string existing = dir.Join("existing");
  WriteFile(existing, "keep");
  auto [none, err] = CreateDirectIOFile(existing);
  EXPECT_EQ(base::Message(err),
            "failed to create write test file " + existing + ": open " + existing + ": File exists");
  EXPECT_EQ(ReadFile(existing), "keep");

  const std::string link = dir.Join("link");
  // The link points at an existing file, so following it would put `existing` at risk. The content
  // check after the call covers that.
  fs::create_symlink(existing, link);
  auto [linked, linkErr] = CreateDirectIOFile(link);
  EXPECT_NE(linkErr, nullptr);
  EXPECT_EQ(ReadFile(existing), "keep");

  auto [nowhere, nowhereErr] = CreateDirectIOFile(dir.Join("no/such/dir/f"));
  EXPECT_NE(base::Message(nowhereErr).find("no/such/dir/f"), std::string::npos);

  // A file put in place of the created one is left alone.
  const std::string path = dir.Join("t");
  auto [created, cerr] = CreateDirectIOFile(path);
  ASSERT_EQ(cerr, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // The path now names a different file while `created` still holds the first one open, so a
  // removal that went by the path alone would delete the wrong file.
  fs::remove(path);
  WriteFile(path, "someone else's");
  EXPECT_NE(RemoveCreatedFile(created), nullptr);
  EXPECT_EQ(ReadFile(path), "someone else's");
}

}  // namespace
}  // namespace vusk::disk
