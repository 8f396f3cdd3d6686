/*
 * Tests the layers stacked on a transport (retries with back-off, added headers, read time-outs)
 * and the client above them with its redirects and failure texts. Many retry tests put a scripted
 * transport beneath the layer and pass in a wait that only records its length, so fifty attempts
 * take no real time. Tests that care about what is really sent talk to a local HTTP server
 * instead. Read time-outs run on a fake clock, which is moved either by the body's own reads or by
 * a second thread once a read is known to have begun.
 */
#include "net/transport/layers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "net/transport/client.h"
#include "net/transport/clients.h"
#include "net/transport/transport.h"
#include "net/transport/trickle_body_for_tests.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"
#include "pkg/errors/kinds.h"
#include "pkg/errors/url_error.h"
#include "pkg/logging/recording_logger.h"
#include "test/http_server.h"

namespace vusk::transport {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using logging::RecordingLogger;

// A transport that answers from a script and keeps what it was sent.
class ScriptedTransport : public RoundTripper {
 public:
  // Must be set before the first call, since calling an empty std::function throws. A test may
  // replace it between calls.
  std::function<RoundTripResult(Request&)> answer;
  std::vector<std::string> bodies;
  int calls = 0;

  // The count goes up before the answer is made, so a script sees calls as 1 on the first attempt
  // and picks its entry with calls - 1. The request body is read to its end to record what this
  // attempt would have sent.
  RoundTripResult RoundTrip(Request& req) override {
    ++calls;
    bodies.push_back(req.body ? ReadAll(*req.body).value : "");
    return answer(req);
  }
};

// An error status is still an exchange that worked: err is null even for 503, and the retry layer
// has to look at the status itself.
RoundTripResult Status(int code, std::string body = {}) {
  auto resp = std::make_unique<Response>();
  resp->status_code = code;
  resp->status = std::to_string(code);
  resp->body = std::make_unique<BytesBody>(std::move(body));
  return {std::move(resp), nullptr};
}

struct Sleeps {
  std::vector<base::Duration> waits;
  // The function keeps a pointer to this object, so the Sleeps must outlive every call through the
  // layer that was given it.
  SleepFunc Func() {
    return [this](const base::Context&, base::Duration d) { waits.push_back(d); };
  }
};

TEST(Retry, BackOffDoublesToTheCapAndTheLastAnswerComesBackWithoutItsBody) {
  auto script = std::make_shared<ScriptedTransport>();
  script->answer = [](Request&) { return Status(503, "busy"); };
  auto logger = std::make_shared<RecordingLogger>();
  Sleeps sleeps;
  auto rt =
      WithRetries(script, 50, 100ms, 10s, {500, 502, 503, 504}, BackendFatalErrors(), logger, sleeps.Func());
  auto req = NewRequest("GET", "https://user:pw@backend.example/v1/x?token=secret");
  auto [resp, err] = rt->RoundTrip(req);
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->status_code, 503);
  EXPECT_EQ(ReadAll(*resp->body).value, "");
  EXPECT_EQ(script->calls, 50);
  // One wait for each of the 50 attempts: the last failed attempt is followed by a wait as well.
  ASSERT_EQ(sleeps.waits.size(), 50u);
  // The seventh wait is 100ms × 2^6 = 6400ms. The eighth would be 12.8s and is cut to the 10s cap,
  // where the waits stay.
  std::vector<base::Duration> first(sleeps.waits.begin(), sleeps.waits.begin() + 9);
  EXPECT_EQ(first,
            (std::vector<base::Duration>{100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 6400ms, 10s, 10s}));
  auto total = std::accumulate(sleeps.waits.begin(), sleeps.waits.end(), base::Duration(0));
  // The first seven waits add up to 100ms × (2^7 - 1) = 12.7s, and the other 43 are 10s each, so
  // the total is 12.7s + 430s = 442.7s.
  EXPECT_EQ(total, 442700ms);
  auto warnings = logger->Messages(Level::kWarning);
  ASSERT_EQ(warnings.size(), 50u);
  // No user info, no query, no body.
  EXPECT_EQ(warnings[0], "GET https://backend.example/v1/x failed, retrying: 503");
}

// Each attempt after the first counts once, by what failed before it; the last failure, after
// which no attempt follows, counts none.
TEST(Retry, RetriesAreCountedByWhatIsTriedAgain) {
  // In the first row the missing answer counts as network, 503 as http_5xx and 429 as http_4xx,
  // and the 200 ends the call: four exchanges and three retries. 404 is not among the listed
  // statuses 429 and 503, so it is handed back after one exchange.
  struct Case {
    std::string name;
    int attempts;
    std::vector<int> answers;  // 0: no answer
    uint64_t network, http4xx, http5xx;
  } cases[] = {
      {"each kind once, then a success", 5, {0, 503, 429, 200}, 1, 1, 1},
      {"a first success", 5, {200}, 0, 0, 0},
      {"an unlisted status is not retried", 5, {404}, 0, 0, 0},
      {"the attempts run out", 2, {503, 503}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<ScriptedTransport>();
    script->answer = [&](Request&) -> RoundTripResult {
      // at() throws if the layer makes more attempts than the row has answers, so an extra retry
      // cannot pass unnoticed.
      const int code = c.answers.at(script->calls - 1);
      if (code == 0) return {nullptr, base::NewFailure("connection reset")};
      return Status(code);
    };
    Sleeps sleeps;
    RetryCounts counts;
    auto rt = WithRetries(script, c.attempts, 100ms, 10s, {429, 503}, {}, std::make_shared<RecordingLogger>(),
                          sleeps.Func(), &counts);
    auto req = NewRequest("GET", "https://backend.example/v1/x");
    errors::Ignore(rt->RoundTrip(req).err, "only the counts are looked at");
    EXPECT_EQ(script->calls, static_cast<int>(c.answers.size()));
    EXPECT_EQ(counts.Of(RetryReason::kNetwork), c.network);
    EXPECT_EQ(counts.Of(RetryReason::kHTTP4xx), c.http4xx);
    EXPECT_EQ(counts.Of(RetryReason::kHTTP5xx), c.http5xx);
  }
}

// A retried answer whose body never ends is not read to its end.
TEST(Retry, AnEndlessBodyOfARetriedAnswerIsDropped) {
  struct Endless : Body {
    // Points at a counter in the test, because the body is destroyed with its answer and the count
    // is needed afterwards.
    size_t* given;
    explicit Endless(size_t* count) : given(count) {}
    readers::IOResult Read(std::span<char> buf) override {
      std::fill(buf.begin(), buf.end(), 'x');
      *given += buf.size();
      // The body does end once more than 1 GiB was read, so that a layer reading to the end would
      // fail the check below instead of hanging the test.
      return {buf.size(), *given > (size_t{1} << 30) ? readers::Eof() : nullptr};
    }
  };
  // One counter for each of the two attempts the layer is allowed.
  size_t given[2] = {0, 0};
  auto script = std::make_shared<ScriptedTransport>();
  script->answer = [&](Request&) {
    auto answer = Status(503);
    answer.resp->body = std::make_unique<Endless>(&given[script->calls - 1]);
    return answer;
  };
  Sleeps sleeps;
  auto rt = WithRetries(script, 2, 100ms, 10s, {503}, {}, std::make_shared<RecordingLogger>(), sleeps.Func());
  auto req = NewRequest("GET", "https://backend.example/v1/x");
  auto [resp, err] = rt->RoundTrip(req);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(script->calls, 2);
  // This looks at the first answer, the one followed by another attempt. The layer may read a part
  // of such a body, but no more than 1 MiB.
  EXPECT_LE(given[0], size_t{1} << 20);
}

TEST(Retry, BackOffCapsLargeAttempts) {
  EXPECT_EQ(delayForBackoff(100ms, 10s, 0), 100ms);
  EXPECT_EQ(delayForBackoff(100ms, 10s, 6), 6400ms);
  EXPECT_EQ(delayForBackoff(100ms, 10s, 7), 10s);
  // 2^2147483646 fits no integer type, so the cap has to hold without the power being computed as
  // such.
  EXPECT_EQ(delayForBackoff(100ms, 10s, 2147483646), 10s);
}

TEST(Retry, WhatEndsTheCallAtOnce) {
  auto logger = std::make_shared<RecordingLogger>();
  // want_calls counts exchanges that reached the transport. A null setup leaves the request as
  // NewRequest made it.
  struct Case {
    const char* name;
    std::function<RoundTripResult(Request&)> answer;
    std::function<void(Request&)> setup;
    base::FailurePtr want;
    int want_calls;
  };
  // This object is made here, so the fatal list cannot hold it by identity; its text is what has
  // to match.
  auto proxy = base::NewFailure("proxyconnect tcp: dial tcp 10.0.0.1:3128: connect: connection refused");
  // Reported by the request's own check, which runs before the first attempt. That is why the row
  // expects no calls although the transport would have answered 200.
  auto check = base::NewFailure("file modified during chunk read");
  // A negative time-out gives a context whose deadline has already passed.
  auto [ended, cancel] = base::WithTimeout(base::Background(), -1s);
  std::vector<Case> cases = {
      {"proxy",
       [&](Request&) {
         return RoundTripResult{nullptr, proxy};
       },
       nullptr, proxy, 1},
      {"cancelled",
       [](Request&) {
         return RoundTripResult{nullptr, base::Canceled()};
       },
       nullptr, base::Canceled(), 1},
      {"request check", [](Request&) { return Status(200); },
       [&](Request& r) { r.request_error = [&] { return check; }; }, check, 0},
      // A context that ended by its deadline is not in the fatal list, but nothing would come of
      // further attempts.
      {"deadline",
       [](Request&) {
         return RoundTripResult{nullptr, base::DeadlineExceeded()};
       },
       [&](Request& r) { r.ctx = ended; }, base::DeadlineExceeded(), 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The logger is shared by all rows and must be emptied, or the check for no warnings would see
    // those of an earlier row.
    logger->Clear();
    auto script = std::make_shared<ScriptedTransport>();
    script->answer = c.answer;
    Sleeps sleeps;
    auto rt = WithRetries(script, 50, 100ms, 10s, {503}, BackendFatalErrors(), logger, sleeps.Func());
    auto req = NewRequest("GET", "https://backend.example/v1/x");
    if (c.setup) c.setup(req);
    auto [resp, err] = rt->RoundTrip(req);
    EXPECT_EQ(resp, nullptr);
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(script->calls, c.want_calls);
    // A call that ends at once neither waits nor warns that it will retry.
    EXPECT_TRUE(sleeps.waits.empty());
    EXPECT_TRUE(logger->Messages(Level::kWarning).empty());
  }
}

// A caller's call ends at the first failure that a moment later would give again (the backend
// cannot be reached, its TLS handshake fails, an attempt ran out of time); the background clients
// go on trying, and every other transport failure is tried again by both.
TEST(Retry, AnUnreachableBackendEndsOnlyACallersCall) {
  // Builds a transfer failure from bare facts, without running libcurl. The first argument is
  // libcurl's result code, for example 6 for CURLE_COULDNT_RESOLVE_HOST, 7 for
  // CURLE_COULDNT_CONNECT and 56 for CURLE_RECV_ERROR.
  auto curlFailure = [](int curlCode, int osErrno, std::string text, errors::TransportStage stage) {
    return std::make_shared<const errors::TransportFailure>(errors::TransportFailure::Facts{
        .curl_code = curlCode, .os_errno = osErrno, .text = std::move(text), .stage = stage});
  };
  struct Case {
    const char* name;
    base::FailurePtr failure;
    // Whether a caller's call gives up after the first attempt; the background list is expected to
    // retry every row.
    bool callerStops;
  };
  const std::vector<Case> cases = {
      {"host not found",
       curlFailure(6, 0, "Could not resolve host: backend.example", errors::TransportStage::kNameResolution),
       true},
      {"refused",
       curlFailure(7, ECONNREFUSED, "Failed to connect to 127.0.0.1 port 9",
                   errors::TransportStage::kSystemCall),
       true},
      // The errno tells a refusal, never the text.
      {"refused in the text only",
       curlFailure(7, 0, "connect: Connection refused", errors::TransportStage::kSystemCall), false},
      {"wrapped",
       errors::NewRequestFailure(
           "GET", "https://backend.example/v1/x",
           curlFailure(6, 0, "Could not resolve host: b", errors::TransportStage::kNameResolution)),
       true},
      {"reset",
       curlFailure(56, ECONNRESET, "Recv failure: Connection reset by peer",
                   errors::TransportStage::kSystemCall),
       false},
      {"empty answer", curlFailure(52, 0, "Empty reply from server", errors::TransportStage::kConnection),
       false},
      {"timed out", curlFailure(28, ETIMEDOUT, "Connection timed out", errors::TransportStage::kSystemCall),
       true},
      {"tls", curlFailure(35, 0, "SSL connect error", errors::TransportStage::kConnection), true},
      {"certificate refused",
       curlFailure(60, 0, "SSL certificate problem: self-signed certificate",
                   errors::TransportStage::kPeerVerification),
       true},
      // The code decides, not the words.
      {"tls words on another code",
       curlFailure(56, 0, "OpenSSL SSL_read: SSL_ERROR_SYSCALL", errors::TransportStage::kSystemCall), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool caller : {true, false}) {
      auto script = std::make_shared<ScriptedTransport>();
      script->answer = [&](Request&) { return RoundTripResult{nullptr, c.failure}; };
      Sleeps sleeps;
      auto rt = WithRetries(script, 5, 100ms, 10s, {503}, caller ? CallerFatalErrors() : BackendFatalErrors(),
                            std::make_shared<RecordingLogger>(), sleeps.Func());
      auto req = NewRequest("GET", "https://backend.example/v1/x");
      auto [resp, err] = rt->RoundTrip(req);
      EXPECT_EQ(err, c.failure);
      // With five attempts allowed, a fatal failure shows as one call and a retried one as five.
      // Both ways the caller gets the transport's failure itself, not a new one about retries.
      EXPECT_EQ(script->calls, caller && c.callerStops ? 1 : 5) << (caller ? "caller" : "background");
    }
  }
}

TEST(Retry, AContextEndedDuringTheWaitEndsTheCallWithoutAnotherAttempt) {
  auto script = std::make_shared<ScriptedTransport>();
  script->answer = [](Request&) { return Status(503); };
  // The wait is long (a fake clock that never moves); cancelling ends it.
  auto clock = std::make_shared<base::FakeTimeSource>();
  // The target time is never reached, since nothing advances this clock, so the sleep returns only
  // because ctx ends.
  SleepFunc sleep = [clock](const base::Context& ctx, base::Duration d) {
    (void)clock->SleepUntil(ctx, clock->Now() + d);
  };
  auto rt = WithRetries(script, kEngineRetryAttempts, 10s, 10s, {503}, {base::Canceled()},
                        std::make_shared<RecordingLogger>(), sleep);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto req = NewRequest("GET", "https://storage.example/chunk");
  req.ctx = ctx;
  // Cancelling must fall into the wait. The thread therefore holds back until one sleeper is
  // registered on the clock, which happens after the first attempt was answered with 503.
  std::thread canceller([&] {
    ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
    cancel();
  });
  auto [resp, err] = rt->RoundTrip(req);
  canceller.join();
  EXPECT_EQ(resp, nullptr);
  // The end of the context is what the caller sees; the 503 received before the wait is dropped.
  EXPECT_EQ(err, base::Canceled());
  EXPECT_EQ(script->calls, 1);
}

TEST(Retry, EveryAttemptSendsTheWholeBody) {
  test::Server srv;
  srv.Route("PUT", "/obj", test::Sequence({test::Response(503), test::Response(500), test::Response(200)}));
  auto logger = std::make_shared<RecordingLogger>();
  Sleeps sleeps;
  auto rt = WithRetries(NewHTTPTransport({}), 5, 100ms, 10s, {500, 503}, {}, logger, sleeps.Func());

  // In memory once, exactly its declared length.
  Request once;
  once.method = "PUT";
  once.url = srv.URL("/obj");
  once.body = std::make_shared<TrickleBody>("0123456789-and-more-than-declared", 5);
  // Ten bytes are declared but the body holds more, so each attempt must send "0123456789" and
  // nothing of the rest.
  once.content_length = 10;
  auto [resp, err] = rt->RoundTrip(once);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(resp->body->Close(), nullptr);
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (auto& r : reqs) EXPECT_EQ(r.body, "0123456789");

  // A file is opened again for every attempt; once it is gone, the call fails with the open.
  std::string path = ::testing::TempDir() + "/retry_body.bin";
  // The temporary stream is closed at the end of this statement, so the ten bytes are in the file
  // before it is opened below.
  std::ofstream(path) << "file-bytes";
  srv.Route("PUT", "/file", test::Response(503));
  auto [file, ferr] = FileBody::Open(path);
  ASSERT_EQ(ferr, nullptr);
  Request freq;
  freq.method = "PUT";
  freq.url = srv.URL("/file");
  freq.body = file;
  freq.content_length = 10;
  int attempt = 0;
  // The check runs before each attempt, which makes it a place to act between attempts. Its second
  // run removes the file: the second attempt still sends its copy, and the open for the third
  // fails.
  freq.request_error = [&]() -> base::FailurePtr {
    if (++attempt == 2) std::remove(path.c_str());
    return nullptr;
  };
  auto [resp2, err2] = rt->RoundTrip(freq);
  ASSERT_NE(err2, nullptr);
  EXPECT_EQ(err2->Message(), "open " + path + ": No such file or directory");
  reqs = srv.Requests();
  // Three requests come from the in-memory part and two from the file. The failed open ends the
  // call although five attempts were allowed.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].body, "file-bytes");
  EXPECT_EQ(reqs[4].body, "file-bytes");  // its copy was opened before the file went
}

TEST(Retry, StatusesRetriedPerClient) {
  test::Server srv;
  auto logger = std::make_shared<RecordingLogger>();
  struct Case {
    const char* client;
    int status;
    bool retried;
  };
  std::vector<Case> cases = {
      {"backend", 500, true},      {"backend", 408, false},         {"backend", 400, false},
      {"upload-api", 408, true},   {"upload-api", 400, false},      {"upload-storage", 400, true},
      {"download-api", 504, true}, {"download-storage", 400, true}, {"manifest", 503, false},
  };
  // Only creates a socket of the requested family, type and protocol; it does not connect it.
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
  DialFunc plain = [](const DialRequest& req) -> DialResult {
    int fd = ::socket(req.family, req.socktype | SOCK_CLOEXEC, req.protocol);
    struct Plain : Conn {
      int fd;
      explicit Plain(int f) : fd(f) {}
      int Fd() const override { return fd; }
      void Close(bool) override {}
    };
    return {std::make_unique<Plain>(fd), nullptr};
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.client) + " " + std::to_string(c.status));
    // Each row has its own path, so its sequence starts with the status under test and is not used
    // up by another row.
    std::string path = "/c" + std::to_string(n++);
    srv.Route("*", path, test::Sequence({test::Response(c.status), test::Response(200)}));
    std::string client = c.client;
    // Stays null when no line below matches the row's client name, so a new name in the table
    // needs a line here too.
    ClientPtr cl;
    if (client == "backend") cl = NewBackendAPIClient({}, logger);
    if (client == "upload-api") cl = NewUploadAPIClient({}, "ua", logger, {base::Canceled()});
    if (client == "upload-storage") cl = NewUploadStorageClient("ua", plain, logger, {base::Canceled()});
    if (client == "download-api") cl = NewDownloadAPIClient({}, "ua", logger);
    if (client == "download-storage") cl = NewDownloadStorageClient("ua", plain, logger);
    if (client == "manifest") cl = NewManifestClient("ua", plain);
    auto req = NewRequest("PUT", srv.URL(path), "chunk");
    auto [resp, err] = cl->Do(req);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    // The route answers 200 to the second request only, so a final 200 proves a retry, and the
    // row's own status proves there was none.
    EXPECT_EQ(resp->status_code, c.retried ? 200 : c.status);
    EXPECT_EQ(resp->body->Close(), nullptr);
  }
}

TEST(Layers, HeadersAreAddedAndTheUserAgentReplaced) {
  test::Server srv;
  srv.Route("GET", "/", test::Response(200));
  RoundTripperPtr rt = NewHTTPTransport({});
  // Each wrap goes around the one before: a request passes the custom headers first, then the user
  // agent layer, then the HTTP transport.
  rt = WithUserAgent(rt, "vusk-agent-uploader/1.0");
  rt = NewCustomHeaderTransport(rt,
                                {{"X-Desktop-App-Version", {"1.2.3"}}, {"x-vusk-user-agent", {"desktop"}}});
  auto req = NewRequest("GET", srv.URL("/"));
  req.header.Add("X-Desktop-App-Version", "0.9");
  req.header.Add("User-Agent", "other");
  auto [resp, err] = rt->RoundTrip(req);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(resp->body->Close(), nullptr);
  auto got = srv.Requests().at(0);
  // Walks all the headers received instead of looking one up, because a lookup by name would not
  // show a repeated header.
  std::vector<std::string> versions;
  int agents = 0;
  for (auto& [k, v] : got.headers) {
    if (k == "X-Desktop-App-Version") versions.push_back(v);
    if (k == "User-Agent") ++agents;
  }
  // The layer adds its value after the caller's own and does not replace it.
  EXPECT_EQ(versions, (std::vector<std::string>{"0.9", "1.2.3"}));
  EXPECT_EQ(got.Header("X-Vusk-User-Agent"), "desktop");
  EXPECT_EQ(got.Header("User-Agent"), "vusk-agent-uploader/1.0");
  // The caller's "other" is replaced, not joined by a second User-Agent line.
  EXPECT_EQ(agents, 1);
}

// A body whose reads each take `step`.
// Each read takes `step` of a fake time.
class SlowBody : public Body {
 public:
  SlowBody(std::shared_ptr<base::FakeTimeSource> clock, int reads, base::Duration step)
      : clock_(std::move(clock)), left_(reads), step_(step) {}
  readers::IOResult Read(std::span<char> buf) override {
    clock_->Advance(step_);
    // The count is compared before it drops, so a body made with 8 gives eight reads of one byte
    // and ends on the ninth. That last read moves the clock as well.
    if (left_-- == 0) return {0, readers::Eof()};
    buf[0] = 'x';
    return {1, nullptr};
  }

 private:
  std::shared_ptr<base::FakeTimeSource> clock_;
  int left_;
  base::Duration step_;
};

// Counts the reads begun on the body beneath, so that a test moves a fake time only once a read waits.
class ReadsBegun : public RoundTripper {
 public:
  explicit ReadsBegun(RoundTripperPtr next) : next_(std::move(next)) {}
  // Belongs beneath the time-out layer, so that a read is counted after that layer has noted its
  // start. The wrapped body keeps a plain pointer to this object, which must therefore outlive it.
  RoundTripResult RoundTrip(Request& req) override {
    auto res = next_->RoundTrip(req);
    if (res.resp) res.resp->body = std::make_unique<Counted>(this, std::move(res.resp->body));
    return res;
  }
  // Reads that began before the call count too. The limit is real time, not the fake clock's;
  // false means that n reads had not begun within it.
  bool WaitFor(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 60s, [&] { return begun_ >= n; });
  }

 private:
  struct Counted : Body {
    Counted(ReadsBegun* owner, std::unique_ptr<Body> body) : owner(owner), body(std::move(body)) {}
    readers::IOResult Read(std::span<char> buf) override {
      {
        // Counts before the read is passed on, since that read may block for long. The lock is
        // given up first, or a waiting WaitFor could not look at the count.
        std::lock_guard lk(owner->mu_);
        ++owner->begun_;
      }
      owner->cv_.notify_all();
      return body->Read(buf);
    }
    // Has to reach the real body, because the time-out layer ends a stalled read by closing the
    // body beneath it.
    base::FailurePtr Close() override { return body->Close(); }
    ReadsBegun* owner;
    std::unique_ptr<Body> body;
  };
  RoundTripperPtr next_;
  std::mutex mu_;
  std::condition_variable cv_;
  int begun_ = 0;
};

TEST(ReadTimeout, OneStalledReadFailsAndStaysFailed) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  test::Server srv;
  // Declares 100 bytes but sends three, so the second read waits for data that does not come.
  srv.Route("GET", "/stall", test::Response(200, "abc").Header("Content-Length", "100"));
  auto reads = std::make_shared<ReadsBegun>(NewHTTPTransport({}));
  auto rt = WithReadTimout(reads, 200ms, clock);
  auto req = NewRequest("GET", srv.URL("/stall"));
  auto [resp, err] = rt->RoundTrip(req);
  ASSERT_EQ(err, nullptr);
  char buf[64];
  auto r = resp->body->Read(buf);
  EXPECT_EQ(r.n, 3u);
  // The clock may move only while the second read is under way. If the deadline passed between two
  // reads, the layer would find nobody waiting and record no time-out, and the second read would
  // hang.
  std::thread mover([&] {
    EXPECT_TRUE(reads->WaitFor(2)) << "the second read never began";
    clock->Advance(200ms);
  });
  r = resp->body->Read(buf);
  mover.join();
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Message(), "read timed out after 200ms");
  // The third read gets the stored failure without touching the body, so the clock need not move
  // again.
  r = resp->body->Read(buf);
  EXPECT_EQ(base::Message(r.err), "read timed out after 200ms");
  EXPECT_EQ(resp->body->Close(), nullptr);
  srv.Stop();

  // Slow but steady: no single read waits the time-out, though all of them together do.
  auto script = std::make_shared<ScriptedTransport>();
  script->answer = [clock](Request&) {
    auto res = Status(200);
    // The limit is 100ms. Counted from the first read, the deadline at 100ms passes during the
    // third read, which began at 80ms, so it moves on to 180ms instead of failing that read.
    res.resp->body = std::make_unique<SlowBody>(clock, 8, 40ms);
    return res;
  };
  auto steady = WithReadTimout(script, 100ms, clock);
  // The address is never contacted, as the script answers in place of a network.
  auto req2 = NewRequest("GET", "http://127.0.0.1:1/");
  auto [resp2, err2] = steady->RoundTrip(req2);
  ASSERT_EQ(err2, nullptr);
  auto [text, rerr] = ReadAll(*resp2->body);
  EXPECT_EQ(rerr, nullptr);
  EXPECT_EQ(text, "xxxxxxxx");

  // A read that takes the whole time-out fails even though it returned.
  script->answer = [clock](Request&) {
    auto res = Status(200);
    // The first read is due 100ms after its start and itself moves the clock by just that much. It
    // has then used up its time, although it has a byte to give.
    res.resp->body = std::make_unique<SlowBody>(clock, 8, 100ms);
    return res;
  };
  auto [resp3, err3] = steady->RoundTrip(req2);
  ASSERT_EQ(err3, nullptr);
  auto [text3, rerr3] = ReadAll(*resp3->body);
  EXPECT_EQ(base::Message(rerr3), "read timed out after 100ms");
  // The byte that came with the failed read is still handed over together with the failure.
  EXPECT_EQ(text3, "x");
}

TEST(Client, RedirectsKeepCredentialsWithTheirOrigin) {
  // The two servers listen on different addresses, which makes a redirect from one to the other a
  // change of origin.
  test::Server origin;
  test::Server other;
  other.Route("*", "/landing", test::Response(200, "there"));
  origin.Route("*", "/same", test::Response(200, "here"));
  origin.Route("*", "/away", test::Response(302).Header("Location", other.URL("/landing")));
  origin.Route("*", "/stay", test::Response(307).Header("Location", "/same"));
  origin.Route("*", "/loop", test::Response(302).Header("Location", "/loop?x=1"));

  Client follow(NewHTTPTransport({}), true);
  auto req = NewRequest("POST", origin.URL("/away"), "body");
  req.header.Set("X-Package-Token", "pkg-secret");
  req.header.Set("Authorization", "Bearer x");
  req.header.Set("X-Other", "kept");
  auto [resp, err] = follow.Do(req);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(ReadAll(*resp->body).value, "there");
  auto landed = other.Requests().at(0);
  // After the 302 the POST is repeated as a GET without its body. The package token and
  // Authorization stay behind with the first origin, while an ordinary header goes along.
  EXPECT_EQ(landed.method, "GET");
  EXPECT_FALSE(landed.HasHeader("X-Package-Token"));
  EXPECT_FALSE(landed.HasHeader("Authorization"));
  EXPECT_EQ(landed.Header("X-Other"), "kept");
  EXPECT_EQ(landed.body, "");

  auto req2 = NewRequest("PUT", origin.URL("/stay"), "body");
  req2.header.Set("X-Package-Token", "pkg-secret");
  auto [resp2, err2] = follow.Do(req2);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(resp2->body->Close(), nullptr);
  // The last request is the one made after the redirect; the origin saw /away and /stay before it.
  // A 307 keeps method and body, and the token stays because the origin is the same.
  auto again = origin.Requests().back();
  EXPECT_EQ(again.method, "PUT");
  EXPECT_EQ(again.path, "/same");
  EXPECT_EQ(again.body, "body");
  EXPECT_EQ(again.Header("X-Package-Token"), "pkg-secret");

  auto req3 = NewRequest("GET", origin.URL("/loop?sig=secret"));
  auto [resp3, err3] = follow.Do(req3);
  ASSERT_NE(err3, nullptr);
  // The loop has no end of its own, so the limit of ten stops it. The URL in the message has lost
  // its query, and the signature with it.
  EXPECT_EQ(err3->Message(), "Get \"" + origin.URL("/loop") + "\": stopped after 10 redirects");

  // With following turned off, the redirect is handed to the caller as an ordinary answer and not
  // as a failure.
  Client never(NewHTTPTransport({}), false);
  auto req4 = NewRequest("GET", origin.URL("/away"));
  auto [resp4, err4] = never.Do(req4);
  ASSERT_EQ(err4, nullptr);
  EXPECT_EQ(resp4->status_code, 302);
  EXPECT_EQ(resp4->body->Close(), nullptr);
}

TEST(Client, FailuresNameTheRequestWithoutItsSecrets) {
  test::Server srv;
  std::string url = srv.URL("/obj");
  // Stopping the server leaves its former address with no listener, so the request fails.
  srv.Stop();
  Client c(NewHTTPTransport({}), true);
  auto req = NewRequest("PUT", "http://user:pass@" + url.substr(7) + "?X-Amz-Signature=abc", "x");
  auto [resp, err] = c.Do(req);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(err->Message().starts_with("Put \"" + url + "\": ")) << err->Message();
  EXPECT_EQ(err->Message().find("abc"), std::string::npos);
  EXPECT_EQ(err->Message().find("pass"), std::string::npos);
}

}  // namespace
}  // namespace vusk::transport
