#include "pkg/misc/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pkg/misc/file.h"
#include "pkg/misc/md5.h"
#include "test/temp_dir.h"

namespace vusk::misc {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

TEST(IsDirEmpty, IgnoredNamesAndTheCallback) {
  TempDir dir;
  auto [empty, err] = IsDirEmpty(dir.Path(), nullptr);
  EXPECT_TRUE(empty);
  EXPECT_EQ(err, nullptr);

  dir.Write(".DS_Store", "x");
  dir.Write("DESKTOP.INI", "x");
  EXPECT_TRUE(IsDirEmpty(dir.Path(), nullptr).first) << "ignored names in any letter case";

  dir.Write("notes.txt", "x");
  EXPECT_FALSE(IsDirEmpty(dir.Path(), nullptr).first);

  std::vector<std::string> asked;
  auto ignoreTxt = [&](const std::string& path) {
    asked.push_back(path);
    return path.ends_with(".txt");
  };
  EXPECT_TRUE(IsDirEmpty(dir.Path() + "/", ignoreTxt).first);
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
  EXPECT_LE(std::chrono::abs(t.Sub(before)), 1min);
  EXPECT_EQ(t.Offset(), base::Time::Now().Offset());
  EXPECT_NE(GetFileCreationTime(dir.Join("missing")).second, nullptr);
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
      EXPECT_EQ(::fcntl(f.Fd(), F_GETFL) & O_NONBLOCK, 0) << c.name;
      continue;
    }
    ASSERT_NE(err, nullptr) << c.name;
    auto path = base::As<PathError>(err);
    ASSERT_NE(path, nullptr) << c.name;
    EXPECT_EQ(path->Errno(), c.wantErrno) << c.name << ": " << err->Message();
  }
}

TEST(MD5, StringsAndFileChunks) {
  EXPECT_EQ(MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");

  TempDir dir;
  auto [file, err] = OpenFile(dir.Write("f", "abcdef"), O_RDWR, 0);
  ASSERT_EQ(err, nullptr);
  struct Case {
    chunks::Chunk chunk;
    bool sync;
    std::string want;
  };
  for (const Case& c :
       std::vector<Case>{{{0, 2}, false, MD5String("abc")},
                         {{3, 5}, true, MD5String("def")},
                         {{3, 100}, false, MD5String("def")},  // the file ends inside the chunk
                         {{6, 9}, false, MD5String("")},
                         {{1, 1}, false, MD5String("b")}}) {
    auto [sum, e] = MD5FileChunk(base::Background(), file, c.chunk, c.sync);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(sum, c.want) << c.chunk.Start << "-" << c.chunk.End;
  }

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto [sum, cancelled] = MD5FileChunk(ctx, file, {0, 2}, false);
  EXPECT_EQ(cancelled, base::Canceled());
  EXPECT_EQ(sum, "");

  EXPECT_EQ(file.Close(), nullptr);
  EXPECT_NE(MD5FileChunk(base::Background(), file, {0, 2}, true).second, nullptr) << "seek of a closed file";
}

TEST(MD5, PositionalChunksAndStreams) {
  const std::string data = "abcdef";
  int syncs = 0;
  ChunkSource src{.readAt = [&](std::span<char> buf, int64_t off) -> readers::IOResult {
                    // Short reads of at most two bytes, as a pooled handle may give.
                    if (off >= static_cast<int64_t>(data.size())) return {0, readers::Eof()};
                    size_t n = std::min<size_t>({buf.size(), 2, data.size() - static_cast<size_t>(off)});
                    std::copy_n(data.data() + off, n, buf.data());
                    return {n, nullptr};
                  },
                  .sync =
                      [&] {
                        ++syncs;
                        return base::FailurePtr();
                      }};
  for (auto [chunk, want] : std::vector<std::pair<chunks::Chunk, std::string>>{
           {{0, 5}, "abcdef"}, {{3, 100}, "def"}, {{6, 9}, ""}, {{1, 1}, "b"}}) {
    auto [sum, e] = MD5ChunkAt(base::Background(), src, chunk, true);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(sum, MD5String(want)) << chunk.Start << "-" << chunk.End;
  }
  EXPECT_EQ(syncs, 4);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_EQ(MD5ChunkAt(ctx, src, {0, 2}, false).second, base::Canceled());

  MD5Hash h;
  h.Update(std::span<const char>("abc", 1));
  h.Update(std::span<const char>("bc", 2));
  EXPECT_EQ(h.Hex(), MD5String("abc"));
}

}  // namespace
}  // namespace vusk::misc
