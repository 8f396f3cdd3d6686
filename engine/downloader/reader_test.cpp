/*
 * Runs resumingURLReader against a local HTTP server that cuts, refuses or completes its answers.
 * Drain collects what the reader gives, and the requests the server recorded show which ranges
 * were asked for and how often. The back-off test also swaps in a fake clock, so its long waits
 * take no real time.
 */
#include "engine/downloader/reader.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/transport/clients.h"
#include "pkg/errors/kinds.h"
#include "pkg/logging/recording_logger.h"
#include "test/http_server.h"

namespace vusk::downloader {
namespace {

// The pattern repeats only after 26 letters, so a resume from a slightly wrong byte would show in
// the comparison.
std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Reads the reader dry; the failure that stopped it, or null at a clean end.
base::Result<std::string> Drain(resumingURLReader& r) {
  std::string out;
  // Smaller than the 100-byte chunks, so one answer takes several Reads.
  char buf[16];
  for (;;) {
    auto [n, err] = r.Read(buf);
    // Appended before the failure is looked at, so bytes delivered with it are kept. A Read of 0
    // bytes without a failure just goes round again.
    out.append(buf, n);
    if (err == readers::Eof()) return {out, nullptr};
    if (err) return {out, err};
  }
}

transport::ClientPtr Client() {
  return transport::NewDownloadStorageClient("vusk-agent-downloader/1.0", nullptr,
                                             std::make_shared<logging::RecordingLogger>());
}

TEST(ResumingURLReader, BreakResumesFromTheByteReachedOnlyWhenRangesAreAccepted) {
  const std::string data = Letters(100);
  for (bool acceptRanges : {true, false}) {
    test::Server server;
    int calls = 0;
    server.Route("GET", "/f", [&](const test::Request& r) {
      // The resumed request gets the 60 bytes from 40 on, which is the length open() demands for
      // 40-99.
      test::Response resp(206, r.Header("Range") == "bytes=0-99" ? data : data.substr(40));
      if (acceptRanges) resp.Header("Accept-Ranges", "bytes");
      // Only the first answer is cut, after 40 of its 100 bytes.
      if (calls++ == 0) resp.DropAfterBody(40);
      return resp;
    });
    resumingURLReader reader(base::Background(), Client(), server.URL("/f"), {0, 99});
    auto [got, err] = Drain(reader);
    auto reqs = server.Requests();
    if (acceptRanges) {
      EXPECT_EQ(err, nullptr);
      EXPECT_EQ(got, data);
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[0].Header("Range"), "bytes=0-99");
      EXPECT_EQ(reqs[1].Header("Range"), "bytes=40-99");
      EXPECT_EQ(reqs[0].Header("User-Agent"), "vusk-agent-downloader/1.0");
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_TRUE(base::As<errors::NetworkError>(err)) << err->Message();
      // Without the header the 40 bytes already read are still handed over, but no second request
      // follows.
      EXPECT_EQ(got, data.substr(0, 40));
      EXPECT_EQ(reqs.size(), 1u);
    }
  }
}

TEST(ResumingURLReader, BreaksWithoutABytesBackOffAndEndTheRead) {
  test::Server server;
  server.Route("GET", "/f", [](const test::Request&) {
    test::Response resp(206, Letters(100));
    resp.Header("Accept-Ranges", "bytes");
    // Each answer announces 100 bytes and brings none, so every break is fruitless.
    resp.DropAfterBody(0);
    return resp;
  });
  auto clock = std::make_shared<base::FakeTimeSource>();
  resumingURLReader reader(base::Background(), Client(), server.URL("/f"), {0, 99}, {}, clock);
  base::Result<std::string> got;
  // Read sleeps on the fake clock, so it needs a thread of its own while this one moves the time.
  std::thread read([&] { got = Drain(reader); });
  size_t asked = 1;
  EXPECT_TRUE(server.WaitForRequests(asked));
  // Nineteen waits lie between twenty requests: seven doublings from 100 to 6400 ms, then twelve
  // at the 10 s limit.
  for (const auto wait : {100, 200, 400, 800, 1600, 3200, 6400, 10000, 10000, 10000, 10000, 10000, 10000,
                          10000, 10000, 10000, 10000, 10000, 10000}) {
    // Time may move only once the reader is asleep; otherwise the advance could come before the
    // wait it is meant to measure.
    ASSERT_TRUE(clock->WaitForSleepers(1, std::chrono::seconds(10))) << asked;
    // Stopping 1 ms short shows that the reader does not ask early; the last millisecond then
    // releases it.
    clock->Advance(std::chrono::milliseconds(wait - 1));
    EXPECT_EQ(server.RequestCount(), asked) << "asked again before " << wait << " ms";
    clock->Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(server.WaitForRequests(++asked));
  }
  // Joined before got is read, since the other thread writes it. The twentieth break ends the read
  // without another wait.
  read.join();
  EXPECT_EQ(server.RequestCount(), static_cast<size_t>(kMaxFruitlessReopens));
  ASSERT_NE(got.err, nullptr);
  EXPECT_TRUE(base::As<errors::NetworkError>(got.err)) << got.err->Message();
  EXPECT_EQ(got.value, "");
}

TEST(ResumingURLReader, RefusedAnswers) {
  struct Case {
    test::Response answer;
    std::string want;
    bool forbidden;
  };
  const std::string whole = Letters(300);
  // The first case is a server that ignores the range: 300 bytes come for a chunk of 100. The 403
  // reports its status line, not its body.
  for (const auto& c : std::vector<Case>{
           {test::Response(200, whole), "incorrect response Content-Length (300) for chunk [100-199] (100)",
            false},
           {test::Response(403, "expired"), "403 Forbidden", true},
           {test::Response(404), "Invalid status: 404 Not Found", false},
       }) {
    test::Server server;
    server.Route("GET", "/f", c.answer);
    resumingURLReader reader(base::Background(), Client(), server.URL("/f"), {100, 199});
    auto [got, err] = Drain(reader);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), c.want);
    // The 403 alone has a type of its own, so callers can tell it from other refusals.
    EXPECT_EQ(static_cast<bool>(base::As<errors::NetworkForbiddenError>(err)), c.forbidden);
    EXPECT_EQ(got, "");
  }
}

TEST(ResumingURLReader, OneByteChunkAndNoRequestAfterTheEnd) {
  test::Server server;
  server.Route("GET", "/f", test::Response(206, "x"));
  // Start and end are the same byte, so the chunk's size is 1, not 0.
  resumingURLReader reader(base::Background(), Client(), server.URL("/f"), {7, 7});
  auto [got, err] = Drain(reader);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(got, "x");
  char buf[4];
  // All bytes are read by now, so Read answers from its own count and the server sees no second
  // request.
  EXPECT_EQ(reader.Read(buf).err, readers::Eof());
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=7-7");
}

}  // namespace
}  // namespace vusk::downloader
