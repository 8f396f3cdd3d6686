#include "pkg/md5/md5.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pkg/files/file.h"
#include "test/temp_dir.h"

namespace vusk::md5 {
namespace {

using files::OpenFile;
using test::TempDir;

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
  EXPECT_NE(MD5FileChunk(base::Background(), file, {0, 2}, true).err, nullptr) << "seek of a closed file";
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
  EXPECT_EQ(MD5ChunkAt(ctx, src, {0, 2}, false).err, base::Canceled());

  MD5Hash h;
  h.Update(std::span<const char>("abc", 1));
  h.Update(std::span<const char>("bc", 2));
  EXPECT_EQ(h.Hex(), MD5String("abc"));
}

}  // namespace
}  // namespace vusk::md5
