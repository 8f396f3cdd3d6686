/*
 * Drives the server with real libcurl transfers and compares what curl received with what the
 * server recorded. Fetch sets up and runs one transfer and returns a Reply; tests that pass their
 * own handle check connection reuse, while the one-argument form uses a fresh handle. The tests
 * cover keep-alive and closing, cut answers, recording, route choice and stopping. Each test
 * starts its own servers, so counts begin at zero.
 */
#include "test/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "net/transport/curl/handles.h"

namespace vusk::test {
namespace {

namespace curl = transport::curl;
using CurlPtr = curl::Easy;

// `status` stays 0 when no answer arrived. `new_connections` is how many connections curl opened
// for this transfer, 0 when it reused one.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string head;
  long new_connections = 0;
};

// Serves both bodies and header lines. libcurl aborts the transfer if the returned count differs
// from the bytes it passed.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One transfer on `curl` (reused between calls, so its connection is kept alive).
Reply Fetch(CURL* curl, const std::string& url, const std::string& method = "GET",
            const std::string* body = nullptr, std::initializer_list<const char*> headers = {}) {
  Reply r;
  curl::Slist list;
  for (const char* h : headers) curl::Append(list, h);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (body) {
    // curl keeps only the pointer, so the body must live until the transfer ends. The size is
    // given separately because the body may contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  bool plain = method == "GET" || method == "HEAD" || (method == "POST" && body);
  // A null value clears the override an earlier call left on the same handle. DELETE, or POST
  // without a body, is sent as a GET under another method name.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, plain ? nullptr : method.c_str());
  // A HEAD answer announces a length but has no body; without this option curl would wait for the
  // bytes.
  curl_easy_setopt(curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.head);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Keeps curl's time-outs from using signals, which matters as one test runs Fetch on a second
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  r.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &r.new_connections);
  // The list is freed on return while the handle lives on, so the handle must not keep pointing at
  // it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return r;
}

Reply Fetch(const std::string& url) {
  CurlPtr curl = curl::NewEasy();
  return Fetch(curl.get(), url);
}

TEST(HttpServer, ServesTwoRequestsOnOneConnection) {
  Server srv;
  srv.Route("GET", "/a", Response(200, "first"));
  srv.Route("GET", "/b", Response(201, "second").Header("X-Kind", "second"));

  CurlPtr curl = curl::NewEasy();
  Reply a = Fetch(curl.get(), srv.URL("/a"));
  Reply b = Fetch(curl.get(), srv.URL("/b"));
  ASSERT_EQ(a.code, CURLE_OK);
  ASSERT_EQ(b.code, CURLE_OK);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "first");
  EXPECT_EQ(b.status, 201);
  EXPECT_EQ(b.body, "second");
  EXPECT_NE(b.head.find("X-Kind: second\r\n"), std::string::npos);
  EXPECT_EQ(b.new_connections, 0);  // curl reused the connection

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
  EXPECT_EQ(srv.ConnectionCount(), 1u);
}

TEST(HttpServer, ClosesWhenTheAnswerSaysSo) {
  Server srv;
  srv.Route("GET", "/", Response(200, "x").Header("Connection", "close"));
  CurlPtr curl = curl::NewEasy();
  EXPECT_EQ(Fetch(curl.get(), srv.URL("/")).code, CURLE_OK);
  // The first answer closed the connection, so the same handle has to connect again.
  EXPECT_EQ(Fetch(curl.get(), srv.URL("/")).new_connections, 1);
  EXPECT_EQ(srv.ConnectionCount(), 2u);
}

TEST(HttpServer, DropsTheConnectionMidAnswer) {
  const std::string body(1000, 'z');
  // A cut after 10 bytes leaves "HTTP/1.1 2", not even a full status line. A cut at 5000 lies
  // beyond the 1000-byte body, so the whole answer arrives and only then does the connection
  // close.
  struct Case {
    const char* name;
    Response answer;
    CURLcode code;
    size_t received;
  } cases[] = {
      {"mid body", Response(200, body).DropAfterBody(100), CURLE_PARTIAL_FILE, 100},
      {"before the answer", Response(200, body).DropAfter(0), CURLE_GOT_NOTHING, 0},
      {"mid head", Response(200, body).DropAfter(10), CURLE_GOT_NOTHING, 0},
      {"past the end", Response(200, body).DropAfterBody(5000), CURLE_OK, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server srv;
    srv.Route("GET", "/file", c.answer);
    Reply r = Fetch(srv.URL("/file"));
    EXPECT_EQ(r.code, c.code) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.body.size(), c.received);
    EXPECT_EQ(r.body, body.substr(0, c.received));
  }
}

TEST(HttpServer, RecordsRequests) {
  Server srv;
  srv.Route("POST", "/v1/things", Response(202));
  CurlPtr curl = curl::NewEasy();
  // The explicit length of 20 carries the bytes past the NUL at index 16, where a plain C string
  // would end.
  const std::string body("{\"name\":\"a b\"}\r\n\0tail", 20);
  Reply r = Fetch(curl.get(), srv.URL("/v1/things?x=1&y=%20"), "POST", &body,
                  {"Content-Type: application/json", "X-Api-Key: k1"});
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 202);

  // A large body sent with "Expect: 100-continue": the server must say continue (curl
  // would otherwise wait its full expect time-out, here longer than the transfer's).
  const std::string big(3 << 20, 'b');
  curl_easy_setopt(curl.get(), CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
  r = Fetch(curl.get(), srv.URL("/v1/things"), "PUT", &big, {"Expect: 100-continue"});
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 404);  // no PUT route

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/things?x=1&y=%20");
  EXPECT_EQ(reqs[0].path, "/v1/things");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].Header("X-API-KEY"), "k1");
  EXPECT_FALSE(reqs[0].HasHeader("X-Missing"));
  // Header() ignores case, so the raw pairs are searched to show that the name keeps its spelling.
  bool named_as_sent = false;
  for (const auto& [k, v] : reqs[0].headers) named_as_sent |= (k == "X-Api-Key" && v == "k1");
  EXPECT_TRUE(named_as_sent);
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].Header("Expect"), "100-continue");
  // 3 << 20 is 3145728 bytes, more than Beast accepts in a request by default, so this also checks
  // that the server lifts the limit.
  EXPECT_EQ(reqs[1].body.size(), big.size());
  EXPECT_EQ(reqs[1].body, big);
}

TEST(HttpServer, ChoosesRoutes) {
  Server srv;
  srv.Route("GET", "/files/*", [](const Request& r) { return Response(200, "prefix " + r.path); });
  srv.Route("GET", "/files/deep/*", Response(200, "longer"));
  srv.Route("GET", "/files/exact", Response(200, "exact"));
  srv.Route("*", "/any", [](const Request& r) { return Response(200, r.method); });
  srv.Route("GET", "/retry", Sequence({Response(503), Response(500), Response(200, "ok")}));
  srv.Route("GET", "/replaced", Response(200, "old"));
  srv.Route("GET", "/replaced", Response(200, "new"));
  srv.Route("GET", "/throws", [](const Request&) -> Response { throw std::runtime_error("boom"); });

  // The cases run in order on one connection. The four "/retry" rows depend on it: they use up the
  // three scripted answers, then see the last one repeated.
  struct Case {
    std::string method, path;
    long status;
    std::string body;
  } cases[] = {
      {"GET", "/files/a/b", 200, "prefix /files/a/b"},
      {"GET", "/files/deep/x", 200, "longer"},
      {"GET", "/files/exact?q", 200, "exact"},
      {"DELETE", "/any", 200, "DELETE"},
      {"POST", "/files/a", 404, ""},
      {"GET", "/replaced", 200, "new"},
      {"GET", "/retry", 503, ""},
      {"GET", "/retry", 500, ""},
      {"GET", "/retry", 200, "ok"},
      {"GET", "/retry", 200, "ok"},
      {"GET", "/throws", 500, "boom"},
  };
  CurlPtr curl = curl::NewEasy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Reply r = Fetch(curl.get(), srv.URL(c.path), c.method);
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }

  // Set only now, because it would replace the 404 that the unmatched POST above expects.
  srv.Fallback([](const Request&) { return Response(418, "fallback"); });
  Reply r = Fetch(curl.get(), srv.URL("/nowhere"));
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.body, "fallback");

  // HEAD gets the length of the body without the body.
  srv.Route("HEAD", "/h", Response(200, "12345"));
  // The route is registered for HEAD itself, since methods are compared exactly and a GET route
  // would not answer.
  r = Fetch(curl.get(), srv.URL("/h"), "HEAD");
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_NE(r.head.find("Content-Length: 5\r\n"), std::string::npos);
}

TEST(HttpServer, StopCutsDelaysAndIdleConnectionsShort) {
  auto srv = std::make_unique<Server>();
  srv->Route("GET", "/slow", Response(200, "late").Delay(std::chrono::hours(1)));
  srv->Route("GET", "/quick", Response(200, "now"));

  // An idle kept-alive connection and a request waiting on its delay.
  CurlPtr idle = curl::NewEasy();
  ASSERT_EQ(Fetch(idle.get(), srv->URL("/quick")).code, CURLE_OK);
  // Runs on its own thread because Fetch blocks until Stop breaks the connection. The URL is built
  // beforehand, so that thread never touches srv.
  auto slow = std::async(std::launch::async, [url = srv->URL("/slow")] { return Fetch(url); });
  // The two are "/quick" and "/slow". A request is recorded before its delay starts, so this
  // returns while the slow answer is still pending.
  ASSERT_TRUE(srv->WaitForRequests(2));

  srv->Stop();
  srv->Stop();  // idempotent
  Reply r = slow.get();
  EXPECT_NE(r.code, CURLE_OK);
  // Only two requests were recorded, so waiting for a third fails.
  EXPECT_FALSE(srv->WaitForRequests(3, std::chrono::milliseconds(0)));
  EXPECT_NE(Fetch(idle.get(), srv->URL("/quick")).code, CURLE_OK);  // nothing listens any more
  // The destructor calls Stop once more, which returns early.
  srv.reset();
}

}  // namespace
}  // namespace vusk::test
