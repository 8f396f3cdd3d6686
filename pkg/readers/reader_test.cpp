#include "pkg/readers/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/ctxio/ctxio.h"

namespace vusk::readers {
namespace {

// Gives its text in reads of at most `step` bytes, then Eof().
class TextReader : public Reader {
 public:
  TextReader(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  IOResult Read(std::span<char> buf) override {
    ++reads;
    if (pos_ == text_.size()) return {0, Eof()};
    size_t n = std::min({buf.size(), step_, text_.size() - pos_});
    text_.copy(buf.data(), n, pos_);
    pos_ += n;
    return {n, nullptr};
  }
  int reads = 0;

 private:
  std::string text_;
  size_t step_;
  size_t pos_ = 0;
};

TEST(Readers, ContextReaderStopsWithoutTouchingTheSourceOnceTheContextEnds) {
  TextReader src("abcdef", 4);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto r = ctxio::NewReader(ctx, src);
  char buf[8];
  EXPECT_EQ(r.Read(buf).n, 4u);
  cancel();
  auto [n, err] = r.Read(buf);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err, base::Canceled());
  EXPECT_EQ(src.reads, 1);

  auto [past, cancel2] = base::WithDeadline(base::Background(), base::Clock::now() - std::chrono::seconds(1));
  auto late = NewCtxReader(past, src);
  EXPECT_EQ(late.Read(buf).err, base::DeadlineExceeded());
  EXPECT_EQ(src.reads, 1);
  cancel2();
}

TEST(Readers, TrackingReaderCountsWhatPassesThrough) {
  TextReader src("abcdefghij", 4);
  auto r = NewTrackingReader(src);
  char buf[16];
  std::string got;
  for (;;) {
    auto [n, err] = r.Read(buf);
    got.append(buf, n);
    if (err) {
      EXPECT_EQ(err, Eof());
      break;
    }
  }
  EXPECT_EQ(got, "abcdefghij");
  EXPECT_EQ(r.TotalRead(), 10);
}

TEST(Readers, EmptyReaderFillsNothingAndNeverEnds) {
  EmptyReader empty;
  std::string buf(5, 'x');
  auto tracked = NewTrackingReader(empty);
  for (int i = 0; i < 3; ++i) {
    auto [n, err] = tracked.Read(buf);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(err, nullptr);
  }
  EXPECT_EQ(buf, "xxxxx");
  EXPECT_EQ(tracked.TotalRead(), 15);
}

}  // namespace
}  // namespace vusk::readers
