/*
 * Runs DeletePackageLink against a local HTTP server and checks both sides: the request the server
 * received, and the status, code and text the caller gets back. Each test sets a route or stops
 * the server, then calls through the shared fixture. The last test goes one layer lower and calls
 * the operation directly, to try each credential writer in turn.
 */
#include "client/core/misc/links.h"

#include <gtest/gtest.h>

#include "client/core/misc/auth.h"
#include "net/transport/transport.h"
#include "pkg/errors/url_error.h"
#include "pkg/logging/recording_logger.h"
#include "test/http_server.h"

namespace vusk::client::misc {
namespace {

// The server is declared first because cloud's initializer reads its address. The base URL's
// "/ignored" path does not show up in the request target the first test expects.
struct LinkFixture : ::testing::Test {
  test::Server server;
  client::VuskPtr cloud = client::New(client::NewTransportForURL(server.BaseURL() + "/ignored"));
  transport::ClientPtr http =
      std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);
  logging::RecordingLogger logger;

  // The ids hold a blank and a slash on purpose, so the request target shows whether each was
  // escaped as one path segment.
  errors::Refusal Delete() {
    return DeletePackageLink(base::Background(), *cloud, http, "l 1", "p/1", "tok", logger);
  }
};

TEST_F(LinkFixture, DeletesWithThePackageToken) {
  server.Route("DELETE", "/*", test::Response(204));
  auto refusal = Delete();
  EXPECT_EQ(refusal, errors::Refusal{}) << base::Message(refusal.err);
  ASSERT_TRUE(server.WaitForRequests(1));
  auto req = server.Requests().at(0);
  // The slash of "p/1" must arrive as %2F, or the backend would see an extra path segment; the
  // blank of "l 1" arrives as %20.
  EXPECT_EQ(req.target, "/v1/packages/p%2F1/links/l%201");
  EXPECT_EQ(req.Header("X-Package-Token"), "tok");
}

// The 404 carries a message, which becomes the text. The 403 has an empty body, which reads as an
// empty record, so the text falls back to naming the status.
TEST_F(LinkFixture, ErrorAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {404, R"({"code":404,"message":"link not found","errors":[{"code":"invalid","msg":"x"}]})",
       "delete package link: link not found"},
      {403, "", "delete package link: backend answered status 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.Route("DELETE", "/*", test::Response(c.status, c.body).Header("Content-Type", "application/json"));
    auto [status, err] = Delete();
    EXPECT_EQ(status, c.status);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), c.text);
    EXPECT_EQ(err->Code(), errors::HTTPToBackendCode(c.status));
  }
}

TEST_F(LinkFixture, RequestFailureIsANetworkError) {
  server.Stop();
  auto [status, err] = Delete();
  EXPECT_EQ(status, 500);
  ASSERT_NE(err, nullptr);
  // rfind with position 0 is a prefix test; the text stops before the port, which depends on the
  // server.
  EXPECT_EQ(err->Message().rfind("delete package link: Delete \"http://127.0.0.1:", 0), 0u) << err->Message();
  EXPECT_NE(base::As<errors::RequestFailure>(err), nullptr);
  // Two layers lie above the request failure: the coded error and the wrapper with the "delete
  // package link" prefix. Hence two Unwrap calls.
  EXPECT_EQ(err->Code(), errors::ParseURLError(err->Unwrap()->Unwrap(), logger)->Code());
  EXPECT_EQ(err->Message().find("tok"), std::string::npos);
}

// A non-empty HTML body cannot fill the error record, so the call fails with a plain failure and
// the caller sees 502, not the backend's 500.
TEST_F(LinkFixture, UnreadableAnswerIsABackendFailure) {
  server.Route("DELETE", "/*", test::Response(500, "<html></html>").Header("Content-Type", "text/html"));
  auto [status, err] = Delete();
  EXPECT_EQ(status, 502);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeBackendCallFailed);
  EXPECT_EQ(err->Message(), "a text/html answer cannot be read into a record");
}

// Each key writer reaches the backend as its one header, an absent access code as an empty one.
TEST_F(LinkFixture, KeyWritersSetTheirHeaders) {
  server.Route("DELETE", "/*", test::Response(204));
  struct Case {
    KeyWriter writer;
    std::string header;
    std::string value;
  } cases[] = {
      {PackageAuth("pt"), "X-Package-Token", "pt"},
      {AccessCodeAuth(std::string("1234")), "X-Access-Code", "1234"},
      {AccessCodeAuth(std::nullopt), "X-Access-Code", ""},
      {ContactAuth("ct"), "X-Contact-Token", "ct"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    client::links::DeletePackageLinkParams p;
    p.Context = base::Background();
    p.HTTPClient = http;
    auto [ok, err] = cloud->Links->DeletePackageLink(&p, c.writer);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    // Waiting for the running total makes sure back() is this round's request and not the one
    // before.
    ASSERT_TRUE(server.WaitForRequests(++n));
    auto req = server.Requests().back();
    // One case expects an empty value, so the header's presence is checked apart from its value.
    EXPECT_TRUE(req.HasHeader(c.header));
    EXPECT_EQ(req.Header(c.header), c.value);
  }
}

}  // namespace
}  // namespace vusk::client::misc
