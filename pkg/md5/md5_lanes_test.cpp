#include "pkg/md5/md5_lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pkg/md5/md5.h"

namespace vusk::md5 {
namespace {

std::string Bytes(size_t n, unsigned salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + salt * 17 + (i >> 9)) & 0xff);
  return s;
}

// More streams than lanes, at once, each cut into pieces of its own sizes: block edges, pieces
// shorter than a block, empty pieces, lengths whose padding needs a second block; their owners
// wait for some of them on the way. The second half give their lengths, so the short ones hash
// on their owners' threads, beside the lanes' streams.
TEST(MD5Lanes, StreamsHashedTogetherGiveEachStreamsOwnDigest) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;  // repeated until the stream is used up
  };
  const std::vector<Case> cases = {
      {0, {1}},
      {1, {1}},
      {55, {55}},
      {56, {56}},
      {63, {10}},
      {64, {64}},
      {65, {64}},
      {119, {7, 0, 64}},
      {1000, {3, 61, 64, 100}},
      {64 * 1024, {4096}},
      {300 * 1024 + 7, {256 * 1024}},
      {1024 * 1024 + 33, {1, 70000, 64 * 1000}},
  };
  md5Lanes lanes;
  std::vector<std::string> data, got(cases.size() * 2);
  for (size_t i = 0; i < cases.size() * 2; ++i)
    data.push_back(Bytes(cases[i % cases.size()].size, static_cast<unsigned>(i)));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < data.size(); ++i) {
    threads.emplace_back([&, i] {
      const Case& c = cases[i % cases.size()];
      md5Lanes::Stream s(lanes, i >= cases.size() ? std::optional<uint64_t>(c.size) : std::nullopt);
      size_t off = 0;
      for (size_t k = 0; off < c.size || k == 0; ++k) {
        const size_t n = std::min(c.pieces[k % c.pieces.size()], c.size - off);
        s.Push(std::span<const char>(data[i].data() + off, n));
        off += n;
        // Waiting on for more pieces than were handed over ends with the last one handed over.
        if (k % 3 == 2) {
          s.WaitHashed(k + 1, (k / 3) % 2 * 4);
          EXPECT_EQ(s.Hashed(), k + 1);
        }
      }
      got[i] = s.Hex();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < data.size(); ++i)
    EXPECT_EQ(got[i], md5::MD5String(data[i])) << "size " << data[i].size();
}

// A stream that ends with pieces still queued waits for them: its memory may go right after.
TEST(MD5Lanes, StreamEndingEarlyWaitsForItsPieces) {
  md5Lanes lanes;
  for (int round = 0; round < 20; ++round) {
    auto data = std::make_unique<std::string>(Bytes(512 * 1024, static_cast<unsigned>(round)));
    {
      md5Lanes::Stream s(lanes);
      for (size_t off = 0; off < data->size(); off += 128 * 1024)
        s.Push(std::span<const char>(data->data() + off, 128 * 1024));
    }
    data.reset();  // the sanitizer build catches a read after this
  }
  md5Lanes::Stream s(lanes);
  EXPECT_EQ(s.Hex(), md5::MD5String(""));
}

// A stream alone in the lanes while another stays open with nothing to hash is held back only
// until its owner waits: each wait ends, and the digest still covers every piece once, in order.
TEST(MD5Lanes, LoneStreamIsHashedOnceItsOwnerWaits) {
  md5Lanes lanes;
  const std::string idle = Bytes(100, 1), busy = Bytes(2 * 1024 * 1024 + 5, 2);
  md5Lanes::Stream open(lanes);
  open.Push(std::span<const char>(idle.data(), idle.size()));
  open.WaitHashed(1);
  md5Lanes::Stream s(lanes);
  uint64_t pieces = 0;
  for (size_t off = 0; off < busy.size(); off += 64 * 1024, ++pieces) {
    s.Push(std::span<const char>(busy.data() + off, std::min<size_t>(64 * 1024, busy.size() - off)));
    if (pieces % 4 == 3) s.WaitHashed(pieces + 1);
  }
  EXPECT_EQ(s.Hex(), md5::MD5String(busy));
  EXPECT_EQ(open.Hex(), md5::MD5String(idle));
}

}  // namespace
}  // namespace vusk::md5
