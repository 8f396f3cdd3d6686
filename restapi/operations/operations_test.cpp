/*
 * Exercises the HTTP layer in process: Do turns a Call into a Request, runs it through the handler
 * that Serve() builds, and hands back the Response, whose status, headers and body are compared
 * with exact text in many cases. The fixture gives each test its own VuskAPI, and tests fill its
 * slots before the first Handler() call, because that call builds the handler and keeps it. The
 * cases pin the order a request passes through: route match, key check, media types, binding, then
 * the operation's handler. The route table, the error writer and the responders are also tested
 * directly, without a request passing through the API.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "restapi/operations/metrics.h"
#include "restapi/operations/runtime.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

using ::testing::UnorderedElementsAre;

// One request in a form that suits designated initializers, so {.target = "/x"} is a GET without
// headers or body. Initializers must follow the declaration order, so moving a field breaks the
// calls below. A body of "" is not the same as no body: it still sets a length of 0.
struct Call {
  std::string method = "GET";
  std::string target;
  Headers headers = {};
  std::optional<std::string> body = std::nullopt;  // sent with its Content-Length
  bool chunked = false;                            // no Content-Length
};

// Runs one request synchronously against a blank Response. Without a body, or with chunked set,
// content_length keeps the default of Request, which is how a test presents a body of undeclared
// length.
Response Do(const HTTPHandler& h, const Call& c) {
  Request req;
  req.method = c.method;
  req.target = c.target;
  req.headers = c.headers;
  if (c.body) {
    req.body = *c.body;
    if (!c.chunked) req.content_length = static_cast<int64_t>(c.body->size());
  }
  Response w;
  h(req, w);
  return w;
}

// Splits on commas without trimming, so "GET,POST" gives two names but "GET, POST" would give "
// POST" and fail a comparison. The set lets tests ignore the order of the names, and it also hides
// duplicates.
std::set<std::string> Split(const std::string& s) {
  std::set<std::string> out;
  size_t start = 0;
  // The bound includes s.size() so that a trailing comma yields a last empty piece: for "a," start
  // becomes 2, and substr(2) is valid and empty. An empty input gives one empty piece.
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    // When no comma is left, comma is npos and the count is huge, which substr cuts to the end of
    // the string.
    out.insert(s.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// GoogleTest constructs the fixture anew for each test, so slots changed in one test do not reach
// the next. handler_ is declared after api_ and is therefore destroyed first.
class APITest : public ::testing::Test {
 protected:
  APITest() : api_(NewVuskAPI(Document{.json = R"({"swagger":"2.0"})", .title = "Test API"})) {}

  // Every key passes, as without a secret key.
  void OpenKeys() {
    // Replaces the factory that makes authenticators, so the header name, its place and the
    // KeyCheck are ignored. Call it before Handler(), since Serve() reads the factory and later
    // changes have no effect on a handler already built.
    api_->APIKeyAuthenticator = [](const std::string&, const std::string&, const KeyCheck&) -> Authenticator {
      return [](const Request&) {
        // applies = true with a null err lets the request in even when it carries no key; applies
        // = false would leave it unauthenticated.
        return AuthResult{.applies = true, .principal = Principal{}, .err = nullptr};
      };
    };
  }
  HTTPHandler& Handler() {
    // Built on first use and then reused, so slots must be set before the first call in a test.
    // SlotsAndChecksAreReadWhenServing calls Serve() itself to show that later changes are not
    // seen.
    if (!handler_) handler_ = api_->Serve();
    return handler_;
  }

  std::unique_ptr<VuskAPI> api_;
  HTTPHandler handler_;
};

TEST(RouteTable, HoldsEveryOperationOnce) {
  auto ops = Operations();
  // Adding or removing an operation changes this count together with the id, path and method
  // counts below, and the 119 in the InstallHandlers test, which is 121 less two filled slots.
  ASSERT_EQ(ops.size(), 121u);
  std::map<std::string_view, int> methods;
  std::set<std::string_view> paths, ids;
  std::set<std::pair<std::string_view, std::string_view>> routes;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = *ops[i];
    ++methods[op.method];
    paths.insert(op.path);
    ids.insert(op.id);
    // insert reports false in second when the pair was there already, so two operations with the
    // same method and path fail here under the id of the later one.
    EXPECT_TRUE(routes.insert({op.method, op.path}).second) << op.id;
    if (i > 0) {
      // Strictly ascending by OperationName, not by raw id, which also rules out two operations
      // sharing a name. InstallHandlers lists unfilled slots in this order.
      EXPECT_LT(OperationName(ops[i - 1]->id), OperationName(op.id)) << "slot order";
    }
    // Parameters must be sorted by name without repeats, as this order decides which failure is
    // answered first: with limit=1.5&offset=x the answer speaks of limit. Starting at 1 skips
    // operations with fewer than two parameters.
    for (size_t p = 1; p < op.params.size(); ++p) {
      EXPECT_LT(op.params[p - 1].name, op.params[p].name) << op.id << ": binding order";
    }
    for (const Param& p : op.params) {
      if (p.in == In::kPath) {
        // A path parameter must stand in the template under exactly its own name, so upload_id
        // needs {upload_id} in the path. A spelling that differs in case alone fails too.
        EXPECT_NE(op.path.find("{" + std::string(p.name) + "}"), std::string_view::npos)
            << op.id << " " << p.name;
      }
    }
  }
  EXPECT_EQ(ids.size(), 121u);
  // Fewer than 121 because several methods can share a template, such as GET and DELETE on one
  // download.
  EXPECT_EQ(paths.size(), 91u);
  // The four counts add up to 121 (55 + 50 + 6 + 10), so no operation uses another method.
  EXPECT_EQ(methods["GET"], 55);
  EXPECT_EQ(methods["POST"], 50);
  EXPECT_EQ(methods["PUT"], 6);
  EXPECT_EQ(methods["DELETE"], 10);
}

TEST_F(APITest, HandlerForLooksUpTemplatePaths) {
  // The second part of the result tells whether a route was found; before Init() it is false for a
  // path that exists afterwards.
  EXPECT_FALSE(api_->HandlerFor("GET", "/about").second) << "no table before it is built";
  api_->Init();
  // The method matches in either case, while the path is case-sensitive. The argument is the
  // template without /api/v1, so a concrete path such as /uploads/abc finds nothing.
  EXPECT_TRUE(api_->HandlerFor("get", "/about").second);
  EXPECT_FALSE(api_->HandlerFor("GET", "/").second);
  EXPECT_FALSE(api_->HandlerFor("GET", "/About").second);
  EXPECT_TRUE(api_->HandlerFor("GET", "/uploads/{upload_id}").second);
  EXPECT_FALSE(api_->HandlerFor("GET", "/uploads/abc").second);
}

TEST_F(APITest, FreshObjectValidatesAndNamesMissingRegistrations) {
  // A new API passes because its slots start out filled with defaults; a registration counts as
  // missing once its slot is null.
  EXPECT_EQ(api_->Validate(), nullptr);
  api_->APIKeyHeaderAuth = nullptr;
  api_->AboutHandler = nullptr;
  api_->VersionCheckHandler = nullptr;
  // One failure lists the gaps together, key checks before handlers. The header check appears as
  // XAPIKeyAuth, not under the name of its C++ slot.
  EXPECT_EQ(base::Message(api_->Validate()),
            "missing registration: XAPIKeyAuth, AboutHandler, VersionCheckHandler");
}

TEST_F(APITest, DefaultHandlersAnswerNotImplemented) {
  OpenKeys();
  // The calls carry no key and get through because of OpenKeys(). The upload call needs a JSON
  // body and its type, otherwise it would be refused before the default handler could answer.
  for (auto [call, text] : std::vector<std::pair<Call, std::string>>{
           {{.target = "/api/v1/about"}, "operation About has not yet been implemented"},
           {{.target = "/api/v1/teams"}, "operation Teams has not yet been implemented"},
           {{.target = "/api/v1/portals/id/7"}, "operation GetPortalInfoByID has not yet been implemented"},
           {{.method = "POST",
           .target = "/api/v1/uploads/u/priority",
           .headers = {{"Content-Type", "application/json"}},
           .body = "{}"},
            "operation SetUploadPriority has not yet been implemented"},
       }) {
    Response w = Do(Handler(), call);
    EXPECT_EQ(w.status, 501) << call.target;
    // The default answer is a bare JSON string followed by a newline, whereas failures are a code
    // and message object with no newline. The texts contain nothing that JSON escapes, so adding
    // quotes is enough.
    EXPECT_EQ(w.body, "\"" + text + "\"\n");
    EXPECT_EQ(*w.Header("Content-Type"), "application/json");
  }
  // Binding still comes first.
  Response w = Do(Handler(), {.method = "POST", .target = "/api/v1/uploads/u/priority"});
  // A missing required body gives 422 instead of the slot's 501. No Content-Type was sent either,
  // and without a body that is not refused.
  EXPECT_EQ(w.status, 422);
  EXPECT_EQ(w.body, R"({"code":602,"message":"priority in body is required"})");
}

TEST_F(APITest, RoutesMatchCleanedEscapedPaths) {
  OpenKeys();
  std::vector<std::string> reached;
  auto record = [&](const std::string& what) {
    // The generic lambda fits the parameter type of whichever slot it is assigned to. what is
    // captured by value because record's argument is gone by the time a request arrives; reached
    // outlives the handler calls and is captured by reference.
    return [&reached, what](const auto& p, const std::optional<Principal>&) -> ResponderPtr {
      std::string line = what;
      // Appends the decoded path values as " name=value". The cases have at most one such value,
      // so the iteration order does not matter.
      for (const auto& [k, v] : p.HTTPRequest->path_values) line.append(" ").append(k).append("=").append(v);
      reached.push_back(line);
      // An AboutOK serves for the other operations as well, as the slot asks for no more than a
      // ResponderPtr.
      return Make<AboutOK>();
    };
  };
  api_->AboutHandler = record("about");
  api_->PauseUploadsHandler = record("pauseUploads");
  api_->ResumeUploadsHandler = record("resumeUploads");
  api_->PauseDownloadsHandler = record("pauseDownloads");
  api_->AddFilesToUploadHandler = record("addFilesToUpload");
  api_->GetUploadStatusHandler = record("getUploadStatus");
  api_->GetPortalInfoHandler = record("getPortalInfo");
  api_->CreatePortalUploadHandler = record("createPortalUpload");
  api_->GetDownloadStatusHandler = record("getDownloadStatus");

  // A literal segment beats a parameter, but within one method: POST /uploads/pause pauses, while
  // GET takes "pause" as an upload_id. /portals/id lacks the further segment of
  // /portals/id/{portalId}, so "id" is a subdomain. Doubled and trailing slashes are dropped.
  // Escapes are decoded after the path is split, so a%2Fb stays one value, a/b, and the malformed
  // a%zzb is kept as it came.
  const std::vector<std::pair<Call, std::string>> cases = {
      {{.method = "POST", .target = "/api/v1/uploads/pause"}, "pauseUploads"},
      {{.method = "POST", .target = "/api/v1/uploads/resume"}, "resumeUploads"},
      {{.method = "POST", .target = "/api/v1/downloads/pause"}, "pauseDownloads"},
      {{.method = "POST", .target = "/api/v1/uploads/abc"}, "addFilesToUpload upload_id=abc"},
      {{.target = "/api/v1/uploads/pause"}, "getUploadStatus upload_id=pause"},
      {{.target = "/api/v1/portals/uploads"}, "getPortalInfo subdomain=uploads"},
      {{.method = "POST", .target = "/api/v1/portals/uploads"}, "createPortalUpload"},
      {{.target = "/api/v1/portals/id"}, "getPortalInfo subdomain=id"},
      {{.target = "/api/v1/about/"}, "about"},
      {{.target = "/api/v1//about"}, "about"},
      {{.method = "get", .target = "/api/v1/about"}, "about"},
      {{.target = "/api/v1/downloads/a%2Fb"}, "getDownloadStatus download_id=a/b"},
      {{.target = "/api/v1/downloads/a%zzb"}, "getDownloadStatus download_id=a%zzb"},
  };
  for (const auto& [call, want] : cases) {
    reached.clear();
    Response w = Do(Handler(), call);
    EXPECT_EQ(w.status, 200) << call.method << " " << call.target << ": " << w.body;
    // ElementsAre with one element also proves that exactly one handler ran.
    EXPECT_THAT(reached, ::testing::ElementsAre(want)) << call.target;
  }
}

TEST_F(APITest, UnmatchedRequestsAnswer404Or405BeforeTheKeyCheck) {
  // The default key checks refuse every key, so reaching a route would not answer 404 or 405.
  struct Case {
    Call call;
    int status;
    std::string message;
    std::set<std::string> allow;
  };
  // Routes need the /api/v1 prefix, hence the 404 for /about. The 404 message quotes the path as
  // it was sent, with its double slash and %20, not the cleaned form used for matching. message
  // matters for 404 cases and allow for 405 cases.
  const std::vector<Case> cases = {
      {{.method = "PATCH", .target = "/api/v1/uploads"}, 405, "", {"GET", "POST", "DELETE"}},
      {{.method = "POST", .target = "/api/v1/downloads/abc"}, 405, "", {"GET", "DELETE"}},
      {{.target = "/about"}, 404, "path /about was not found", {}},
      {{.target = "/api/v1"}, 404, "path /api/v1 was not found", {}},
      {{.target = "/api/v1/no//such%20thing"}, 404, "path /api/v1/no//such%20thing was not found", {}},
  };
  for (const Case& c : cases) {
    Response w = Do(Handler(), c.call);
    EXPECT_EQ(w.status, c.status) << c.call.target;
    EXPECT_EQ(*w.Header("Content-Type"), "application/json");
    if (c.status == 404) {
      EXPECT_EQ(w.body, R"({"code":404,"message":")" + c.message + R"("})");
      EXPECT_EQ(w.Header("Allow"), nullptr);
    } else {
      ASSERT_NE(w.Header("Allow"), nullptr);
      EXPECT_EQ(Split(*w.Header("Allow")), c.allow);
      // Checks the start of the message alone, since the order of the methods in the brackets is
      // not fixed here; the Allow header is compared as a set for the same reason.
      EXPECT_THAT(w.body, ::testing::StartsWith(R"({"code":405,"message":"method )" + c.call.method +
                                                R"( is not allowed, but [)"));
    }
  }
  // A GET route does not serve HEAD, so this is a 405 naming GET, and as an answer to HEAD it has
  // no body.
  Response head = Do(Handler(), {.method = "HEAD", .target = "/api/v1/about"});
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(*head.Header("Allow"), "GET");
  EXPECT_EQ(head.body, "");
}

// Paths no route serves are counted, under one label whatever the path.
TEST_F(APITest, UnroutedRequestsCountUnderOneLabel) {
  // Renders the current metrics as text. The counters are reached through Process() and not
  // through the fixture, so requests of earlier tests may already be in them.
  const auto page = [] {
    MetricsText out;
    RequestMetrics::Process().Write(out);
    return out.Text();
  };
  // Reads one counter out of the rendered text. A series that has not been written yet counts as
  // 0, which keeps the test independent of what ran before it.
  const auto count = [&](int status) -> int64_t {
    const std::string text = page();
    // The label order and the closing space belong to the key, so the text after it starts with
    // the number; stoll then stops at the line end.
    const std::string key =
        "vusk_api_requests_total{operation=\"unrouted\",status=\"" + std::to_string(status) + "\"} ";
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::stoll(text.substr(at + key.size()));
  };
  // Baselines taken before the requests; the checks below compare differences, not totals.
  const int64_t notFound = count(404), notAllowed = count(405);
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/no-such-route/a"}).status, 404);
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/no-such-route/b"}).status, 404);
  EXPECT_EQ(Do(Handler(), {.method = "DELETE", .target = "/api/v1/about"}).status, 405);
  // Two different unknown paths raise the same counter by 2, and the 405 is counted under its own
  // status.
  EXPECT_EQ(count(404), notFound + 2);
  EXPECT_EQ(count(405), notAllowed + 1);
  // A path used as a label would let callers create a new series with each address they try.
  EXPECT_EQ(page().find("no-such-route"), std::string::npos);
}

TEST_F(APITest, DocumentAndPageNeedNoKey) {
  // Refuses whatever key it is given, so the 200 answers below show that these addresses are
  // served without asking the key check.
  api_->APIKeyHeaderAuth = [](const std::string&) -> base::Result<std::optional<Principal>> {
    return {std::nullopt, base::NewFailure("invalid api key")};
  };
  // The document is answered for POST as well as GET, so its address is matched without regard to
  // these methods.
  for (const char* method : {"GET", "POST"}) {
    Response w =
        Do(Handler(), {.method = method, .target = "/swagger.json", .headers = {{"X-API-Key", "bad"}}});
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, R"({"swagger":"2.0"})");
    EXPECT_EQ(*w.Header("Content-Type"), "application/json");
  }
  // The document lives at the root and not under /api/v1, whereas the page is at /api/v1/docs and
  // refers to the document by its root address.
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/swagger.json"}).status, 404);
  Response page = Do(Handler(), {.target = "/api/v1/docs"});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(*page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page.body, ::testing::HasSubstr("<title>Test API</title>"));
  EXPECT_THAT(page.body, ::testing::HasSubstr("\"/swagger.json\""));
  // Self-contained: nothing is loaded from another address.
  EXPECT_THAT(page.body, ::testing::Not(::testing::HasSubstr("http")));
  EXPECT_THAT(page.body, ::testing::Not(::testing::HasSubstr(" src=")));
}

// The key checks as the entry point installs them for a secret key.
KeyCheck Check(const std::string& secret, const std::string& failure) {
  // Captures copies, since the closure outlives both arguments. A match gives a Principal with a
  // null failure, a mismatch gives nullopt with the failure. The comparison is exact, so "k" and
  // "KK" are refused for the secret "K".
  return [secret, failure](const std::string& key) -> base::Result<std::optional<Principal>> {
    if (key == secret) return {Principal{}, nullptr};
    return {std::nullopt, base::NewFailure(failure)};
  };
}

TEST_F(APITest, KeyAlternativesAreTriedInOrder) {
  api_->AboutHandler = [](AboutParams, const std::optional<Principal>& p) -> ResponderPtr {
    // A request that gets past the key check must reach the handler with a principal, whichever
    // key let it in.
    EXPECT_TRUE(p.has_value());
    return Make<AboutOK>();
  };
  // Both checks accept the same key but fail with different texts, so the body of an answer shows
  // which refusal was reported.
  api_->APIKeyHeaderAuth = Check("K", "invalid api key");
  api_->SecretKeyHeaderAuth = Check("K", "invalid secret key");
  struct Case {
    Headers headers;
    int status;
    std::string body;
  };
  // The answer when no key is offered at all. An empty header value counts as not offered. A
  // refused key gives 500 instead, because a plain failure carries no code of its own.
  const std::string unauthenticated = R"({"code":401,"message":"unauthenticated for invalid credentials"})";
  // A refusal moves on to the next alternative: a bad API key with a good secret key gives 200,
  // and with both bad the last refusal is answered. An empty secret key does not apply, so the
  // earlier refusal stands. Of two X-API-Key headers the first counts. The Bearer scheme ignores
  // case and spaces around the token, but it is read when X-API-Key is absent, so a bad X-API-Key
  // with a good bearer token still fails.
  const std::vector<Case> cases = {
      {{{"X-API-Key", "K"}}, 200, ""},
      {{{"x-secret-key", "K"}}, 200, ""},
      {{{"X-API-Key", "bad"}, {"X-Secret-Key", "K"}}, 200, ""},
      {{{"X-API-Key", "K"}, {"X-Secret-Key", "bad"}}, 200, ""},
      {{{"X-API-Key", "bad"}}, 500, R"({"code":500,"message":"invalid api key"})"},
      {{{"X-API-Key", "bad"}, {"X-Secret-Key", ""}}, 500, R"({"code":500,"message":"invalid api key"})"},
      {{{"X-Secret-Key", "bad"}}, 500, R"({"code":500,"message":"invalid secret key"})"},
      {{{"X-API-Key", "bad"}, {"X-Secret-Key", "bad"}},
       500,
       R"({"code":500,"message":"invalid secret key"})"},
      {{{"X-API-Key", "k"}}, 500, R"({"code":500,"message":"invalid api key"})"},
      {{{"X-API-Key", "KK"}}, 500, R"({"code":500,"message":"invalid api key"})"},
      {{}, 401, unauthenticated},
      {{{"X-API-Key", ""}, {"X-Secret-Key", ""}}, 401, unauthenticated},
      {{{"X-API-Key", "K"}, {"X-API-Key", "bad"}}, 200, ""},
      // The same key as a bearer token, refused alike; the header goes first.
      {{{"Authorization", "Bearer K"}}, 200, ""},
      {{{"authorization", "bearer  K "}}, 200, ""},
      {{{"Authorization", "Bearer bad"}}, 500, R"({"code":500,"message":"invalid api key"})"},
      {{{"Authorization", "Bearer KK"}}, 500, R"({"code":500,"message":"invalid api key"})"},
      {{{"Authorization", "Bearer bad"}, {"X-Secret-Key", "K"}}, 200, ""},
      {{{"X-API-Key", "bad"}, {"Authorization", "Bearer K"}},
       500,
       R"({"code":500,"message":"invalid api key"})"},
      {{{"Authorization", "Bearer "}}, 401, unauthenticated},
      {{{"Authorization", "BearerK"}}, 401, unauthenticated},
      {{{"Authorization", "Basic Sw=="}}, 401, unauthenticated},
  };
  for (const Case& c : cases) {
    Response w = Do(Handler(), {.target = "/api/v1/about", .headers = c.headers});
    EXPECT_EQ(w.status, c.status) << ::testing::PrintToString(c.headers);
    EXPECT_EQ(w.body, c.body) << ::testing::PrintToString(c.headers);
  }
  // The key check comes before the media types.
  Response w = Do(Handler(), {.method = "POST",
                              .target = "/api/v1/uploads",
                              .headers = {{"Content-Type", "text/plain"}},
                              .body = "x"});
  // The text/plain body would earn a 415 if the media type were looked at first.
  EXPECT_EQ(w.status, 401);
  // A refused HEAD gets the status alone.
  api_->Init();
  Response head = Do(Handler(), {.method = "HEAD", .target = "/api/v1/about"});
  EXPECT_EQ(head.body, "");
}

TEST_F(APITest, DefaultKeyChecksAnswerNotImplemented) {
  // The default check is asked only when its header is present; its failure carries code 501 and
  // names both the scheme and the header.
  EXPECT_EQ(
      Do(Handler(), {.target = "/api/v1/health", .headers = {{"X-API-Key", "x"}}}).body,
      R"({"code":501,"message":"api key auth (APIKeyHeader) X-API-Key from header param [X-API-Key] has not )"
      R"(yet been implemented"})");
  // With both headers present both defaults refuse, and the answer is that of the second
  // alternative.
  EXPECT_EQ(
      Do(Handler(), {.target = "/api/v1/health", .headers = {{"X-API-Key", "x"}, {"X-Secret-Key", "y"}}})
          .body,
      R"({"code":501,"message":"api key auth (SecretKeyHeader) X-Secret-Key from header param [X-Secret-Key] )"
      R"(has not yet been implemented"})");
  // Without a key neither default check runs, so this is the usual 401 and not a 501.
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/health"}).status, 401);
}

TEST_F(APITest, SlotsAndChecksAreReadWhenServing) {
  OpenKeys();
  api_->HealthHandler = [](HealthParams, const std::optional<Principal>&) -> ResponderPtr {
    auto r = Make<HealthOK>();
    r->Payload = models::OK{.Code = 200};
    return r;
  };
  // Serve() takes what it needs from the slots at this moment; clearing them below must not affect
  // h. Changing a slot on a running API therefore needs a new Serve() call.
  HTTPHandler h = api_->Serve();
  api_->HealthHandler = nullptr;
  api_->APIKeyAuthenticator = nullptr;
  Response w = Do(h, {.target = "/api/v1/health"});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"code\":200}\n");
}

// A handler set as the entry point installs it: methods named after the slots.
struct SomeHandlers {
  // Points at the test's counter, because the set itself is moved into a shared_ptr and the test
  // must still read the count. The counter has to outlive the handlers.
  int* calls;
  // Returns the concrete responder where the other methods return ResponderPtr, so the installer
  // must accept return types that convert to the slot's own. Parameters likewise may be taken by
  // value or by const reference.
  std::unique_ptr<AboutOK> AboutHandler(AboutParams, const std::optional<Principal>&) {
    ++*calls;
    return Make<AboutOK>();
  }
  ResponderPtr SetUploadPriorityHandler(const SetUploadPriorityParams& p, const std::optional<Principal>&) {
    ++*calls;
    auto r = Make<SetUploadPriorityDefault>(400);
    // Sends the bound values back in the payload, so the answer proves that body and path were
    // parsed: priority 9 on upload u7 gives code 9 and message "u7".
    r->Payload = models::Error{.Code = p.Priority.Priority, .Message = p.UploadID};
    return r;
  }
  // Not a slot's name, so it fills nothing.
  ResponderPtr SetFIFOModeStatusHandler(SetFifoModeStatusParams, const std::optional<Principal>&) {
    return Make<SetFifoModeStatusOK>();
  }
};

TEST_F(APITest, InstallHandlersFillsTheSlotsTheSetHasMethodsFor) {
  OpenKeys();
  int calls = 0;
  // Returns the names of the slots for which the set has no method of that name; those slots keep
  // their default handlers.
  std::vector<std::string> left =
      InstallHandlers(*api_, std::make_shared<SomeHandlers>(SomeHandlers{&calls}));
  EXPECT_EQ(left.size(), 119u);
  EXPECT_THAT(left, ::testing::Contains("SetFifoModeStatusHandler"));
  EXPECT_THAT(left, ::testing::Not(::testing::Contains("AboutHandler")));
  // AboutHandler sorts before this name ("Ab" before "Ad") and would lead the list if it had not
  // been filled.
  EXPECT_EQ(left.front(), "AddFilesToUploadHandler") << "slot order";
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/about"}).status, 200);
  Response w = Do(Handler(), {.method = "POST",
                              .target = "/api/v1/uploads/u7/priority",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = R"({"priority":9})"});
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "{\"code\":9,\"message\":\"u7\"}\n");
  // One call for About and one for the priority, so both requests went through the installed set.
  EXPECT_EQ(calls, 2);
  // Neither the misnamed method nor anything else fills the FIFO mode slots.
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/settings/fifo_mode"}).status, 501);
  EXPECT_EQ(Do(Handler(), {.method = "POST", .target = "/api/v1/settings/fifo_mode"}).status, 501);
}

TEST_F(APITest, AuthorizerRefusalsAreCoded) {
  OpenKeys();
  // Gets the request and the principal; a null result would let the request go on. A failure with
  // a code keeps it, so 418 comes out as 418, while a plain failure is answered as 403.
  api_->APIAuthorizer = [](const Request& req, const std::optional<Principal>&) -> base::FailurePtr {
    if (req.Header("X-Coded")) return errors::New("teapot", 418);
    return base::NewFailure("not you");
  };
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/about"}).body, R"({"code":403,"message":"not you"})");
  EXPECT_EQ(Do(Handler(), {.target = "/api/v1/about", .headers = {{"X-Coded", "1"}}}).status, 418);
}

TEST_F(APITest, MediaTypesAreCheckedBeforeBinding) {
  OpenKeys();
  int calls = 0;
  // Both handlers raise the same counter, so a case can show that a refused request ran no handler
  // and an accepted one ran exactly one.
  api_->CreateTeamUploadHandler = [&](const CreateTeamUploadParams&,
                                      const std::optional<Principal>&) -> ResponderPtr {
    ++calls;
    return Make<CreateTeamUploadOK>();
  };
  api_->AboutHandler = [&](AboutParams, const std::optional<Principal>&) -> ResponderPtr {
    ++calls;
    return Make<AboutOK>();
  };
  struct Case {
    Call call;
    int status;
    std::string body;
    // Expected on successful answers; it is not compared for refusals. Accepted requests normally
    // get application/json even when the body is empty.
    std::string content_type = "application/json";
  };
  const std::string json_only = "[application/json]";
  // A body without a Content-Type counts as application/octet-stream and is refused, but an empty
  // body is not checked, whether its length is 0 or undeclared. Accept takes wildcards, and q=0
  // rules a type out. Accept is matched case-sensitively, while Content-Type is not. In the last
  // case the unmatched Accept does not stop the POST; the answer merely goes out without a
  // Content-Type.
  const std::vector<Case> cases = {
      {{.method = "POST",
        .target = "/api/v1/uploads",
        .headers = {{"Content-Type", "text/plain"}},
        .body = "{}"},
       415,
       R"({"code":415,"message":"unsupported media type \"text/plain\", only [application/json] are allowed"})"},
      {{.method = "POST", .target = "/api/v1/uploads", .body = "{}"},
       415,
       R"({"code":415,"message":"unsupported media type \"application/octet-stream\", only [application/json] are allowed"})"},
      {{.method = "POST", .target = "/api/v1/uploads", .headers = {{"Content-Type", "/json"}}, .body = "{}"},
       400,
       R"({"code":400,"message":"parsing Content-Type header from \"/json\" failed, because mime: expected token"})"},
      {{.method = "POST", .target = "/api/v1/uploads", .body = ""}, 200, ""},
      {{.method = "POST", .target = "/api/v1/uploads", .body = "", .chunked = true}, 200, ""},
      {{.target = "/api/v1/about", .headers = {{"Accept", "text/html"}}},
       406,
       R"({"code":406,"message":"unsupported media type requested, only [application/json] are available"})"},
      {{.target = "/api/v1/about", .headers = {{"Accept", "application/json;q=0"}}}, 406, ""},
      {{.target = "/api/v1/about", .headers = {{"Accept", "Application/JSON"}}}, 406, ""},
      {{.target = "/api/v1/about", .headers = {{"Accept", "*/*"}}}, 200, ""},
      {{.target = "/api/v1/about", .headers = {{"Accept", "text/html, application/*;q=0.5"}}}, 200, ""},
      {{.method = "POST",
        .target = "/api/v1/uploads",
        .headers = {{"Content-Type", "Application/JSON; charset=utf-8"}, {"Accept", "text/html"}},
        .body = "{\"team_id\":\"t\"}"},
       200,
       "",
       ""},
  };
  for (const Case& c : cases) {
    // Reset for each case, since the handlers share the counter through a reference.
    calls = 0;
    Response w = Do(Handler(), c.call);
    EXPECT_EQ(w.status, c.status) << c.call.target << " " << ::testing::PrintToString(c.call.headers);
    if (c.status >= 400) {
      EXPECT_EQ(calls, 0);
      if (!c.body.empty()) {
        EXPECT_EQ(w.body, c.body);
      }
    } else {
      EXPECT_EQ(calls, 1);
      // Header gives null for a header that was not set; that is mapped to "" so that the last
      // case can expect its absence.
      const std::string* ct = w.Header("Content-Type");
      EXPECT_EQ(ct ? *ct : "", c.content_type);
    }
  }
}

TEST_F(APITest, BindingFailuresAnswerTheFirstFailure) {
  OpenKeys();
  // Each handler describes here what it was given. An empty string after a request means that no
  // handler ran.
  std::string seen;
  api_->CreateTeamUploadHandler = [&](CreateTeamUploadParams p,
                                      const std::optional<Principal>&) -> ResponderPtr {
    // The body is optional, so a missing or empty one leaves this null. Three spaces do count as a
    // body and fail with EOF, and {} parses but lacks team_id. Text after the first JSON value is
    // ignored.
    seen = p.CreateUploadData ? "team " + p.CreateUploadData->TeamID : "none";
    return Make<CreateTeamUploadOK>();
  };
  api_->GetUploadLinkHandler = [&](const GetUploadLinkParams& p,
                                   const std::optional<Principal>&) -> ResponderPtr {
    // id and secret are required, and "secret=" counts as missing. Query values are decoded, so
    // s+t arrives as "s t" and p%21 as "p!"; a malformed pair elsewhere in this query is passed
    // over.
    seen = p.ID + "/" + p.Secret + "/" + p.Password.value_or("-");
    return Make<GetUploadLinkOK>();
  };
  api_->GetTransfersHandler = [&](GetTransfersParams p, const std::optional<Principal>&) -> ResponderPtr {
    // A "-" marks a value that was not set, which "limit=" also gives. The limit
    // 9223372036854775808 is one more than int64 holds and is refused, while %2B5 decodes to +5
    // and gives 5. Of two states the last is taken. "Enabled" reads as true and "2" as false,
    // without a failure.
    seen = "limit " + (p.Limit ? std::to_string(*p.Limit) : "-") + " states " + p.States.value_or("-") +
           " verified " + (p.Verified ? (*p.Verified ? "true" : "false") : "-") + " after " +
           (p.CreatedAfter ? p.CreatedAfter->FormatRFC3339().substr(0, 10) : "-");
    return Make<GetTransfersOK>();
  };
  api_->SetUploadPriorityHandler = [&](const SetUploadPriorityParams& p,
                                       const std::optional<Principal>&) -> ResponderPtr {
    // Priority is held by value, so a body of null leaves it at 0. Member names match regardless
    // of case and unknown ones are ignored. 2147483648, one past the int32 maximum, is a 400. A
    // missing or blank body is 422, as it is required here.
    seen = "priority " + std::to_string(p.Priority.Priority) + " of " + p.UploadID;
    return Make<SetUploadPriorityOK>();
  };
  api_->SetDownloadPriorityHandler = [&](const SetDownloadPriorityParams& p,
                                         const std::optional<Principal>&) -> ResponderPtr {
    // Unlike for uploads, this body is optional: none at all gives priority 0, while a blank one
    // is a parsing failure with 400.
    seen = "priority " + std::to_string(p.Priority.Priority);
    return Make<SetDownloadPriorityOK>();
  };
  api_->SetUploadFifoRankHandler = [&](const SetUploadFifoRankParams& p,
                                       const std::optional<Principal>&) -> ResponderPtr {
    // The body {"fifo_rank":4} { still gives rank 4, because reading stops after the first JSON
    // value.
    seen = "rank " + std::to_string(p.FifoRank.FifoRank);
    return Make<SetUploadFifoRankOK>();
  };
  api_->DeleteDownloadHandler = [&](DeleteDownloadParams p, const std::optional<Principal>&) -> ResponderPtr {
    // Three states are told apart: "YES" gives true, "no" gives false, and an empty value leaves
    // it unset.
    seen = std::string("remove ") + (p.RemoveFiles ? (*p.RemoveFiles ? "true" : "false") : "-");
    return Make<DeleteDownloadOK>();
  };
  api_->PackageInfoHandler = [&](const PackageInfoParams& p,
                                 const std::optional<Principal>&) -> ResponderPtr {
    // An optional password that is empty arrives as unset. Here a malformed escape fails the
    // request with 400, even in a parameter the operation does not know, unlike in the link
    // request above.
    seen = "url " + p.URL + " password " + p.Password.value_or("-");
    return Make<PackageInfoOK>();
  };
  api_->RecalibrateAutomaticDiskWriteModesHandler = [&](const RecalibrateAutomaticDiskWriteModesParams& p,
                                                        const std::optional<Principal>&) -> ResponderPtr {
    // The body is a JSON list bound straight to a vector; an object in its place is a 400, not a
    // 422, since it fails while parsing.
    seen = "disks " + std::to_string(p.DiskIDs.size());
    return Make<RecalibrateAutomaticDiskWriteModesOK>();
  };
  api_->SetUploadRateLimitsHandler = [&](const SetUploadRateLimitsParams& p,
                                         const std::optional<Principal>&) -> ResponderPtr {
    // The body is a map from interface name to limits, and its entries are validated too: an empty
    // object under eth0 gives a 422 that names eth0 as the field.
    seen = "limits " + std::to_string(p.RateLimitData.size());
    return Make<SetInterfaceUploadRateLimitOK>();
  };
  const Headers json = {{"Content-Type", "application/json"}};
  auto post = [&](std::string target, std::optional<std::string> body) {
    return Call{.method = "POST", .target = std::move(target), .headers = json, .body = std::move(body)};
  };
  struct Case {
    Call call;
    int status;
    std::string body;  // the answer, or what the handler saw
  };
  const std::vector<Case> cases = {
      {post("/api/v1/uploads", std::nullopt), 200, "none"},
      {post("/api/v1/uploads", ""), 200, "none"},
      {post("/api/v1/uploads", "   "), 400,
       R"({"code":400,"message":"parsing createUploadData body from \"\" failed, because EOF"})"},
      {post("/api/v1/uploads", "{}"), 422, R"({"code":602,"message":"team_id in body is required"})"},
      {post("/api/v1/uploads", R"({"team_id":"t"} trailing words)"), 200, "team t"},
      {{.target = "/api/v1/link"}, 422, R"({"code":602,"message":"id in query is required"})"},
      {{.target = "/api/v1/link?id=1&secret="},
       422,
       R"({"code":602,"message":"secret in query is required"})"},
      {{.target = "/api/v1/link?id=1&secret=s+t&password=p%21&bad=%zz"}, 200, "1/s t/p!"},
      {{.target = "/api/v1/transfers?limit=abc"},
       422,
       R"({"code":601,"message":"limit in query must be of type int64: \"abc\""})"},
      {{.target = "/api/v1/transfers?limit=9223372036854775808"},
       422,
       R"({"code":601,"message":"limit in query must be of type int64: \"9223372036854775808\""})"},
      {{.target = "/api/v1/transfers?limit=1.5&offset=x"},
       422,
       R"({"code":601,"message":"limit in query must be of type int64: \"1.5\""})"},
      {{.target = "/api/v1/transfers?created_after=yesterday"},
       422,
       R"({"code":601,"message":"created_after in query must be of type date-time: \"yesterday\""})"},
      {{.target = "/api/v1/"
                  "transfers?limit=%2B5&states=paused&states=error&verified=Enabled&created_after=2024-03-"
                  "01T10:00:00Z"},
       200,
       "limit 5 states error verified true after 2024-03-01"},
      {{.target = "/api/v1/transfers?limit=&verified=2"}, 200, "limit - states - verified false after -"},
      {{.method = "DELETE", .target = "/api/v1/downloads/d?remove_files=YES"}, 200, "remove true"},
      {{.method = "DELETE", .target = "/api/v1/downloads/d?remove_files=no"}, 200, "remove false"},
      {{.method = "DELETE", .target = "/api/v1/downloads/d?remove_files="}, 200, "remove -"},
      {post("/api/v1/uploads/u/priority", std::nullopt), 422,
       R"({"code":602,"message":"priority in body is required"})"},
      {post("/api/v1/uploads/u/priority", "  "), 422,
       R"({"code":602,"message":"priority in body is required"})"},
      {post("/api/v1/uploads/u/priority", R"({"PRIORITY":3,"other":1})"), 200, "priority 3 of u"},
      {post("/api/v1/uploads/u/priority", "null"), 200, "priority 0 of u"},
      {post("/api/v1/uploads/u/priority", R"({"priority":2147483648})"), 400, ""},
      {post("/api/v1/uploads/u/priority", R"({"priority":"high"})"), 400, ""},
      {post("/api/v1/uploads/u/fifo_rank", std::nullopt), 422,
       R"({"code":602,"message":"fifoRank in body is required"})"},
      {post("/api/v1/uploads/u/fifo_rank", R"({"fifo_rank":4} {)"), 200, "rank 4"},
      {post("/api/v1/downloads/d/priority", std::nullopt), 200, "priority 0"},
      {post("/api/v1/downloads/d/priority", " "), 400,
       R"({"code":400,"message":"parsing priority body from \"\" failed, because EOF"})"},
      {{.target = "/api/v1/package"}, 422, R"({"code":602,"message":"url in query is required"})"},
      {{.target = "/api/v1/package?url=u&password="}, 200, "url u password -"},
      {{.target = "/api/v1/package?url=u&x=%zz"},
       400,
       R"({"code":400,"message":"invalid URL escape \"%zz\""})"},
      {post("/api/v1/settings/disk_write_modes/recalibrate", R"(["a","b"])"), 200, "disks 2"},
      {post("/api/v1/settings/disk_write_modes/recalibrate", R"({"a":1})"), 400, ""},
      {post("/api/v1/settings/upload_rate_limits", R"({"eth0":{"enabled":true}})"), 200, "limits 1"},
      {post("/api/v1/settings/upload_rate_limits", R"({"eth0":{}})"), 422,
       R"({"code":602,"message":"eth0 in body is required"})"},
  };
  for (const Case& c : cases) {
    seen.clear();
    Response w = Do(Handler(), c.call);
    EXPECT_EQ(w.status, c.status) << c.call.method << " " << c.call.target << " "
                                  << c.call.body.value_or("<none>") << ": " << w.body;
    if (c.status == 200) {
      EXPECT_EQ(seen, c.body) << c.call.target;
    } else {
      // seen was cleared before the request, so text here means that the handler ran although the
      // request was refused.
      EXPECT_EQ(seen, "") << "the handler ran for " << c.call.target;
      if (!c.body.empty()) {
        EXPECT_EQ(w.body, c.body) << c.call.target;
      }
    }
  }
}

TEST(ErrorWriter, AnswersByKindOfFailure) {
  struct Case {
    base::FailurePtr err;
    int status;
    std::string body;
  };
  // Nests a composite within a composite to show that the writer descends to the first leaf: "a is
  // required" with code 602 is answered, and the failure for b is dropped.
  const auto composite =
      jsonmodel::CompositeOf({jsonmodel::CompositeOf({jsonmodel::RequiredFailure("a", "body")}),
                              jsonmodel::TooLongFailure("b", "body", 3, "abcd")});
  const std::vector<Case> cases = {
      {nullptr, 500, R"({"code":500,"message":"Unknown error"})"},
      {base::NewFailure("plain <b>"), 500, R"({"code":500,"message":"plain \u003cb\u003e"})"},
      {errors::New("big & bad", 0x4000D), 422, R"({"code":262157,"message":"big \u0026 bad"})"},
      {composite, 422, R"({"code":602,"message":"a in body is required"})"},
      {jsonmodel::CompositeOf({jsonmodel::TooLongFailure("b", "body", 3, "abcd")}), 422, ""},
      {errors::New(std::make_shared<jsonmodel::CompositeFailure>(std::vector<errors::ErrorPtr>{}), 422), 500,
       R"({"code":500,"message":"Unknown error"})"},
  };
  for (const Case& c : cases) {
    Request req;
    // A GET, because an answer to HEAD has no body to compare.
    req.method = "GET";
    Response w;
    ServeStandardError(w, req, c.err);
    EXPECT_EQ(w.status, c.status) << base::Message(c.err);
    if (!c.body.empty()) {
      EXPECT_EQ(w.body, c.body);
    }
    EXPECT_EQ(*w.Header("Content-Type"), "application/json");
  }
}

TEST(Responders, WritePayloadsByKind) {
  // Joins status and body, so "200 " means that nothing was written after the status.
  auto body = [](const Responder& r) {
    Response w;
    r.WriteResponse(w);
    return std::to_string(w.status) + " " + w.body;
  };
  // Without a payload the kinds differ: a single object writes nothing, lists write [], the rate
  // limit map writes {}, and the disk job counts write null. Clients see these forms, so they must
  // not be merged.
  EXPECT_EQ(body(GetUploadStatusOK()), "200 ");
  EXPECT_EQ(body(TeamsOK()), "200 []\n");
  EXPECT_EQ(body(GetContactsOK()), "200 []\n");
  EXPECT_EQ(body(GetUploadRateLimitsOK()), "200 {}\n");
  EXPECT_EQ(body(GetDiskJobCountStatusOK()), "200 null\n");
  HealthOK ok;
  ok.Payload = models::OK{.Code = 200};
  EXPECT_EQ(body(ok), "200 {\"code\":200}\n");
  // A default responder takes its status at run time; 0 and negative values are turned into 500,
  // so no invalid status is sent.
  EXPECT_EQ(body(CreateTeamUploadDefault(0)), "500 ");
  EXPECT_EQ(body(CreateTeamUploadDefault(-3)), "500 ");
  CreateTeamUploadDefault failed(404);
  failed.Payload = models::Error{.Code = 0x4000A, .Message = "item <x> not found"};
  // The status comes from the constructor and the code from the payload, here 0x4000A, which is
  // 262154. Unlike in ServeStandardError, < and > are written as they are, and a newline ends the
  // body.
  EXPECT_EQ(body(failed), "404 {\"code\":262154,\"message\":\"item <x> not found\"}\n");
  EXPECT_EQ(body(CreateDownloadForbidden()), "403 ");
  EXPECT_EQ(body(GetUploadLinkRequestProcessed()), "203 ");
}

}  // namespace
}  // namespace vusk::restapi::operations
