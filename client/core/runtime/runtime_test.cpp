/*
 * Tests the runtime that turns a table-described operation into an HTTP request and sorts the
 * answer into typed results. A constexpr table ties struct members to header, body, query and path
 * names, an OperationInfo adds method and path, and the Answer, Default and Found types say how
 * statuses are read. Call returns one success pointer and an error, while Call2 returns two
 * success pointers and an error. The fixture joins a local server, a fake clock, a transport and a
 * service client; tests set a route, make a call, then check the result and the request the server
 * recorded.
 */
#include "client/core/runtime/runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "net/transport/transport.h"
#include "pkg/base/text.h"
#include "pkg/errors/codes.h"
#include "pkg/errors/error.h"
#include "pkg/errors/url_error.h"
#include "test/http_server.h"

namespace vusk::client::runtime {
namespace {

using client::records::CloudError;

// An operation with every parameter kind.
struct PutThingParams : Params {
  // For this header, presence and content are separate: unset sends no header, while a set but
  // empty text sends the header with an empty value.
  std::optional<std::string> XTrace;
  std::optional<CloudError> Body;
  std::optional<base::Time> CreatedAt;
  std::optional<bool> Flag;
  // A plain text has no unset state, so an empty Name is left out of the query, just as an empty
  // Sort is.
  std::string Name;
  std::string PartID;
  std::optional<std::string> Sort;
  std::optional<int64_t> Start;
  std::optional<std::vector<std::string>> Status;
  // Not optional, so zero is a value like any other: a record that never touches it still sends
  // count=0.
  int64_t Count = 0;
  std::string ThingID;
};
// The order of the query entries matters. OperationURL writes them as they stand here, so sort,
// start and count come out in that order, while a sent request has its keys sorted by name.
inline constexpr ParamDecl kPutThingParams[] = {
    Header<&PutThingParams::XTrace>("X-Trace"),
    Body<&PutThingParams::Body>("body"),
    Query<&PutThingParams::CreatedAt>("created_at"),
    Query<&PutThingParams::Flag>("flag"),
    Query<&PutThingParams::Name>("name"),
    Path<&PutThingParams::PartID>("partId"),
    Query<&PutThingParams::Sort>("sort"),
    Query<&PutThingParams::Start>("start"),
    Query<&PutThingParams::Status>("status"),
    Query<&PutThingParams::Count>("count"),
    Path<&PutThingParams::ThingID>("thingId"),
};
// The names in braces are those of the two Path entries. With ThingID "t" and PartID "p" the path
// becomes /v1/things/t/parts/p. Messages of the answers print the template with its braces, not
// the filled-in path.
inline constexpr OperationInfo kPutThing{"putThing", "PUT", "/v1/things/{thingId}/parts/{partId}",
                                         kPutThingParams};
using PutThingOK = Answer<kPutThing, 200, CloudError>;
using PutThingDefault = Default<kPutThing>;

// An always-sent body, two success answers, a list payload.
struct PostThingParams : Params {
  // Held by value, so there is no way to leave the body out: untouched fields go out as nulls.
  CloudError Thing;
};
inline constexpr ParamDecl kPostThingParams[] = {Body<&PostThingParams::Thing>("thing")};
inline constexpr OperationInfo kPostThing{"postThing", "POST", "/v1/things", kPostThingParams, false};
using PostThingOK = Answer<kPostThing, 200, std::vector<std::optional<CloudError>>>;
using PostThingNoContent = Answer<kPostThing, 204>;
using PostThingDefault = Default<kPostThing>;

// A declared 200 without a payload.
inline constexpr OperationInfo kDropThing{"dropThing", "DELETE", "/v1/thing", {}, false};
using DropThingOK = Answer<kDropThing, 200>;
using DropThingDefault = Default<kDropThing>;

// A redirect answer and no default.
inline constexpr OperationInfo kGetThing{"getThing", "GET", "/v1/thing", {}, false};
using GetThingOK = Answer<kGetThing, 200, CloudError>;
using GetThingFound = Found<kGetThing>;

// Called by the count test alone, so its counts are its own.
inline constexpr OperationInfo kCountThing{"countThing", "GET", "/v1/count", {}, false};
using CountThingOK = Answer<kCountThing, 200, CloudError>;
using CountThingDefault = Default<kCountThing>;

// Members are built in the order they are declared, so the server must come before the transport
// that takes its address, and the transport before the service client. GoogleTest makes a new
// fixture for each test, so requests and seen start afresh.
struct CloudCall : ::testing::Test {
  test::Server server;
  // Shared with the transport, so a test can move the transport's time forward while a call is
  // under way.
  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
  CloudTransportPtr transport =
      std::make_shared<CloudTransport>(TransportConfig{server.BaseURL().substr(7), "", {"http"}}, clock);
  ServiceClient service{transport, nullptr};

  // Takes the record by value so that setting its context leaves the caller's copy alone. A
  // missing auth becomes a null pointer; a present one lives in this parameter until the call has
  // returned, so its address stays good.
  CallResult<PutThingOK> Put(PutThingParams p, std::optional<AuthHeaderWriter> auth = std::nullopt) {
    // Replaces whatever context the caller had set, so a test that needs its own deadline has to
    // use Call directly.
    p.Context = base::Background();
    return Call<PutThingDefault, PutThingOK>(service, kPutThing, &p, auth ? &*auth : nullptr, {});
  }
  // How many requests Last has handed out. Each request to the fixture's server needs one Last
  // call, or a later Last returns an older request than the one meant.
  size_t seen = 0;
  // The next request the server reads.
  test::Request Last() {
    // The count goes up before the wait: the third call waits until three requests have come in
    // and then returns index 2.
    EXPECT_TRUE(server.WaitForRequests(++seen));
    auto all = server.Requests();
    // A failed EXPECT does not leave the function, so after a wait that ran out the list can be
    // too short. An empty request is returned then instead of reading past the end.
    return all.size() < seen ? test::Request{} : all[seen - 1];
  }
};

TEST_F(CloudCall, WritesEachParameterKindByItsRule) {
  server.Route("*", "/*", test::Response(200, "{}"));
  CloudError body;
  // Some JSON encoders escape these characters for use in HTML. The expected body has them as they
  // are, with the unset code as null and a newline at the end.
  body.Message = "<&>";
  struct Case {
    std::string name;
    std::function<void(PutThingParams&)> set;
    // The raw target as sent. The rows that leave PartID empty end in "/parts/" before the query:
    // an empty segment is allowed, unlike "." or "..".
    std::string target;
    std::optional<std::string> trace;  // nullopt: no X-Trace header
    std::string body;
  } cases[] = {
      {"nothing set", [](PutThingParams&) {}, "/v1/things/t/parts/?count=0", std::nullopt, ""},
      {"path values are one escaped segment",
       [](PutThingParams& p) {
         // The slash must become %2F, or the value would split into two segments, and ? and #
         // would end the path. In the PartID below, the colon and the at sign are legal inside a
         // segment and stay as they are.
         p.ThingID = "a/b c?#%";
         p.PartID = "x:y@z";
       },
       "/v1/things/a%2Fb%20c%3F%23%25/parts/x:y@z?count=0", std::nullopt, ""},
      {"an empty header is still sent", [](PutThingParams& p) { p.XTrace = ""; },
       "/v1/things/t/parts/?count=0", "", ""},
      {"empty texts are not sent",
       [](PutThingParams& p) {
         p.Name = "";
         p.Sort = "";
       },
       "/v1/things/t/parts/?count=0", std::nullopt, ""},
      {"texts, numbers, booleans; keys in order",
       [](PutThingParams& p) {
         // In a query a space is written as a plus, so a real plus has to be %2B: "a b+c" turns
         // into a+b%2Bc. In a path the same space is %20.
         p.Sort = "a b+c";
         p.Name = "n";
         // For an optional number or flag, being set is what counts, so 0 and false are both sent.
         p.Start = 0;
         p.Count = 7;
         p.Flag = false;
       },
       "/v1/things/t/parts/?count=7&flag=false&name=n&sort=a+b%2Bc&start=0", std::nullopt, ""},
      {"a date-time in its own offset",
       [](PutThingParams& p) { p.CreatedAt = base::Time::Date(2024, 3, 5, 16, 7, 9, 500000000, 2 * 3600); },
       "/v1/things/t/parts/?count=0&created_at=2024-03-05T16%3A07%3A09.500%2B02%3A00", std::nullopt, ""},
      {"a UTC date-time",
       [](PutThingParams& p) { p.CreatedAt = base::Time::Date(2024, 3, 5, 14, 7, 9, 500000000, 0); },
       "/v1/things/t/parts/?count=0&created_at=2024-03-05T14%3A07%3A09.500Z", std::nullopt, ""},
      {"a list is one joined value",
       [](PutThingParams& p) {
         // The entries are joined with a comma first and escaped after, so the comma itself
         // arrives as %2C and the key appears once.
         p.Status = {{"finalized", "expired"}};
       },
       "/v1/things/t/parts/?count=0&status=finalized%2Cexpired", std::nullopt, ""},
      {"a list of one empty text", [](PutThingParams& p) { p.Status = {{""}}; },
       "/v1/things/t/parts/?count=0&status=", std::nullopt, ""},
      {"an empty list adds nothing", [](PutThingParams& p) { p.Status = std::vector<std::string>{}; },
       "/v1/things/t/parts/?count=0", std::nullopt, ""},
      {"a present body", [&](PutThingParams& p) { p.Body = body; }, "/v1/things/t/parts/?count=0",
       std::nullopt, "{\"code\":null,\"message\":\"<&>\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutThingParams p;
    // Set before the row's own change, so that a row can replace it.
    p.ThingID = "t";
    c.set(p);
    auto [ok, err] = Put(p);
    // Ends the test on a failed call, as Last would otherwise wait for a request that may never
    // come.
    ASSERT_EQ(err, nullptr) << base::Message(err);
    auto req = Last();
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.target, c.target);
    // Checked apart from the value, because an absent header and an empty one must not pass for
    // each other.
    EXPECT_EQ(req.HasHeader("X-Trace"), c.trace.has_value());
    if (c.trace) {
      EXPECT_EQ(req.Header("X-Trace"), *c.trace);
    }
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.Header("Accept"), "application/json");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");  // a PUT, body or none
  }
}

// A caller that sends the request itself gets the address alone: the path's segments escaped as
// the transport escapes them, the query in the table's order, no body or header parameter.
TEST(OperationURL, WritesThePathAndTheQueryInTheTablesOrder) {
  struct Case {
    std::string name;
    std::function<void(PutThingParams&)> set;
    std::string url;  // "" for a refused address
  } cases[] = {
      {"the table's order, not the keys'",
       [](PutThingParams& p) {
         // Name order would put count first, so this row can tell the table's order from the
         // sorted one.
         p.Sort = "a b";
         p.Start = 0;
         p.Count = 7;
       },
       "http://h:1/v1/things/t/parts/p?sort=a+b&start=0&count=7"},
      {"escaped segments", [](PutThingParams& p) { p.ThingID = "a/b c?"; },
       "http://h:1/v1/things/a%2Fb%20c%3F/parts/p?count=0"},
      {"no body or header",
       [](PutThingParams& p) {
         p.XTrace = "x";
         p.Body = CloudError{};
       },
       "http://h:1/v1/things/t/parts/p?count=0"},
      {"a segment that names another resource", [](PutThingParams& p) { p.ThingID = ".."; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutThingParams p;
    p.ThingID = "t";
    p.PartID = "p";
    c.set(p);
    // Nothing is sent, so the host need not exist and the record needs no context.
    auto [url, err] = OperationURL("http://h:1", kPutThing, p);
    // The refused value is "..": /v1/things/../parts/p resolves to /v1/parts/p. Escaping cannot
    // help, because percent-encoding leaves dots unchanged, so the builder returns an error.
    if (c.url.empty()) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Code(), errors::kCodeRequestNotBuilt);
    } else {
      ASSERT_EQ(err, nullptr) << base::Message(err);
      EXPECT_EQ(url, c.url);
    }
  }
}

TEST_F(CloudCall, CredentialIsWrittenLastAndReplacesAParameter) {
  server.Route("*", "/*", test::Response(200, ""));
  PutThingParams p;
  p.ThingID = "t";
  p.XTrace = "x";
  // The credential's name differs from the parameter's X-Trace only in case. Header names ignore
  // case, so both mean one header and the credential's value has to win.
  auto [ok, err] = Put(p, AuthHeaderWriter{"x-trace", "key"});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  auto req = Last();
  EXPECT_EQ(req.Header("X-Trace"), "key");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->GetPayload()->Message.has_value());  // empty body: an empty record
}

TEST_F(CloudCall, WithoutARecordTheEmptyFormsAreSent) {
  server.Route("*", "/*", test::Response(204));
  // The cast gives the null pointer a type from which the parameter struct can be deduced. With no
  // record there is also no context, and the call still has to go through.
  auto [first, second, err] = Call2<PostThingDefault, PostThingOK, PostThingNoContent>(
      service, kPostThing, static_cast<const PostThingParams*>(nullptr), nullptr, {});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The text ends in a space because the payload would follow there and a 204 has none.
  EXPECT_EQ(second->Error(), "[POST /v1/things][204] postThingNoContent ");
  auto req = Last();
  EXPECT_EQ(req.body, "{\"code\":null,\"message\":null}\n");
  EXPECT_FALSE(req.HasHeader("X-Package-Token"));
}

TEST_F(CloudCall, TwoSuccessAnswersAndListPayloads) {
  struct Case {
    int status;
    std::string body;
    // Which of the two success pointers is set. The status picks one and the other stays null.
    bool first, second;
    std::optional<size_t> entries;  // of the first answer's list
  } cases[] = {
      {200, "[]", true, false, 0},
      {200, "", true, false, std::nullopt},
      {200, R"([{"message":"a"},null])", true, false, 2},
      {204, "ignored, not JSON", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // ForceBody is there for the 204 row, as that status normally carries no body. Its text is not
    // JSON, so the call would fail if it were parsed.
    server.Route("*", "/*", test::Response(c.status, c.body).ForceBody());
    PostThingParams p;
    p.Context = base::Background();
    auto [first, second, err] =
        Call2<PostThingDefault, PostThingOK, PostThingNoContent>(service, kPostThing, &p, nullptr, {});
    ASSERT_EQ(err, nullptr) << base::Message(err);
    ASSERT_EQ(first != nullptr, c.first);
    EXPECT_EQ(second != nullptr, c.second);
    if (first) {
      // An empty body leaves the list unset, while "[]" gives a list that is set and has size 0. A
      // null inside a list still counts as an entry, which is why the third row has 2.
      EXPECT_EQ(first->GetPayload().has_value(), c.entries.has_value());
      if (c.entries) {
        EXPECT_EQ(first->GetPayload()->size(), *c.entries);
      }
    }
  }
}

TEST_F(CloudCall, ReadsTheAnswers) {
  struct Case {
    int status;
    std::string content_type;
    // An empty body changes the result: a 502 of text/html with no bytes is the default answer
    // with an empty record, but with HTML in it there is nothing that can read it. A type that
    // does not parse, or that has no consumer, fails even with an empty body.
    std::string body;
    // kDefault is the operation's declared failure. kAPIError is a success status the operation
    // does not declare, here 201, whose body is still read and quoted in the message. kOther is a
    // failure that is neither of those two types.
    enum { kOK, kDefault, kAPIError, kOther } kind;
    std::string text;  // payload message, or the failure's text
  } cases[] = {
      {200, "application/json; charset=utf-8", R"({"message":"hi"})", Case::kOK, "hi"},
      {200, "", R"({"message":"no type is JSON"})", Case::kOK, "no type is JSON"},
      {404, "application/json", R"({"code":404,"message":"no such link"})", Case::kDefault, "no such link"},
      {500, "", "", Case::kDefault, ""},
      {304, "", "", Case::kDefault, ""},
      {201, "application/json", R"({"message":"m"})", Case::kAPIError,
       "unexpected success response: content available as default response in error (status 201): "
       "{\"Payload\":{\"code\":null,\"message\":\"m\"}}"},
      {401, "text/plain", "", Case::kDefault, ""},
      {502, "text/html; charset=utf-8", "", Case::kDefault, ""},
      {502, "text/html", "<html>bad gateway</html>", Case::kOther,
       "a text/html answer cannot be read into a record"},
      {200, "application/json", "{not json", Case::kOther, ""},
      {400, "application/json", "{not json", Case::kOther, ""},
      {400, "bogus", "", Case::kOther, "parse content type: bogus"},
      {400, "image/png", "", Case::kOther, "no consumer: \"image/png\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::Response answer(c.status, c.body);
    // Without a type the header is left off altogether, and such an answer is read as JSON.
    if (!c.content_type.empty()) answer.Header("Content-Type", c.content_type);
    server.Route("*", "/*", answer);
    PutThingParams p;
    p.ThingID = "t";
    auto [ok, err] = Put(p);
    EXPECT_EQ(ok != nullptr, c.kind == Case::kOK);
    EXPECT_EQ(err != nullptr, c.kind != Case::kOK);
    // Both casts are made before the switch because kOther has to show that neither type matches.
    auto def = base::As<PutThingDefault>(err);
    auto api = base::As<CloudAPIError>(err);
    switch (c.kind) {
      case Case::kOK:
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetPayload()->Message.value_or(""), c.text);
        EXPECT_EQ(ok->Code(), 200);
        EXPECT_EQ(ok->Error(),
                  "[PUT /v1/things/{thingId}/parts/{partId}][200] putThingOK  {\"code\":null,\"message\":\"" +
                      c.text + "\"}");
        break;
      case Case::kDefault:
        ASSERT_NE(def, nullptr) << base::Message(err);
        EXPECT_EQ(def->Code(), c.status);
        EXPECT_EQ(def->GetPayload().Message.value_or(""), c.text);
        // Integer division keeps the hundreds: 304 / 100 is 3 and counts as a redirect, 404 / 100
        // is 4 and does not.
        EXPECT_EQ(def->IsRedirect(), c.status / 100 == 3);
        // rfind with position 0 tests for a prefix. Only the start of the message is compared, up
        // to where the printed record begins.
        EXPECT_EQ(def->Message().rfind("[PUT /v1/things/{thingId}/parts/{partId}][" +
                                           std::to_string(c.status) + "] putThing default  &{Code:",
                                       0),
                  0u)
            << def->Message();
        break;
      case Case::kAPIError:
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->Message(), c.text);
        EXPECT_EQ(api->Code(), c.status);
        ASSERT_NE(api->Response(), nullptr);
        EXPECT_EQ(api->Response()->Code(), c.status);
        break;
      case Case::kOther:
        EXPECT_EQ(def, nullptr);
        EXPECT_EQ(api, nullptr);
        // Rows without a text check only the kind of failure, not its wording.
        if (!c.text.empty()) {
          EXPECT_EQ(base::Message(err), c.text);
        }
        break;
    }
  }
}

TEST_F(CloudCall, FoundIsTheFailureAndNoDefaultNamesTheStatus) {
  struct Case {
    test::Response answer;
    std::string location;  // of the Found; "-" when the failure is no Found
    std::string text;
  } cases[] = {
      {test::Response(302).Header("Location", "https://storage/x?sig=1"), "https://storage/x?sig=1",
       "[GET /v1/thing][302] getThingFound "},
      {test::Response(302, "{not json"), "", "[GET /v1/thing][302] getThingFound "},
      {test::Response(301).Header("Location", "/y"), "-",
       "response status code does not match any response statuses defined for this endpoint in the swagger "
       "spec "
       "(status 301): {}"},
      {test::Response(404, R"({"message":"x"})"), "-",
       "response status code does not match any response statuses defined for this endpoint in the swagger "
       "spec "
       "(status 404): {}"},
  };
  // The transport's own client would follow the redirects; this one hands them back.
  auto client = std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server.Route("*", "/*", c.answer);
    Params p;
    p.Context = base::Background();
    // Overrides the transport's client for this call alone.
    p.HTTPClient = client;
    // GetThingFound is listed with the answers but has no place in the result: it comes back
    // through err, so only GetThingOK has a pointer.
    auto [ok, err] = Call<NoDefault, GetThingOK, GetThingFound>(service, kGetThing, &p, nullptr, {});
    EXPECT_EQ(ok, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), c.text);
    auto found = base::As<GetThingFound>(err);
    // Only 302 gives a Found; the 301 row has a Location too and is still undeclared. A 302
    // without that header is a Found with an empty Location, and its broken JSON body causes no
    // error.
    EXPECT_EQ(found != nullptr, c.location != "-");
    if (found) {
      EXPECT_EQ(found->Location, c.location);
      EXPECT_TRUE(found->IsRedirect());
      EXPECT_FALSE(found->IsSuccess());
    }
  }
}

TEST_F(CloudCall, UnsafeValuesAreRefusedBeforeSending) {
  // The server would accept anything, so a refusal in the rows below can only come from the
  // client.
  server.Route("*", "/*", test::Response(200, "{}"));
  struct Case {
    // CR LF ends a header line in HTTP/1.1, so "a\r\nX-Evil: 1" would arrive as two headers. The
    // credential in the last row goes through the same check as a parameter.
    std::function<void(PutThingParams&)> set;
    std::optional<AuthHeaderWriter> auth;
    std::string text;
  } cases[] = {
      {[](PutThingParams& p) { p.ThingID = ".."; }, std::nullopt, "path parameter thingId may not be \"..\""},
      {[](PutThingParams& p) { p.PartID = "."; }, std::nullopt, "path parameter partId may not be \".\""},
      {[](PutThingParams& p) { p.XTrace = "a\r\nX-Evil: 1"; }, std::nullopt,
       "header X-Trace: value holds CR, LF or NUL"},
      {[](PutThingParams& p) { p.XTrace = std::string("a\0b", 3); }, std::nullopt,
       "header X-Trace: value holds CR, LF or NUL"},
      {[](PutThingParams&) {}, AuthHeaderWriter{"X-Package-Token", "tok\nen"},
       "header X-Package-Token: value holds CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PutThingParams p;
    p.ThingID = "t";
    p.PartID = "p";
    c.set(p);
    auto [ok, err] = Put(p, c.auth);
    EXPECT_EQ(ok, nullptr);
    EXPECT_EQ(base::Message(err), c.text);
    // The message may name the header but not show its value. The search is case-sensitive, so the
    // "Tok" in X-Package-Token does not match.
    EXPECT_EQ(base::Message(err).find("tok"), std::string::npos);
  }
  EXPECT_TRUE(server.Requests().empty());
  // Dots inside a longer value are plain text.
  PutThingParams p;
  p.ThingID = "...";
  p.PartID = "a..b";
  auto [ok, err] = Put(p);
  EXPECT_EQ(err, nullptr) << base::Message(err);
  // Last counts from the first request, so this also relies on the refused rows having sent
  // nothing.
  EXPECT_EQ(Last().path, "/v1/things/.../parts/a..b");
}

TEST_F(CloudCall, RequestFailuresComeBackUnchangedWithoutSecrets) {
  PutThingParams p;
  p.ThingID = "t";
  p.Sort = "secret-value";
  // With the server gone the request itself fails, and the query value set above could reach the
  // message through the URL.
  server.Stop();
  auto [ok, err] = Put(p);
  EXPECT_EQ(ok, nullptr);
  auto rf = base::As<errors::RequestFailure>(err);
  ASSERT_NE(rf, nullptr) << base::Message(err);
  // The same object, not merely the same type: the call adds no wrapper around the failure.
  EXPECT_EQ(rf.get(), err.get());
  EXPECT_EQ(rf->Op(), "Put");
  EXPECT_EQ(err->Message().find("secret-value"), std::string::npos) << err->Message();
}

TEST_F(CloudCall, TheCallersContextBoundsTheCall) {
  // Far longer than the 100 ms of the context below, so the answer cannot win the race.
  server.Route("*", "/*", test::Response(200, "{}").Delay(std::chrono::seconds(30)));
  PutThingParams p;
  p.ThingID = "t";
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(100));
  p.Context = ctx;
  p.timeout = base::Duration::zero();  // no time-out of its own: the context alone bounds it
  auto [ok, err] = Call<PutThingDefault, PutThingOK>(service, kPutThing, &p, nullptr, {});
  EXPECT_EQ(ok, nullptr);
  EXPECT_NE(base::As<errors::RequestFailure>(err), nullptr) << base::Message(err);
}

// The transport's own client follows redirects, but a key header stays with its origin.
TEST_F(CloudCall, OwnClientKeepsKeysAtTheirOrigin) {
  // A second server listens on another port, which makes it a different origin for the redirect.
  test::Server other;
  other.Route("*", "/*", test::Response(200, "{}"));
  server.Route("*", "/v1/thing", test::Response(302).Header("Location", other.URL("/landing")));
  Params p;
  p.Context = base::Background();
  AuthHeaderWriter key{"X-Package-Token", "tok"};
  auto [ok, err] = Call<NoDefault, GetThingOK>(service, kGetThing, &p, &key, {});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  ASSERT_TRUE(other.WaitForRequests(1));
  EXPECT_FALSE(other.Requests().at(0).HasHeader("X-Package-Token"));
  // Last reads the first server. Without this check the test would also pass if the key had never
  // been sent at all.
  EXPECT_EQ(Last().Header("X-Package-Token"), "tok");
}

TEST_F(CloudCall, OptionsChangeTheOperation) {
  server.Route("*", "/*", test::Response(200, "{}"));
  PutThingParams p;
  p.ThingID = "t";
  p.Context = base::Background();
  // Options receive the operation after its credential is in place and before it is sent, so
  // resetting auth here removes the key passed to Call.
  ClientOption drop_auth = [](CloudOperation& op) { op.auth.reset(); };
  AuthHeaderWriter key{"X-Package-Token", "tok"};
  auto [ok, err] = Call<PutThingDefault, PutThingOK>(service, kPutThing, &p, &key, {drop_auth});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_FALSE(Last().HasHeader("X-Package-Token"));
}

TEST_F(CloudCall, AnswerBodiesAreBoundedByTheClientsLimit) {
  // Shares the fixture's transport, so the limit of 10 belongs to the service client. {"code":1}
  // is exactly 10 bytes and passes; {"code":12} is 11 and fails.
  ServiceClient small{transport, nullptr, 10};
  struct Case {
    // The chunked row has no Content-Length, so its size shows only as the bytes are read; its
    // chunk size c is hexadecimal for the 12 bytes of {"code":123}. The 404 row shows that
    // failures are held to the same limit.
    test::Response answer;
    std::string text;  // "" for success
  } cases[] = {
      {test::Response(200, R"({"code":1})"), ""},  // exactly the limit
      {test::Response(200, R"({"code":12})"), "answer of status 200 is larger than 10 bytes"},
      {test::Response(200, "c\r\n{\"code\":123}\r\n0\r\n\r\n").Header("Transfer-Encoding", "chunked"),
       "answer of status 200 is larger than 10 bytes"},
      {test::Response(404, R"({"message":"long"})"), "answer of status 404 is larger than 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server.Route("*", "/*", c.answer);
    PutThingParams p;
    p.ThingID = "t";
    p.Context = base::Background();
    auto [ok, err] = Call<PutThingDefault, PutThingOK>(small, kPutThing, &p, nullptr, {});
    if (c.text.empty()) {
      EXPECT_EQ(err, nullptr) << base::Message(err);
      continue;
    }
    EXPECT_EQ(ok, nullptr);
    auto coded = base::As<errors::Error>(err);
    ASSERT_NE(coded, nullptr) << base::Message(err);
    EXPECT_EQ(coded->Code(), errors::kCodeAnswerTooLarge);
    EXPECT_NE(base::Message(err).find(c.text), std::string::npos) << base::Message(err);
  }
  // The service client's own limit applies unless an option says otherwise.
  server.Route("*", "/*", test::Response(200, R"({"code":12})"));
  PutThingParams p;
  p.ThingID = "t";
  // The 11-byte answer that was too large for the small client passes here.
  EXPECT_EQ(Put(p).err, nullptr);
  ClientOption lower = [](CloudOperation& op) { op.answer_limit = 10; };
  auto lowered = Call<PutThingDefault, PutThingOK>(service, kPutThing, &p, nullptr, {lower});
  EXPECT_NE(lowered.err, nullptr);
}

// The server sends part of a body and then nothing more while the connection stays open.
test::Response Stalling(int status) {
  // Promises 1000 bytes but sends 11, so a reader that wants the whole body keeps waiting. Callers
  // can add further headers to the returned response.
  return test::Response(status, "{\"message\":").Header("Content-Length", "1000");
}

TEST_F(CloudCall, AnswersWithoutAPayloadAreNotRead) {
  // All three calls below share this one deadline, so waiting on a single body would use it up and
  // fail the test.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));  // a hang's bound
  Params p;
  p.Context = ctx;
  // The transport's own client would follow the 302.
  p.HTTPClient = std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);

  server.Route("*", "/*", Stalling(200));
  // DropThingOK declares no payload, so the status and headers are enough for a success.
  auto [dropped, drop_err] = Call<DropThingDefault, DropThingOK>(service, kDropThing, &p, nullptr, {});
  EXPECT_EQ(drop_err, nullptr) << base::Message(drop_err);
  EXPECT_NE(dropped, nullptr);

  server.Route("*", "/*", Stalling(302).Header("Location", "/x"));
  auto [none, found_err] = Call<NoDefault, GetThingOK, GetThingFound>(service, kGetThing, &p, nullptr, {});
  EXPECT_NE(base::As<GetThingFound>(found_err), nullptr) << base::Message(found_err);

  // Without a default, an undeclared status is the raw answer's failure.
  server.Route("*", "/*", Stalling(404));
  auto [raw, raw_err] = Call<NoDefault, GetThingOK>(service, kGetThing, &p, nullptr, {});
  auto api = base::As<CloudAPIError>(raw_err);
  ASSERT_NE(api, nullptr) << base::Message(raw_err);
  EXPECT_EQ(api->Code(), 404);
}

TEST_F(CloudCall, ABodyThatStallsEndsAtItsTimeBound) {
  server.Route("*", "/*", Stalling(200));
  // The call blocks on the stalled body, so it runs on a thread of its own while this one moves
  // the clock. The record and the context live inside the lambda and so last as long as the call.
  // If an ASSERT below fails, the future's destructor waits for the call, which the context ends.
  auto call = std::async(std::launch::async, [&] {
    PutThingParams p;
    p.ThingID = "t";
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));  // a hang's bound
    p.Context = ctx;
    return Call<PutThingDefault, PutThingOK>(service, kPutThing, &p, nullptr, {});
  });
  // The deadline must exist before the clock moves. One made after Advance would be counted from
  // the later time and would not come due.
  ASSERT_TRUE(clock->WaitForDeadlinesMade(1, std::chrono::seconds(5)));
  clock->Advance(kAnswerBodyTime);
  // The 5 seconds are shorter than the context's 10, so a call ended by its context does not pass
  // here. The message check below tells the two apart as well.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [ok, err] = call.get();
  EXPECT_EQ(ok, nullptr);
  ASSERT_NE(base::As<errors::RequestFailure>(err), nullptr) << base::Message(err);
  EXPECT_NE(base::Message(err).find("answer body not read within 2m0s"), std::string::npos)
      << base::Message(err);
}

TEST_F(CloudCall, LongErrorMessagesAreCutAtACharacter) {
  std::string long_text = "a";
  // Each of these characters takes two bytes in UTF-8, and the leading "a" makes them start at odd
  // offsets, so a cut at an even byte count falls inside one.
  for (int i = 0; i < 1000; ++i) long_text += "\u00e9";
  std::string cut = "a";
  // Counts the whole characters that fit after the "a". Were the prefix 200 bytes, (200 - 1) / 2
  // gives 99, so 199 bytes are kept and the half character is dropped.
  for (size_t i = 0; i < (kErrorMessagePrefix - 1) / 2; ++i) cut += "\u00e9";
  cut += "...";
  server.Route(
      "*", "/*",
      test::Response(400, R"({"message":")" + long_text + R"(","errors":[{"msg":")" + long_text + R"("}]})"));
  PutThingParams p;
  p.ThingID = "t";
  auto def = base::As<PutThingDefault>(Put(p).err);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->GetPayload().Message.value_or(""), cut);
  // Must stop the test on a mismatch, because the next line reads entry 0. The nested message is
  // cut by the same rule as the outer one.
  ASSERT_EQ(def->GetPayload().Errors.size(), 1u);
  EXPECT_EQ(def->GetPayload().Errors[0]->Msg, cut);
}

TEST_F(CloudCall, SchemeChoiceAndBasePathJoin) {
  server.Route("*", "/*", test::Response(200, "{}"));
  const std::string host = server.BaseURL().substr(7);
  struct Case {
    // If https is in the list it is chosen, whatever the order; http is used only where it stands
    // alone.
    std::vector<std::string> schemes;
    // Slashes around the base path do not matter: "api" and "/api//" both give /api/v1/thing.
    std::string base;
    std::string url;  // what the request went to
  } cases[] = {
      {{"http"}, "", "http://" + host + "/v1/thing"},
      {{"http"}, "api", "http://" + host + "/api/v1/thing"},
      {{"http"}, "/api//", "http://" + host + "/api/v1/thing"},
      {{"http", "https"}, "", "https://" + host + "/v1/thing"},
      {{"https", "http"}, "", "https://" + host + "/v1/thing"},
      {{}, "", "https://" + host + "/v1/thing"},  // the operation's own: http and https
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ServiceClient other{std::make_shared<CloudTransport>(TransportConfig{host, c.base, c.schemes}), nullptr};
    Params p;
    p.Context = base::Background();
    // Taken anew for each row, so the wait below is for this row's request whatever the earlier
    // rows left behind.
    size_t before = server.RequestCount();
    auto [ok, err] = Call<NoDefault, GetThingOK>(other, kGetThing, &p, nullptr, {});
    if (c.url.rfind("http://", 0) == 0) {
      ASSERT_EQ(err, nullptr) << base::Message(err);
      ASSERT_TRUE(server.WaitForRequests(before + 1));
      EXPECT_EQ("http://" + host + server.Requests().back().target, c.url);
      // Brings the fixture's counter level with the server, since this test reads the requests
      // without Last.
      seen = server.RequestCount();
    } else {
      // A plain server cannot answer these; the failure names the URL tried.
      auto rf = base::As<errors::RequestFailure>(err);
      ASSERT_NE(rf, nullptr) << base::Message(err);
      // Compares only the start, as the cause of the failed connection follows the quoted URL.
      EXPECT_EQ(rf->Message().rfind("Get " + base::Quote(c.url) + ": ", 0), 0u) << rf->Message();
    }
  }
}

// Every call is counted once under its operation by how it ended, retries or not.
TEST_F(CloudCall, CallsAreCountedByOperationAndOutcome) {
  struct Case {
    std::string name;
    int status;  // 0: the server is gone
    std::string body;
    bool cancelled;
    CallOutcome outcome;
  } cases[] = {
      {"a success", 200, "{}", false, CallOutcome::kOK},
      {"a server error", 500, "{}", false, CallOutcome::kHTTP5xx},
      {"a refusal", 404, "{}", false, CallOutcome::kHTTP4xx},
      {"a not modified", 304, "", false, CallOutcome::kHTTPOther},
      {"a success that does not decode", 200, "{not json", false, CallOutcome::kInvalid},
      {"the caller gone", 200, "{}", true, CallOutcome::kCancelled},
      {"another success", 200, "{}", false, CallOutcome::kOK},
      {"no server", 0, "", false, CallOutcome::kNetwork},
  };
  // Builds up over the rows because the counts are kept for the whole process and not reset
  // between calls: after the second success kOK stands at 2.
  std::map<CallOutcome, uint64_t> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status == 0) {
      // The server is not started again, so this row has to stay the last one.
      server.Stop();
    } else {
      server.Route("*", "/*", test::Response(c.status, c.body));
    }
    auto [ctx, cancel] = base::WithCancel(base::Background());
    // Cancelled before the call begins, so the outcome is kCancelled although the route would have
    // answered 200.
    if (c.cancelled) cancel();
    Params p;
    p.Context = ctx;
    auto [ok, err] = Call<CountThingDefault, CountThingOK>(service, kCountThing, &p, nullptr, {});
    EXPECT_EQ(err == nullptr, c.outcome == CallOutcome::kOK) << base::Message(err);
    // Goes up by one for each row, whatever happens inside the call, so a retry counted as a call
    // of its own would show as a difference.
    ++want[c.outcome];
    std::map<CallOutcome, uint64_t> got;
    for (const auto& row : CallCounts::Process().Read()) {
      // The table also holds the operations called by other tests in this process, so rows are
      // picked by name.
      if (row.operation == "countThing") got[row.outcome] = row.calls;
    }
    // Compares the whole maps, so a call counted under a second outcome as well would fail too.
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(OutcomeName(CallOutcome::kHTTP5xx), "http_5xx");
}

}  // namespace
}  // namespace vusk::client::runtime
