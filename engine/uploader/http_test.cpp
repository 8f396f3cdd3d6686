/*
 * Sends engine requests to a local test server and checks how retries, cancellation, size and time
 * limits and source-file changes end them. Each test sets up the server's answers, calls
 * executeRequest with one of the engine's two clients, then checks the answer or the error code.
 * Answers have to be set before the request that needs them. The server's request count grows
 * through a whole test, so waits and comparisons must reckon with earlier requests.
 */
#include "engine/uploader/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "engine/uploader/chunk_reader.h"
#include "pkg/errors/codes.h"
#include "pkg/files/file.h"
#include "test/http_server.h"
#include "test/temp_dir.h"
#include "test/uploader/test_fakes.h"
#include "test/wait.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;

// gtest builds a new fixture object for each test, so routes, request counts and the engine do not
// carry over from one test to the next.
class HTTPTest : public ::testing::Test {
 protected:
  // The length is passed apart from the body and has to agree with it: 3 for "abc", 16 for the
  // chunk {0, 15}.
  httpRequest Put(const std::string& path, transport::BodyPtr body = nullptr, int64_t length = 0) {
    return httpRequest{.id = "1",
                       .method = "PUT",
                       .uri = server.URL(path),
                       .headers = {{"x-amz-meta-a", "b"}},
                       .body = std::move(body),
                       .contentLength = length};
  }

  test::Server server;
  testing::EngineParts parts;
  // Must stay below server and parts: members are initialised in declaration order, and this one
  // uses both.
  VuskUploaderPtr engine = parts.Engine(server.BaseURL());
};

TEST_F(HTTPTest, StorageRetriesA400AndSendsOnlyItsOwnHeaders) {
  // The answers are given in turn, so the 400 costs one attempt and the 201 ends the request.
  server.Route("PUT", "/part",
               test::Sequence({test::Response(400, "slow down"), test::Response(201, "done")}));
  auto [resp, err] =
      executeRequest(base::Background(), *engine->storageHTTPClient(),
                     Put("/part", std::make_shared<transport::BytesBody>("abc"), 3), nullptr, *parts.log);
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(resp.statusCode, 201);
  EXPECT_EQ(resp.body, "done");
  EXPECT_EQ(resp.reqID, "1");
  ASSERT_EQ(server.RequestCount(), 2u);
  // Index 1 is the second attempt. Finding the whole "abc" there shows that the body was rewound
  // before it was sent again.
  auto req = server.Requests()[1];
  EXPECT_EQ(req.body, "abc");
  EXPECT_EQ(req.Header("X-Amz-Meta-A"), "b");
  EXPECT_EQ(req.Header("User-Agent"), "vusk-agent-uploader/1.0");
  EXPECT_FALSE(req.HasHeader("X-Desktop-App-Version"));
}

TEST_F(HTTPTest, UnreadBodyAndCancelledRequest) {
  // The head promises success, but the connection drops after 10 of 1000 body bytes, so the
  // failure can only come from reading the body.
  server.Route("GET", "/cut", test::Response(200, std::string(1000, 'x')).DropAfterBody(10));
  httpRequest get{.id = "g", .method = "GET", .uri = server.URL("/cut")};
  auto [resp, err] = executeRequest(base::Background(), *engine->apiHTTPClient(), get, nullptr, *parts.log);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x20010);

  server.Route("GET", "/slow", test::Response(200, "late").Delay(30s));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread stop([&, cancel = cancel] {
    // The request to /cut is counted too, so a count of 2 means /slow has arrived and the cancel
    // hits a request in flight, not an unsent one.
    server.WaitForRequests(2);
    cancel();
  });
  get.uri = server.URL("/slow");
  auto [resp2, err2] = executeRequest(ctx, *engine->apiHTTPClient(), get, nullptr, *parts.log);
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // joinable std::thread terminates the process.
  stop.join();
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Code(), 0x2000b);

  // An HTTP method cannot contain a space, so this request is malformed and gets a code different
  // from both the cut body and the cancelled request.
  httpRequest bad{.id = "b", .method = "BAD METHOD", .uri = server.URL("/")};
  EXPECT_EQ(
      executeRequest(base::Background(), *engine->apiHTTPClient(), bad, nullptr, *parts.log).err->Code(),
      0x2000a);
}

TEST_F(HTTPTest, AnswerBodiesAreBounded) {
  // The body is 2097153 bytes, one more than 2 MiB, which is already enough for the too-large
  // code.
  server.Route("GET", "/big", test::Response(200, std::string((size_t{2} << 20) + 1, 'x')));
  server.Route("GET", "/refused", test::Response(403, std::string(5000, 'y')));
  httpRequest get{.id = "g", .method = "GET", .uri = server.URL("/big?sig=secret")};
  auto [big, bigErr] = executeRequest(base::Background(), *engine->apiHTTPClient(), get, nullptr, *parts.log);
  ASSERT_NE(bigErr, nullptr);
  EXPECT_EQ(bigErr->Code(), errors::kCodeAnswerTooLarge);
  // The query of a storage URL can hold its signature, so it must not show up in an error text.
  EXPECT_EQ(bigErr->Message().find("secret"), std::string::npos) << bigErr->Message();

  get.uri = server.URL("/refused");
  auto [refused, err] =
      executeRequest(base::Background(), *engine->storageHTTPClient(), get, nullptr, *parts.log);
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(refused.statusCode, 403);
  // A refused request is still an answer, with a null error. Of the 5000 bytes, the first 1024 are
  // kept and "..." marks the cut.
  EXPECT_EQ(refused.body, std::string(1024, 'y') + "...");
}

// An answer whose head never comes ends at the head's time limit, on the clock the engine gives.
TEST_F(HTTPTest, AnAnswerThatNeverComesEndsInATimeOut) {
  server.Route("GET", "/never", test::Response(200, "late").Delay(3600s));
  base::FakeTimeSource clock;
  httpRequest get{.id = "g", .method = "GET", .uri = server.URL("/never")};
  // Written by the thread and read only after join, so it needs no lock.
  errors::Result<httpResponse> got;
  std::thread call([&] {
    got = executeRequest(base::Background(), *engine->apiHTTPClient(), get, nullptr, *parts.log, clock);
  });
  ASSERT_TRUE(server.WaitForRequests(1, 60s));
  // The deadline has to exist before the clock moves: one made after the Advance would lie 60 s
  // beyond the new time and never be reached.
  ASSERT_TRUE(clock.WaitForDeadlinesMade(1, 60s));
  clock.Advance(60s);
  call.join();
  ASSERT_NE(got.err, nullptr);
  EXPECT_EQ(got.err->Code(), errors::kCodeTimeout) << got.err->Message();
  EXPECT_NE(got.err->Message().find("answer head not read within"), std::string::npos) << got.err->Message();
}

// A chunk whose source changes fails at once, unretried, with the code of the change.
TEST_F(HTTPTest, ChangedSourceEndsTheChunkRequest) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    bool check;  // with the source file check before each attempt
    int64_t code;
    std::string message;
  };
  // The code depends on who notices the change. A removal is 0x3000a from the chunk reader but
  // 0x30000 from the check before the attempt. The write in place leaves the size at 16, so there
  // the reader's message is expected even with the check on.
  Case cases[] = {
      {"written in place",
       [](const std::string& p) {
         int fd = ::open(p.c_str(), O_WRONLY);
         // Overwrites the one byte at offset 3 without truncating, so only the content changes,
         // not the size.
         ASSERT_EQ(::pwrite(fd, "Z", 1, 3), 1);
         ::close(fd);
       },
       true, 0x3000b, "file modified during chunk read"},
      {"renamed", [](const std::string& p) { std::rename(p.c_str(), (p + ".old").c_str()); }, false, 0x3000c,
       "file renamed during chunk read"},
      {"removed", [](const std::string& p) { std::remove(p.c_str()); }, false, 0x3000a,
       "file removed during chunk read"},
      {"removed, checked", [](const std::string& p) { std::remove(p.c_str()); }, true, 0x30000,
       "File pkg/src.bin not found"},
      {"grown, checked", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, true,
       0x3000b,
       "size of file pkg/src.bin has changed since the upload has started. Initial size: 16, Current size: "
       "20"},
  };
  // Everything would be answered with 200, so a request that got through by mistake would show as
  // a missing error.
  server.Fallback([](const test::Request&) { return test::Response(200); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string path = dir.Write("src.bin", "0123456789ABCDEF");
    auto [f, openErr] = files::OpenFile(path, O_RDONLY, 0);
    ASSERT_EQ(openErr, nullptr);
    auto item = transfer::NewItem("i", path, "pkg/src.bin", "", transfer::State::kTransferring, base::Time(),
                                  "file", 16);
    // The chunk's end is inclusive: {0, 15} covers all 16 bytes of the file.
    auto reader = newFileChunkReader({.ctx = base::Background(),
                                      .item = item,
                                      .file = std::make_shared<transfer::PooledFile>(std::move(f), path),
                                      .chunk = {0, 15},
                                      .chunkID = "c",
                                      .watcher = filewatcher::NewWatcher(parts.log),
                                      .logger = parts.log});
    // The watch opens with the first read; wait until it has seen the change.
    std::string buf(4, '\0');
    ASSERT_EQ(reader->Read(buf).err, nullptr);
    c.change(path);
    ASSERT_TRUE(test::WaitFor([&] {
      // Each good read is followed by a rewind, otherwise four reads of 4 bytes would use up the
      // chunk before the change is seen.
      if (reader->Read(buf).err) return true;
      (void)reader->SeekStart();
      return false;
    }));
    // The change is reported by Read and not by SeekStart, so the rewind still succeeds and the
    // request starts at the chunk's first byte.
    ASSERT_EQ(reader->SeekStart(), nullptr);

    // The server is shared by all cases, so the count is compared with its value just before this
    // request.
    size_t before = server.RequestCount();
    auto [resp, err] =
        executeRequest(base::Background(), *engine->storageHTTPClient(), Put("/part", reader, 16),
                       c.check ? SourceFileCheck(item) : nullptr, *parts.log);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.code);
    EXPECT_EQ(err->Message(), c.message);
    EXPECT_EQ(server.RequestCount(), before);
  }
}

}  // namespace
}  // namespace vusk::uploader
