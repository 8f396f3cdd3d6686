#include "client/runtime/runtime.h"

#include <gtest/gtest.h>

#include "pkg/errors/url_error.h"
#include "pkg/test/http_server.h"

namespace vusk::client::runtime {
namespace {

using clientmodels::CloudError;

// An operation of every parameter kind, answering 200 with a record.
inline constexpr OperationInfo kPutThing{"putThing", "PUT", "/v1/things/{thingId}/parts/{partId}"};

struct PutThingParams : Params {
  std::optional<std::string> XTrace;
  std::optional<CloudError> Body;
  std::string PartID;
  std::optional<int64_t> Start;
  std::vector<std::string> Status;
  std::string ThingID;
  std::optional<std::string> Count;

  base::FailurePtr WriteToRequest(CloudRequest& r) const {
    r.SetTimeout(timeout);
    if (XTrace) r.SetHeaderParam("X-Trace", {*XTrace});
    if (Body) r.SetBody(*Body);
    r.SetPathParam("partId", PartID);
    if (Start) r.SetQueryParam("start", {std::to_string(*Start)});
    if (!Status.empty()) {
      std::string joined;
      for (const auto& s : Status) joined += (joined.empty() ? "" : ",") + s;
      r.SetQueryParam("status", {joined});
    }
    r.SetPathParam("thingId", ThingID);
    if (Count && !Count->empty()) r.SetQueryParam("count", {*Count});
    return nullptr;
  }
};
using PutThingOK = Answer<kPutThing, 200, CloudError>;
using PutThingDefault = Default<kPutThing>;

struct Fixture : ::testing::Test {
  test::Server server;
  CloudTransport transport{TransportConfig{server.BaseURL().substr(7), "", {"http"}}};

  CallResult<PutThingOK> Put(PutThingParams p, std::optional<AuthHeaderWriter> auth = std::nullopt) {
    p.Context = base::Background();
    return Call<PutThingOK, PutThingDefault>(transport, kPutThing, &p, auth, {});
  }
};

TEST_F(Fixture, WritesTheRequest) {
  server.Route("*", "/*", test::Response(200, "{}"));
  PutThingParams p;
  p.ThingID = "a/b c";
  p.PartID = "";
  p.XTrace = "";
  p.Status = {"finalized", "expired"};
  p.Start = 0;
  p.Count = "3";
  CloudError body;
  body.Message = "<&>";
  p.Body = body;
  auto [ok, err] = Put(p, AuthHeaderWriter{"X-Package-Token", "tok"});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  ASSERT_TRUE(server.WaitForRequests(1));
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.target, "/v1/things/a%2Fb%20c/parts/?count=3&start=0&status=finalized%2Cexpired");
  EXPECT_TRUE(req.HasHeader("X-Trace"));
  EXPECT_EQ(req.Header("X-Trace"), "");
  EXPECT_EQ(req.Header("X-Package-Token"), "tok");
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.body, "{\"code\":null,\"message\":\"<&>\"}\n");
}

TEST_F(Fixture, CredentialIsWrittenLastAndEmptyOptionalQueryIsNotSent) {
  server.Route("*", "/*", test::Response(200, ""));
  PutThingParams p;
  p.ThingID = "t";
  p.XTrace = "x";
  p.Count = "";
  auto [ok, err] = Put(p, AuthHeaderWriter{"x-trace", "key"});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  ASSERT_TRUE(server.WaitForRequests(1));
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.target, "/v1/things/t/parts/");
  EXPECT_EQ(req.Header("X-Trace"), "key");
  EXPECT_EQ(req.body, "");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");  // a PUT without a body
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->GetPayload()->Message.has_value());  // empty body: an empty record
}

TEST_F(Fixture, ReadsTheAnswers) {
  struct Case {
    int status;
    std::string content_type;
    std::string body;
    enum { kOK, kDefault, kAPIError, kOther } kind;
    std::string text;  // payload message, or the failure's text
  } cases[] = {
      {200, "application/json; charset=utf-8", R"({"message":"hi"})", Case::kOK, "hi"},
      {404, "application/json", R"({"code":404,"message":"no such link"})", Case::kDefault, "no such link"},
      {500, "", "", Case::kDefault, ""},
      {304, "", "", Case::kDefault, ""},
      {201, "application/json", R"({"message":"m"})", Case::kAPIError,
       "unexpected success response: content available as default response in error (status 201): "
       "{\"Payload\":{\"code\":null,\"message\":\"m\"}}"},
      {502, "text/html", "<html>bad gateway</html>", Case::kOther, "a text/html answer cannot be read into a record"},
      {400, "application/json", "{not json", Case::kOther, ""},
      {400, "bogus", "", Case::kOther, "parse content type: bogus"},
      {400, "image/png", "", Case::kOther, "no consumer: \"image/png\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::Response answer(c.status, c.body);
    if (!c.content_type.empty()) answer.Header("Content-Type", c.content_type);
    server.Route("*", "/*", answer);
    PutThingParams p;
    p.ThingID = "t";
    auto [ok, err] = Put(p);
    EXPECT_EQ(ok != nullptr, c.kind == Case::kOK);
    EXPECT_EQ(err != nullptr, c.kind != Case::kOK);
    auto def = base::As<PutThingDefault>(err);
    auto api = base::As<CloudAPIError>(err);
    switch (c.kind) {
      case Case::kOK:
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetPayload()->Message.value_or(""), c.text);
        EXPECT_EQ(ok->Code(), 200);
        break;
      case Case::kDefault:
        ASSERT_NE(def, nullptr) << base::Message(err);
        EXPECT_EQ(def->Code(), c.status);
        EXPECT_EQ(def->GetPayload().Message.value_or(""), c.text);
        EXPECT_EQ(def->IsRedirect(), c.status / 100 == 3);
        EXPECT_EQ(def->Message().rfind("[PUT /v1/things/{thingId}/parts/{partId}][" + std::to_string(c.status) +
                                           "] putThing default  &{Code:",
                                       0),
                  0u)
            << def->Message();
        break;
      case Case::kAPIError:
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->Message(), c.text);
        EXPECT_EQ(api->Code(), c.status);
        break;
      case Case::kOther:
        EXPECT_EQ(def, nullptr);
        EXPECT_EQ(api, nullptr);
        if (!c.text.empty()) EXPECT_EQ(base::Message(err), c.text);
        break;
    }
  }
}

TEST_F(Fixture, RequestFailuresComeBackUnchanged) {
  PutThingParams p;
  p.ThingID = "t";
  server.Stop();
  auto [ok, err] = Put(p);
  EXPECT_EQ(ok, nullptr);
  auto rf = base::As<errors::RequestFailure>(err);
  ASSERT_NE(rf, nullptr) << base::Message(err);
  EXPECT_EQ(rf.get(), err.get());
  EXPECT_EQ(rf->Op(), "Put");
}

TEST_F(Fixture, TheCallersContextBoundsTheCall) {
  server.Route("*", "/*", test::Response(200, "{}").Delay(std::chrono::seconds(30)));
  PutThingParams p;
  p.ThingID = "t";
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(100));
  p.Context = ctx;
  p.timeout = base::Duration::zero();  // no time-out of its own: the context alone bounds it
  auto [ok, err] = Call<PutThingOK, PutThingDefault>(transport, kPutThing, &p, std::nullopt, {});
  EXPECT_EQ(ok, nullptr);
  EXPECT_NE(base::As<errors::RequestFailure>(err), nullptr) << base::Message(err);
}

TEST(CloudTransport, SchemeAndBasePath) {
  EXPECT_EQ(CloudTransport(TransportConfig{"h", "", {}}).BasePath(), "/");
  EXPECT_EQ(CloudTransport(TransportConfig{"h", "api", {}}).BasePath(), "/api");
}

}  // namespace
}  // namespace vusk::client::runtime
